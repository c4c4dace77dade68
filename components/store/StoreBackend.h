// CStoreBackend: where a store object keeps its sections and values. The
// SQLite file (StoreDatabase.h) and the PostgreSQL server
// (components/pgstore/ServerDatabase.h) are the two; CManagedStorage
// (ManagedStorage.h) is the IManageStorage behaviour over either.
//
// What every backend does:
//   - Sections and names are byte strings compared byte for byte; listings
//     are in byte order.
//   - Writes and deletions since the last Commit are one group: Commit makes
//     the group durable whole; a backend that loses part of a group loses all
//     of it, refuses the rest of the group with kChangesLost and answers the
//     next Commit with kChangesLost once. A group not committed when the
//     backend is destroyed is rolled back.
//   - Reads see this backend's own uncommitted changes.
//   - A protected value's bytes are its sealed form (ValueCipher.h); the
//     backend stores them as given and never sees the plaintext.
//
// One thread at a time per object.
#pragma once

#include <string>

#include "components/store/ProtectionRecord.h"
#include "platform/SecretBytes.h"
#include "platform/Types.h"

namespace store {

enum class StoreStatus {
    kOk,
    kNotFound,
    kBusy,         // another connection held the lock beyond the busy timeout
    kChangesLost,  // a write failed since the last Commit: that group is gone
    kError,        // the database failed; Message() says how
};

class CStoreBackend {
  public:
    // The value `name` of `section`: its bytes (replacing *data) and whether
    // it is protected. kNotFound when there is none.
    virtual StoreStatus Read(const std::string& section, const char* name, SecretBytes* data,
                             bool* isProtected) = 0;
    virtual StoreStatus Write(const std::string& section, const char* name, const BYTE* data,
                              size_t length, bool isProtected) = 0;
    // kOk also when there was no such value.
    virtual StoreStatus Delete(const std::string& section, const char* name) = 0;
    virtual StoreStatus DeleteSection(const std::string& section) = 0;
    // The value names of `section` in byte order, each followed by a NUL
    // (replacing *names); empty for an empty section.
    virtual StoreStatus ListNames(const std::string& section, std::string* names) = 0;
    // The names of the sections that hold at least one value, in byte order,
    // each followed by a NUL (replacing *names). A section exists only
    // through its values: one whose last value was deleted is not listed.
    virtual StoreStatus ListSectionNames(std::string* names) = 0;
    // Commits the group. kChangesLost (once) when part of it was lost.
    virtual StoreStatus Commit() = 0;
    // The owner's passphrase verifier record; kNotFound when there is none.
    virtual StoreStatus ReadProtection(ProtectionRecord* record) = 0;
    // The reason of the last failure, one line, never a secret.
    virtual const std::string& Message() const = 0;

  protected:
    CStoreBackend() = default;
    ~CStoreBackend() = default;
    CStoreBackend(const CStoreBackend&) = delete;
    CStoreBackend& operator=(const CStoreBackend&) = delete;
};

}  // namespace store
