// A session on the store's server that acts for one owner: connected as the
// Connection setting says, with its role checked against the owner.
//
// A role may act for an owner when it is the role registered for that owner
// (a member of wendaro_user), or when it is an administrator's (a member of
// wendaro_admin) and the owner is registered; ServerSchema.sql has the rights
// each gets. Each refusal is one line naming the setting at fault.
#pragma once

#include <cstdint>
#include <string>

#include "components/pgstore/ServerConnection.h"
#include "components/store/StoreBackend.h"
#include "components/store/StoreSettings.h"

namespace pgstore {

// The schema version this store reads and writes.
inline constexpr int kSchemaVersion = 1;
// The first key of every owner's advisory lock ('WdSt'); the second is the
// owner's id.
inline constexpr std::int32_t kOwnerLockClass = 0x57645374;

struct COwnerSession {
    CConnection connection;
    std::string owner;
    // The owner's id in store_owner: the key of its lock.
    std::int32_t ownerId = 0;
};

// Connects as `settings` say and checks that the session's role may act for
// settings.owner. False with a one-line *message: the connection failed, the
// database has no store of this version, the role has no rights on it, or
// may not act for the owner.
bool OpenOwnerSession(const store::ServerStoreSettings& settings, COwnerSession* session,
                      std::string* message);

// The owner's passphrase verifier record, as the session's role may see it:
// kNotFound when there is none (or the role may not see it), kError with a
// one-line *message when the server fails.
store::StoreStatus ReadOwnerProtection(const COwnerSession& session,
                                       store::ProtectionRecord* record, std::string* message);

}  // namespace pgstore
