// Setting a database up for the server store, and its passphrase
// verifiers: what `wendaro init --store` and the agent call, and the tests.
//
// The set-up functions run as a role that may create roles and schemas (a
// superuser, or the database's owner with CREATEROLE), over a connection
// string or URI as the Connection setting takes it (no password in it).
// Each is one transaction; running one again changes nothing. Each returns
// false with a one-line *message on failure.
#pragma once

#include <string>

#include "components/store/ProtectionRecord.h"
#include "components/store/StoreProtection.h"
#include "components/store/StoreSettings.h"
#include "platform/Types.h"

namespace pgstore {

// Applies ServerSchema.sql: the group roles wendaro_user and wendaro_admin,
// the schema wendaro with its tables, functions, rights and row-level
// security. A database with a store of another version is refused.
bool SetUpServerStore(const std::string& connection, std::string* message);

// Registers `owner` as acting through the login role `role`: the role is
// made (LOGIN, no password) when missing and made a member of wendaro_user.
// An owner registered with another role, or a role registered for another
// owner, is refused.
bool RegisterServerOwner(const std::string& connection, const std::string& owner,
                         const std::string& role, std::string* message);

// Makes the login role `role` an administrator's: made when missing, a member
// of wendaro_admin.
bool RegisterServerAdministrator(const std::string& connection, const std::string& role,
                                 std::string* message);

// The passphrase functions of StoreProtection.h over the owner's verifier
// record on the server, as the settings name it (as a store object would
// open it, without the owner's lock: the record is written once and never
// replaced). Only the owner's own role may create or read the record.
store::PassphraseResult CreateServerPassphraseVerifier(const store::ServerStoreSettings& settings,
                                                       const char* passphrase, size_t length,
                                                       std::string* message);
store::PassphraseResult DeriveServerProtectionKey(const store::ServerStoreSettings& settings,
                                                  const char* passphrase, size_t length, BYTE* key,
                                                  std::string* message);

// Stores `record`, a verifier record as another store keeps it (a store
// moved here value for value), as the owner's: kVerifierExists when the
// owner has one already (it stays), kStoreError with *message.
store::PassphraseResult StoreServerProtectionRecord(const store::ServerStoreSettings& settings,
                                                    const store::ProtectionRecord& record,
                                                    std::string* message);

// Whether a session holds the owner's lock that a store object of the owner
// (ServerDatabase.h) holds for its life: asked by trying the lock on a
// session of its own, which gives it back at once. False also when the
// server cannot be asked.
bool IsOwnerLockHeld(const store::ServerStoreSettings& settings);

}  // namespace pgstore
