/*
 * Opens a session that acts for one owner and reads that owner's verifier record over it.
 * OpenOwnerSession connects, gets what its checks need from one statement, and then tests the
 * answers in order: failed statement, schema version, rights on the owner. A refusal after
 * connecting builds its message and closes the connection again. ReadOwnerProtection needs a
 * session that was opened with success, as it uses the session's connection and owner name without
 * checking them.
 */
#include "components/pgstore/OwnerSession.h"

#include <cstdlib>
#include <string_view>
#include <vector>

namespace pgstore {

namespace {

// SQLSTATEs of the answers that mean "no store here" and "no rights".
constexpr char kUndefinedTable[] = "42P01";
constexpr char kUndefinedSchema[] = "3F000";
// pg_has_role raises this for a role name the server does not have, so a missing wendaro_admin is
// reported as a missing store.
constexpr char kUndefinedObject[] = "42704";
constexpr char kInsufficientPrivilege[] = "42501";

// Everything the checks need, in one round trip. pg_has_role names a group
// role that only the store's set-up makes, so it fails where there is none.
constexpr char kCheckSql[] =
    "SELECT current_user::text, current_database()::text,"
    " (SELECT version FROM wendaro.store_schema WHERE id = 1),"
    " pg_has_role(current_user, 'wendaro_admin', 'MEMBER'),"
    " (SELECT id FROM wendaro.store_owner WHERE owner = $1),"
    " (SELECT owner FROM wendaro.store_owner WHERE role = current_user)";

// For messages only: quotes inside the text are not escaped.
std::string Quoted(const std::string& text) { return "\"" + text + "\""; }

// Copies, because the view points into a result that is freed when its CResult goes.
std::vector<BYTE> BytesOf(std::string_view bytes) {
    return std::vector<BYTE>(bytes.begin(), bytes.end());
}

}  // namespace

// ownerId stays 0 until every check has passed, so it is 0 after each false return, while the
// owner's name is set in any case.
bool OpenOwnerSession(const store::ServerStoreSettings& settings, COwnerSession* session,
                      std::string* message) {
    session->owner = settings.owner;
    session->ownerId = 0;
    if (settings.owner.empty()) {
        *message = SettingMessage(store::kOwnerValueName, "missing, and no account name to use");
        return false;
    }
    if (!Connect(settings.connection, &session->connection, message)) return false;
    PGconn* connection = session->connection.Get();

    CParameters parameters;
    parameters.AddText(settings.owner);
    // Asks for text results, so the columns below are read as strings: a boolean is "t" or "f", an
    // id its decimal digits. IntegerAt and BooleanAt need binary ones.
    const CResult result = Execute(connection, kCheckSql, parameters, false);
    if (!Succeeded(result)) {
        const std::string state = SqlState(result);
        // Copied, since PQuser and PQdb return pointers into the connection, which is closed
        // before the return.
        const std::string role = PQuser(connection);
        const std::string database = PQdb(connection);
        if (state == kUndefinedTable || state == kUndefinedSchema || state == kUndefinedObject) {
            *message = SettingMessage(
                store::kConnectionValueName,
                "database " + Quoted(database) + " has no credential store; set it up first");
        } else if (state == kInsufficientPrivilege) {
            *message = SettingMessage(store::kConnectionValueName,
                                      "role " + Quoted(role) +
                                          " has no rights on the credential store in database " +
                                          Quoted(database));
        } else {
            *message = SettingMessage(store::kConnectionValueName,
                                      "the server failed: " + ErrorText(connection, result));
        }
        session->connection.Reset();
        return false;
    }
    // The statement has no FROM of its own, so a success is exactly one row.
    const PGresult* row = result.Get();
    const std::string role = PQgetvalue(row, 0, 0);
    const std::string database = PQgetvalue(row, 0, 1);
    // A subquery that finds no row yields NULL, which PQgetvalue gives as "". A missing version
    // row therefore fails the comparison below and is shown as "(none)".
    const std::string version = PQgetvalue(row, 0, 2);
    const bool isAdministrator = std::string(PQgetvalue(row, 0, 3)) == "t";
    const bool ownerKnown = !IsNullAt(row, 0, 4);
    const bool roleHasOwner = !IsNullAt(row, 0, 5);
    const std::string roleOwner = PQgetvalue(row, 0, 5);

    const auto refuse = [&](const char* setting, const std::string& text) {
        *message = SettingMessage(setting, text);
        session->connection.Reset();
        return false;
    };
    if (version != std::to_string(kSchemaVersion)) {
        return refuse(store::kConnectionValueName,
                      "the credential store in database " + Quoted(database) + " is of version " +
                          (version.empty() ? "(none)" : version) + ", this store reads version " +
                          std::to_string(kSchemaVersion));
    }
    // A user's role sees its own registration only, so an owner it does not
    // act for is one it cannot see.
    if (!ownerKnown && isAdministrator) {
        return refuse(store::kOwnerValueName, "owner " + Quoted(settings.owner) +
                                                  " is not registered in database " +
                                                  Quoted(database));
    }
    if (!ownerKnown && !roleHasOwner) {
        return refuse(store::kConnectionValueName,
                      "role " + Quoted(role) + " is neither an owner's nor an administrator's in " +
                          "database " + Quoted(database));
    }
    // Left here is a user's role that is registered, but for another owner. If the role is
    // registered for "a" and the setting says "b", column 4 is NULL and column 5 is "a", and the
    // message names both.
    if (!ownerKnown) {
        return refuse(store::kOwnerValueName, "role " + Quoted(role) + " acts for owner " +
                                                  Quoted(roleOwner) + " only, not for " +
                                                  Quoted(settings.owner));
    }
    session->ownerId = static_cast<std::int32_t>(std::strtol(PQgetvalue(row, 0, 4), nullptr, 10));
    return true;
}

store::StoreStatus ReadOwnerProtection(const COwnerSession& session,
                                       store::ProtectionRecord* record, std::string* message) {
    CParameters owner;
    owner.AddText(session.owner);
    PGconn* connection = session.connection.Get();
    // Binary results, as BytesAt and IntegerAt expect: the salt and the key check arrive as raw
    // bytes, not as hex text.
    const CResult result = Execute(
        connection,
        "SELECT salt, log2_n, r, p, key_check FROM wendaro.store_protection WHERE owner = $1",
        owner, true);
    if (!Succeeded(result)) {
        *message = "the store of owner " + Quoted(session.owner) +
                   ": cannot read its passphrase verifier: " + ErrorText(connection, result);
        return store::StoreStatus::kError;
    }
    const PGresult* rows = result.Get();
    // No row is still a successful answer, so this must come before row 0 is read. *record and
    // *message are left as they were.
    if (PQntuples(rows) == 0) return store::StoreStatus::kNotFound;
    record->salt = BytesOf(BytesAt(rows, 0, 0));
    record->log2N = IntegerAt(rows, 0, 1);
    record->r = IntegerAt(rows, 0, 2);
    record->p = IntegerAt(rows, 0, 3);
    record->keyCheck = BytesOf(BytesAt(rows, 0, 4));
    return store::StoreStatus::kOk;
}

}  // namespace pgstore
