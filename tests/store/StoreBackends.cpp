/*
 * Drives the SQLite store for the contract tests and reaches past it into its database file.
 * Verifier and key calls go to the store's own passphrase functions, while rows are read, planted
 * and refused through RunSqlite, which opens a separate connection for each statement. Such a
 * connection sees only what has been committed, so a test must save before it looks. The class is
 * private to this file and is handed out by MakeSqliteBackend, which the MakeBackend of either
 * build calls.
 */
#include "tests/store/StoreBackends.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <fstream>
#include <vector>

#include "components/store/StoreSettings.h"
#include "components/store/StoreTesting.h"
#include "platform/Home.h"

namespace store::testing {

namespace {

// Always the default file of the home, even after BreakSettings has pointed the database setting
// elsewhere.
std::string DatabasePath() { return detail::HomePath(kDefaultDatabaseFile); }

// Runs `sql` on the SQLite file with ?1, ?2, ... bound to `blobs`; calls
// `row` for each row.
template <typename Row>
bool RunSqlite(const std::string& sql, const std::vector<std::string>& blobs, Row row) {
    // rc carries the first failure through to the end: each stage runs only while it is SQLITE_OK,
    // and the cleanup runs in every case. Only the first statement in `sql` is executed.
    sqlite3* db = nullptr;
    int rc = sqlite3_open(DatabasePath().c_str(), &db);
    sqlite3_stmt* stmt = nullptr;
    if (rc == SQLITE_OK) rc = sqlite3_prepare_v2(db, sql.c_str(), -1, &stmt, nullptr);
    for (size_t i = 0; rc == SQLITE_OK && i < blobs.size(); ++i) {
        // As text: the file's sections and names are TEXT.
        rc = sqlite3_bind_text(stmt, static_cast<int>(i + 1), blobs[i].data(),
                               static_cast<int>(blobs[i].size()), SQLITE_TRANSIENT);
    }
    // rc goes back to SQLITE_OK after each row so that the loop steps again. Two rows give ROW,
    // ROW, DONE; a statement without rows gives DONE at once and `row` is never called.
    while (rc == SQLITE_OK && (rc = sqlite3_step(stmt)) == SQLITE_ROW) {
        row(stmt);
        rc = SQLITE_OK;
    }
    // The statement must go before the connection, since sqlite3_close refuses to close one with
    // live statements. Both calls accept the null pointers left by an earlier failure.
    sqlite3_finalize(stmt);
    sqlite3_close(db);
    return rc == SQLITE_DONE;
}

// SQLite returns a null pointer for a zero-length blob as well as for NULL, and both become an
// empty string. The bytes are copied because the pointer is valid only until the next step.
std::string ColumnBytes(sqlite3_stmt* stmt, int column) {
    const char* data = static_cast<const char*>(sqlite3_column_blob(stmt, column));
    return data == nullptr
               ? std::string()
               : std::string(data, static_cast<size_t>(sqlite3_column_bytes(stmt, column)));
}

class CSqliteBackend final : public CBackendUnderTest {
  public:
    const char* Name() const override { return "sqlite"; }
    const char* ServerFile() const override { return kSqliteServerFile; }
    void Prepare() override {}

    PassphraseResult CreateVerifier(const char* passphrase, size_t length,
                                    std::string* message) override {
        return CreatePassphraseVerifier(DatabasePath(), passphrase, length, message);
    }
    PassphraseResult DeriveKey(const char* passphrase, size_t length, BYTE* key,
                               std::string* message) override {
        return DeriveProtectionKey(DatabasePath(), passphrase, length, key, message);
    }
    ProtectionRecord StoredRecord() override {
        ProtectionRecord record;
        // Without a verifier row the callback never runs, and the record keeps its empty salt.
        EXPECT_TRUE(RunSqlite("SELECT salt, log2_n, r, p, key_check FROM store_protection", {},
                              [&](sqlite3_stmt* stmt) {
                                  record.salt = AsBytes(ColumnBytes(stmt, 0));
                                  record.log2N = sqlite3_column_int(stmt, 1);
                                  record.r = sqlite3_column_int(stmt, 2);
                                  record.p = sqlite3_column_int(stmt, 3);
                                  record.keyCheck = AsBytes(ColumnBytes(stmt, 4));
                              }));
        return record;
    }

    StoredValue Stored(const std::string& section, const std::string& name) override {
        StoredValue value;
        EXPECT_TRUE(
            RunSqlite("SELECT protected, data FROM store_value WHERE section = ?1 AND name = ?2",
                      {section, name}, [&](sqlite3_stmt* stmt) {
                          // Set only when a row arrives, so an empty value still counts as found.
                          value.found = true;
                          value.isProtected = sqlite3_column_int(stmt, 0) != 0;
                          value.bytes = ColumnBytes(stmt, 1);
                      }));
        return value;
    }
    bool PutStored(const std::string& section, const std::string& name, bool isProtected,
                   const std::string& bytes) override {
        // The data as a blob: bound as text, then cast.
        return RunSqlite(std::string("INSERT OR REPLACE INTO store_value(section, name,"
                                     " protected, data) VALUES (?1, ?2, ") +
                             (isProtected ? "1" : "0") + ", CAST(?3 AS BLOB))",
                         {section, name, bytes}, [](sqlite3_stmt*) {});
    }
    // CREATE TRIGGER takes no bound parameters, so the name is pasted between quotes and must not
    // contain a single quote itself. A BEFORE INSERT trigger also catches INSERT OR REPLACE. ABORT
    // undoes only the failing statement and leaves the transaction open.
    void RefuseWritesOf(const std::string& name) override {
        ASSERT_TRUE(
            RunSqlite("CREATE TRIGGER refuse BEFORE INSERT ON store_value"
                      " WHEN NEW.name = '" +
                          name + "' BEGIN SELECT RAISE(ABORT, 'refused'); END",
                      {}, [](sqlite3_stmt*) {}));
    }
    bool FailsWritesAtOnce() const override { return true; }
    void BreakSettings() override {
        const std::string notAStore = detail::HomePath("not-a-store.db");
        // 4096 bytes of 'x' lack the SQLite file header, so the file is rejected once it is read;
        // an empty file would pass as a new database. The temporary stream closes the file at the
        // end of this statement, before the setting names it.
        std::ofstream(notAStore) << std::string(4096, 'x');
        SetDatabaseSetting(notAStore);
    }
};

}  // namespace

// Copies every byte, NULs included, and adds no terminator.
std::vector<BYTE> AsBytes(const std::string& text) {
    return std::vector<BYTE>(text.begin(), text.end());
}

std::unique_ptr<CBackendUnderTest> MakeSqliteBackend() {
    return std::make_unique<CSqliteBackend>();
}

}  // namespace store::testing
