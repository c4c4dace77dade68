// CServerOwnerBatch: one session on the store's server that acts for many
// owners at once, for the administrator's side, which queues for thousands
// of users from one machine: one connection, the owners' registrations, their
// locks and the rows the role may see each in one statement, whatever the
// number of owners, where a store object per owner would cost a connection
// and three round trips each.
//
// Opening with locks takes every owner's lock (the lock that each store
// object of an owner holds for its life, CServerDatabase) in the order of
// the owners' ids, so that two batches never wait for each other in a
// circle; each lock is waited for up to the lock timeout. The locks are held
// until the batch is destroyed. Opening read-only takes none: what is read
// is what the server had (a listing, a status).
//
// Each owner's rows then go to one CServerDatabase (Attach), which serves
// them from memory as a store object of its own does and sends each Commit
// on the batch's connection as one statement: each owner's group is one
// transaction of its own. With DeferSaves, a Commit instead leaves its group
// to the batch, which sends the groups of every kOwnersPerTransaction
// owners (the first transactions fewer: kFirstOwnersPerTransaction, then
// twice as many each time, so that the server starts early) in one
// statement, one transaction, as soon as they are there,
// without waiting for the answer (libpq's pipeline mode), so that the server
// saves them while the caller makes the next; Flush sends the rest and reads
// every answer. One statement and one commit for a thousand owners where
// each owner's own would cost one each (and the server's end of every
// transaction passes over every lock the session holds). Each owner's group
// is still saved whole or not at all, with the others of its transaction;
// until Flush nothing says whether it was. The batch must outlive the databases attached
// to it.
//
// One thread at a time.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "components/pgstore/ServerConnection.h"
#include "components/pgstore/ServerDatabase.h"
#include "platform/Types.h"

namespace pgstore {

class CServerOwnerBatch {
  public:
    static constexpr size_t kOwnersPerTransaction = 1000;
    // The first transaction's owners; each next one's twice as many, up to
    // kOwnersPerTransaction.
    static constexpr size_t kFirstOwnersPerTransaction = 125;

    CServerOwnerBatch() = default;
    CServerOwnerBatch(const CServerOwnerBatch&) = delete;
    CServerOwnerBatch& operator=(const CServerOwnerBatch&) = delete;

    // Connects as `connection` says (the Connection setting's form), checks
    // that the role is an administrator's, or the owner's own when it acts
    // for one owner only, and that every owner is registered; then takes the
    // owners' locks (ServerOpen::kLocked: kBusy when one stayed held beyond
    // `lockTimeoutMs`) and reads their rows. An empty `owners` means every
    // registered owner (read-only only). kError with a one-line Message()
    // naming the setting or the owner at fault.
    store::StoreStatus Open(const std::string& connection, const std::vector<std::string>& owners,
                            ServerOpen how, DWORD lockTimeoutMs);

    // The owners opened, in byte order.
    std::vector<std::string> Owners() const;
    // Gives `owner`'s rows to `database` (each owner's once); false when the
    // owner is not one of the batch's or was given already.
    bool Attach(const std::string& owner, CServerDatabase* database);

    // From now on the databases attached commit through Flush.
    void DeferSaves() { deferSaves_ = true; }
    // Sends every group committed since the last Flush, in transactions of
    // up to kOwnersPerTransaction owners. The owners whose groups were lost
    // (their transaction failed: they are as they were) go to *lost, in the
    // order committed; false when there is one, with Message() saying why
    // (the first failure).
    bool Flush(std::vector<std::string>* lost);

    const std::string& Message() const { return message_; }

  private:
    friend class CServerDatabase;
    // Deferred groups of deferred_[first, end), sent (or not) as one.
    struct CChunk {
        size_t first = 0;
        size_t end = 0;
        bool sent = false;
    };
    void Defer(CServerDatabase* database);
    // Sends the deferred groups not sent yet.
    void Send();
    // Reads a chunk's answer; false (Message() says why) when it failed.
    bool ReadChunk(const CChunk& chunk);

    struct COwnerRows {
        std::int32_t id = 0;
        std::vector<int> rows;  // of rows_, in key order
        bool attached = false;
    };

    bool Fail(const std::string& message);
    bool CheckOwners(const std::vector<std::string>& owners);
    bool LockOwners(DWORD lockTimeoutMs, bool* busy);
    bool LoadRows();

    CConnection connection_;
    std::string database_;
    std::string message_;
    bool readOnly_ = true;
    bool deferSaves_ = false;
    std::vector<CServerDatabase*> deferred_;
    size_t sent_ = 0;  // deferred_[0, sent_) are sent
    std::vector<CChunk> chunks_;
    bool pipelined_ = false;
    std::map<std::string, COwnerRows, std::less<>> owners_;
    CResult rows_;
};

}  // namespace pgstore
