/*
 * Compiles statements and binds their parameters by pointer, without copying.
 */
#include "components/store/Statement.h"

namespace store {

// Finalizing first lets the object be prepared again without leaking its old statement. When
// compilation fails SQLite sets stmt_ to NULL, which Finalize accepts.
int CStatement::Prepare(sqlite3* db, const char* sql) {
    Finalize();
    return sqlite3_prepare_v3(db, sql, -1, SQLITE_PREPARE_PERSISTENT, &stmt_, nullptr);
}

bool CStatementUse::BindText(int index, const char* text, size_t length) {
    return sqlite3_bind_text64(stmt_, index, text, length, SQLITE_STATIC, SQLITE_UTF8) == SQLITE_OK;
}

bool CStatementUse::BindBlob(int index, const void* data, size_t length) {
    // A zero-length blob needs a non-NULL pointer, else SQLite binds NULL.
    static const BYTE kEmpty = 0;
    // kEmpty is static because SQLITE_STATIC keeps the pointer beyond this call.
    return sqlite3_bind_blob64(stmt_, index, length == 0 ? &kEmpty : data, length, SQLITE_STATIC) ==
           SQLITE_OK;
}

bool CStatementUse::BindInt(int index, sqlite3_int64 value) {
    return sqlite3_bind_int64(stmt_, index, value) == SQLITE_OK;
}

}  // namespace store
