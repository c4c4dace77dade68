// Which credential store a home's passes use, and the agent's own reads of
// it: the SQLite file that the Database setting names, or, when the store
// settings hold a Connection, the owner's rows on the store's server
// (components/pgstore/). The machine hive's Shell\Resource names the server
// file of the same store; `wendaro init` writes both together.
//
// The agent reads the store while a pass that holds it may run: the SQLite
// file by its readers, which never wait for a writer; the server store by a
// read-only session that takes no owner's lock (CServerDatabase's
// ServerOpen::kReadOnly), so the agent's reports and its passphrase check
// never wait for the lock that the pass's store object holds for its life.
#pragma once

#include <string>

#include "components/store/StoreProtection.h"
#include "components/store/StoreSettings.h"
#include "platform/Types.h"

namespace agent {

struct HomeStore {
    bool onServer = false;
    store::StoreSettings file;          // when !onServer
    store::ServerStoreSettings server;  // when onServer

    // "the store /home/u/store.db" or "the server store of owner \"u\"".
    std::string Name() const;
};

// The home's store as its settings say now.
HomeStore ReadHomeStore();

// The passphrase check against the store's verifier (StoreProtection.h's
// DeriveProtectionKey, or the server's record of the owner).
store::PassphraseResult DeriveHomeStoreKey(const HomeStore& home, const char* passphrase,
                                           size_t length, BYTE* key, std::string* message);

// Whether the owner's lock is held by a session other than this process's
// own (a pass of the owner on another machine): for a server store only;
// false for a SQLite store and when the server cannot be asked.
bool OwnerLockHeldElsewhere(const HomeStore& home);

}  // namespace agent
