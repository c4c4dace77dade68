// CStatement: one prepared SQLite statement, kept for the life of its
// connection and reused for every call.
//
// Values are only ever bound as parameters; no SQL text is built from names
// or data. A statement is reset (and, unless its use keeps them, its
// parameters cleared) when the CStatementUse that ran it goes out of scope,
// so that no statement keeps a transaction open: which transaction a read
// runs in is CStoreDatabase's choice alone.
#pragma once

#include <sqlite3.h>

#include <string>

#include "platform/Types.h"

namespace store {

class CStatement {
  public:
    CStatement() = default;
    ~CStatement() { Finalize(); }
    CStatement(const CStatement&) = delete;
    CStatement& operator=(const CStatement&) = delete;

    // Compiles `sql` once on `db` (not owned; must outlive this object).
    // Returns the SQLite result code.
    int Prepare(sqlite3* db, const char* sql);

    void Finalize() {
        sqlite3_finalize(stmt_);
        stmt_ = nullptr;
    }

    sqlite3_stmt* Get() const { return stmt_; }

  private:
    sqlite3_stmt* stmt_ = nullptr;
};

// One run of a prepared statement: binds, steps, reads columns, and resets
// the statement on scope exit.
class CStatementUse {
  public:
    // Asks a use to leave the parameters bound after its reset, for a caller
    // that binds again only what changed; every parameter it binds
    // SQLITE_STATIC must then stay valid, or be bound anew, until the next
    // step.
    struct KeepBindings {};

    explicit CStatementUse(const CStatement& statement) : stmt_(statement.Get()) {}
    CStatementUse(const CStatement& statement, KeepBindings)
        : stmt_(statement.Get()), clearBindings_(false) {}
    ~CStatementUse() { Reset(); }
    CStatementUse(const CStatementUse&) = delete;
    CStatementUse& operator=(const CStatementUse&) = delete;

    // Parameters are numbered from 1. The bytes are copied by SQLite only
    // when the statement runs; they must stay put until then.
    bool BindText(int index, const char* text, size_t length);
    bool BindText(int index, const std::string& text) {
        return BindText(index, text.data(), text.size());
    }
    bool BindBlob(int index, const void* data, size_t length);
    bool BindInt(int index, sqlite3_int64 value);

    // SQLITE_ROW, SQLITE_DONE or an error code.
    int Step() { return sqlite3_step(stmt_); }
    // Ends the run early and clears the parameters (unless kept); the
    // destructor does the same.
    void Reset() {
        sqlite3_reset(stmt_);
        if (clearBindings_) sqlite3_clear_bindings(stmt_);
    }

    // Column accessors for the current row; a blob of length 0 may come back
    // as NULL.
    const BYTE* ColumnBlob(int column) const {
        return static_cast<const BYTE*>(sqlite3_column_blob(stmt_, column));
    }
    size_t ColumnBytes(int column) const {
        return static_cast<size_t>(sqlite3_column_bytes(stmt_, column));
    }
    const char* ColumnText(int column) const {
        return reinterpret_cast<const char*>(sqlite3_column_text(stmt_, column));
    }
    sqlite3_int64 ColumnInt(int column) const { return sqlite3_column_int64(stmt_, column); }

  private:
    sqlite3_stmt* stmt_;
    bool clearBindings_ = true;
};

}  // namespace store
