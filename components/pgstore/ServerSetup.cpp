/*
 * Prepares a database for the credential store and manages what each owner needs in it. Set-up and
 * registration take a connection string and do their work as steps inside InTransaction, so a
 * failure part of the way leaves the database as it was. The passphrase and lock functions take
 * the store's settings instead and work through an owner session. The order matters: the schema
 * comes first, then the owner's registration, then the verifier, and only then can a key be
 * derived. Failures are described in the caller's `message`, except by the lock query, which drops
 * the text.
 */
#include "components/pgstore/ServerSetup.h"

#include "components/pgstore/OwnerSession.h"
#include "components/pgstore/ServerConnection.h"
#include "components/pgstore/ServerSchemaText.h"
#include "components/store/ProtectionRecord.h"

namespace pgstore {

namespace {

constexpr char kUniqueViolation[] = "23505";

// Runs one statement; false with *message saying what `doing` failed.
bool Run(PGconn* connection, const char* sql, const CParameters& parameters, const char* doing,
         std::string* message, CResult* out = nullptr) {
    CResult result = Execute(connection, sql, parameters, false);
    if (!Succeeded(result)) {
        *message = std::string("cannot ") + doing + ": " + ErrorText(connection, result);
        return false;
    }
    // The result is handed over only on success; after a failure `out` is as the caller left it.
    if (out != nullptr) *out = std::move(result);
    return true;
}

bool RunPlain(PGconn* connection, const char* sql, const char* doing, std::string* message) {
    return Run(connection, sql, CParameters(), doing, message);
}

// Quotes a name for use inside a statement: a"b becomes "a""b". Even an empty name yields a pair
// of quotes, so an empty return always means that quoting failed, for instance on bytes that are
// invalid in the connection's encoding. libpq allocates the quoted text, hence PQfreemem.
std::string Identifier(PGconn* connection, const std::string& name) {
    char* quoted = PQescapeIdentifier(connection, name.data(), name.size());
    std::string text = quoted != nullptr ? quoted : "";
    PQfreemem(quoted);
    return text;
}

// Makes the login role `role` when missing and a member of `group`, inside
// the caller's transaction. The role's name goes into the statements as a
// quoted identifier; CREATE ROLE and GRANT take no parameters.
bool EnsureMember(PGconn* connection, const std::string& role, const char* group,
                  std::string* message) {
    const std::string identifier = Identifier(connection, role);
    if (identifier.empty()) {
        *message = "not a role name: \"" + role + "\"";
        return false;
    }
    CParameters name;
    name.AddText(role);
    CResult exists;
    if (!Run(connection, "SELECT 1 FROM pg_roles WHERE rolname = $1", name, "look the role up",
             message, &exists)) {
        return false;
    }
    // PostgreSQL has no CREATE ROLE IF NOT EXISTS, and a failed CREATE would abort the caller's
    // whole transaction, so the role is looked up first. A role that exists already is not
    // altered, not even to give it LOGIN. The concatenated statement is a temporary that lives
    // until the call returns.
    if (PQntuples(exists.Get()) == 0 &&
        !RunPlain(connection, ("CREATE ROLE " + identifier + " LOGIN").c_str(), "create the role",
                  message)) {
        return false;
    }
    CParameters membership;
    membership.AddText(role);
    membership.AddText(group);
    CResult member;
    if (!Run(connection, "SELECT pg_has_role($1, $2, 'MEMBER')", membership,
             "look the role's groups up", message, &member)) {
        return false;
    }
    // Booleans arrive as the text "t" or "f" here. 'MEMBER' also counts membership gained through
    // another role, in which case no GRANT is issued.
    if (std::string(PQgetvalue(member.Get(), 0, 0)) == "t") return true;
    // `group` goes into the statement unquoted, so callers must pass a fixed name, as both do
    // here.
    return RunPlain(connection, ("GRANT " + std::string(group) + " TO " + identifier).c_str(),
                    "grant the role its rights", message);
}

// Runs `steps` in one transaction on a new connection to `connection`.
template <typename Steps>
bool InTransaction(const std::string& connection, std::string* message, Steps steps) {
    CConnection session;
    if (!Connect(connection, &session, message)) return false;
    if (!RunPlain(session.Get(), "BEGIN", "begin", message)) return false;
    // `steps` must return false after any failed statement: PostgreSQL answers COMMIT in an
    // aborted transaction with a rollback and no error, so a failure kept quiet would be reported
    // as success.
    if (!steps(session.Get()) || !RunPlain(session.Get(), "COMMIT", "commit", message)) {
        // Closing the session rolls the transaction back.
        return false;
    }
    return true;
}

// Stores `record` as the session's owner's verifier, unless one is there.
store::PassphraseResult InsertProtection(const COwnerSession& session,
                                         const store::ProtectionRecord& record,
                                         std::string* message) {
    // The values follow the column list of the INSERT, $1 to $6. Salt and key check go in as bytes
    // with an explicit length, because they may contain zeros.
    CParameters row;
    row.AddText(session.owner);
    row.AddBytes(
        std::string_view(reinterpret_cast<const char*>(record.salt.data()), record.salt.size()));
    row.AddInteger(record.log2N);
    row.AddInteger(record.r);
    row.AddInteger(record.p);
    row.AddBytes(std::string_view(reinterpret_cast<const char*>(record.keyCheck.data()),
                                  record.keyCheck.size()));
    // DO NOTHING makes an existing verifier a success that touches no row, so the row count, "0"
    // or "1", is what tells the two outcomes apart. Overwriting instead would change the salt, and
    // values sealed under the earlier key would no longer open.
    CResult inserted;
    if (!Run(session.connection.Get(),
             "INSERT INTO wendaro.store_protection(owner, salt, log2_n, r, p, key_check)"
             " VALUES ($1, $2, $3, $4, $5, $6) ON CONFLICT (owner) DO NOTHING",
             row, "store the passphrase verifier", message, &inserted)) {
        return store::PassphraseResult::kStoreError;
    }
    // Another session stored one first: the first record stays.
    if (std::string(PQcmdTuples(inserted.Get())) == "0") {
        return store::PassphraseResult::kVerifierExists;
    }
    return store::PassphraseResult::kOk;
}

}  // namespace

// May be run again on a store of the same version: the schema script is then applied once more, so
// it has to tolerate the objects it finds.
bool SetUpServerStore(const std::string& connection, std::string* message) {
    return InTransaction(connection, message, [&](PGconn* session) {
        // A second set-up at the same time waits here, then finds the store.
        if (!RunPlain(session, "SELECT pg_advisory_xact_lock(1466192756, 0)",
                      "wait for another set-up", message)) {
            return false;
        }
        CResult found;
        // to_regclass gives NULL for a missing table, where selecting from it would raise an error
        // and abort the transaction.
        if (!Run(session, "SELECT to_regclass('wendaro.store_schema') IS NOT NULL", CParameters(),
                 "look for a store", message, &found)) {
            return false;
        }
        CResult version;
        if (std::string(PQgetvalue(found.Get(), 0, 0)) == "t" &&
            !Run(session, "SELECT version FROM wendaro.store_schema WHERE id = 1", CParameters(),
                 "read the store's version", message, &version)) {
            return false;
        }
        // `version` is still empty when there was no table to read. A store of any other version,
        // older or newer, is refused before the script touches it.
        if (version && PQntuples(version.Get()) == 1 &&
            std::string(PQgetvalue(version.Get(), 0, 0)) != std::to_string(kSchemaVersion)) {
            *message = "the database holds a credential store of version " +
                       std::string(PQgetvalue(version.Get(), 0, 0)) +
                       ", this store sets up version " + std::to_string(kSchemaVersion);
            return false;
        }
        // Several statements in one call run in the open transaction.
        CResult applied(PQexec(session, kServerSchema));
        // PQexec stops at the first statement that fails and returns its result, otherwise that of
        // the last one, so this single check covers the whole script.
        if (!Succeeded(applied)) {
            *message = "cannot set the credential store up: " + ErrorText(session, applied);
            return false;
        }
        return true;
    });
}

// Repeating a registration with the same pair succeeds. If alice is registered with store_alice,
// asking for her with store_bob inserts nothing, reads store_alice back and is refused; the
// rollback then also undoes a role or grant made on the way.
bool RegisterServerOwner(const std::string& connection, const std::string& owner,
                         const std::string& role, std::string* message) {
    return InTransaction(connection, message, [&](PGconn* session) {
        if (!EnsureMember(session, role, "wendaro_user", message)) return false;
        CParameters registration;
        registration.AddText(owner);
        registration.AddText(role);
        // Execute is called directly because the SQLSTATE is needed to choose the message. A
        // conflict on the owner is absorbed by the statement, so a unique violation that still
        // arrives concerns the role.
        CResult inserted = Execute(session,
                                   "INSERT INTO wendaro.store_owner(owner, role) VALUES ($1, $2)"
                                   " ON CONFLICT (owner) DO NOTHING",
                                   registration, false);
        if (!Succeeded(inserted)) {
            *message = SqlState(inserted) == kUniqueViolation
                           ? "role \"" + role + "\" is registered for another owner"
                           : "cannot register the owner: " + ErrorText(session, inserted);
            return false;
        }
        // The insert does not say whether it was skipped, so the stored role is read back and
        // compared.
        CParameters name;
        name.AddText(owner);
        CResult registered;
        if (!Run(session, "SELECT role::text FROM wendaro.store_owner WHERE owner = $1", name,
                 "read the owner back", message, &registered)) {
            return false;
        }
        const std::string current = PQgetvalue(registered.Get(), 0, 0);
        if (current != role) {
            *message = "owner \"" + owner + "\" is registered with role \"" + current + "\"";
            return false;
        }
        return true;
    });
}

// Only grants membership; no row ties the role to an owner.
bool RegisterServerAdministrator(const std::string& connection, const std::string& role,
                                 std::string* message) {
    return InTransaction(connection, message, [&](PGconn* session) {
        return EnsureMember(session, role, "wendaro_admin", message);
    });
}

store::PassphraseResult CreateServerPassphraseVerifier(const store::ServerStoreSettings& settings,
                                                       const char* passphrase, size_t length,
                                                       std::string* message) {
    COwnerSession session;
    store::ProtectionRecord record;
    if (!OpenOwnerSession(settings, &session, message)) return store::PassphraseResult::kStoreError;
    const store::StoreStatus existing = ReadOwnerProtection(session, &record, message);
    // This early look spares making a record that could not be stored. Two sessions may both pass
    // it, and InsertProtection then decides which record stays.
    if (existing == store::StoreStatus::kOk) return store::PassphraseResult::kVerifierExists;
    if (existing != store::StoreStatus::kNotFound) return store::PassphraseResult::kStoreError;
    if (!store::MakeProtectionRecord(passphrase, length, &record, message)) {
        return store::PassphraseResult::kStoreError;
    }
    return InsertProtection(session, record, message);
}

// Takes a finished record as it is and needs no look beforehand: an existing verifier is kept and
// reported by InsertProtection.
store::PassphraseResult StoreServerProtectionRecord(const store::ServerStoreSettings& settings,
                                                    const store::ProtectionRecord& record,
                                                    std::string* message) {
    COwnerSession session;
    if (!OpenOwnerSession(settings, &session, message)) return store::PassphraseResult::kStoreError;
    return InsertProtection(session, record, message);
}

store::PassphraseResult DeriveServerProtectionKey(const store::ServerStoreSettings& settings,
                                                  const char* passphrase, size_t length, BYTE* key,
                                                  std::string* message) {
    // Clears the key before anything can fail, so an early return leaves no earlier contents in
    // it. The buffer must hold kProtectionKeySize bytes.
    SecureZeroMemory(key, store::kProtectionKeySize);
    COwnerSession session;
    store::ProtectionRecord record;
    if (!OpenOwnerSession(settings, &session, message)) return store::PassphraseResult::kStoreError;
    const store::StoreStatus status = ReadOwnerProtection(session, &record, message);
    // An owner without a passphrase yet is reported apart from a database that could not be read.
    if (status == store::StoreStatus::kNotFound) return store::PassphraseResult::kNoVerifier;
    if (status != store::StoreStatus::kOk) return store::PassphraseResult::kStoreError;
    return store::OpenProtectionRecord(record, passphrase, length, key, message);
}

// Finds out by trying to take the lock in a session of its own, without waiting. The answer holds
// for that moment only, and false also covers a session or query that failed.
bool IsOwnerLockHeld(const store::ServerStoreSettings& settings) {
    COwnerSession session;
    std::string message;
    if (!OpenOwnerSession(settings, &session, &message)) return false;
    CParameters key;
    // Class and owner id together form the lock's key, so one owner's lock does not block
    // another's.
    key.AddInteger(kOwnerLockClass);
    key.AddInteger(session.ownerId);
    // Had, it goes back when the session closes.
    const CResult result =
        Execute(session.connection.Get(), "SELECT pg_try_advisory_lock($1, $2)", key, true);
    // The lock is held elsewhere when the query succeeded but the attempt returned false.
    return Succeeded(result) && !BooleanAt(result.Get(), 0, 0);
}

}  // namespace pgstore
