// The server store's connection to PostgreSQL over libpq: opening it from the
// store's Connection setting, running statements with binary parameters, and
// the one-line messages that name the setting at fault.
//
// No password ever passes through here: a Connection setting that holds one
// is refused. Sessions authenticate by libpq's own means (peer
// authentication on a local socket, a password file, client certificates).
// Messages never repeat the setting's text: a string that does not parse may
// hold anything.
#pragma once

#include <libpq-fe.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/UniqueHandle.h"

namespace pgstore {

using CConnection = CUniqueHandle<PGconn*, PQfinish>;
using CResult = CUniqueHandle<PGresult*, PQclear>;

// "the store's <setting> setting (HKCU\SOFTWARE\Tessarine\Store): <text>"
std::string SettingMessage(const char* setting, const std::string& text);

// The first line of a libpq or server text, each run of blanks as one space.
std::string OneLine(const char* text);

// Opens a connection as `connection` (a libpq connection string or URI)
// says. An empty setting, one that does not parse, and one that holds a
// password are refused before anything is sent. The session's notices are
// dropped: a store never prints. False with a one-line *message.
bool Connect(const std::string& connection, CConnection* out, std::string* message);

// A statement's parameters as libpq takes them: the owner as text, the rest
// in binary form, so that bytes go as they are.
class CParameters {
  public:
    CParameters() = default;
    CParameters(const CParameters&) = delete;
    CParameters& operator=(const CParameters&) = delete;

    void AddText(std::string_view text);
    void AddBytes(std::string_view bytes);
    void AddInteger(std::int32_t value);
    void AddBytesArray(const std::vector<std::string_view>& elements);
    void AddTextArray(const std::vector<std::string_view>& elements);
    void AddBooleanArray(const std::vector<bool>& elements);

    int Count() const { return static_cast<int>(values_.size()); }
    const Oid* Types() const { return types_.data(); }
    const int* Formats() const { return formats_.data(); }
    // Pointers into this object, valid while it is not changed.
    std::vector<const char*> Values() const;
    std::vector<int> Lengths() const;

  private:
    void Add(Oid type, int format, std::string value);

    std::vector<std::string> values_;
    std::vector<Oid> types_;
    std::vector<int> formats_;
};

// Runs `sql` with `parameters` and waits for its result, binary when asked.
CResult Execute(PGconn* connection, const char* sql, const CParameters& parameters,
                bool binaryResults);
// Whether `result` is a success: rows, or a command done.
bool Succeeded(const CResult& result);
// The SQLSTATE of a failed result; "" when the server gave none (the
// connection failed).
std::string SqlState(const CResult& result);
// The one-line reason of a failed result, else of the connection.
std::string ErrorText(PGconn* connection, const CResult& result);

// Columns of a binary result.
std::string_view BytesAt(const PGresult* result, int row, int column);
std::int32_t IntegerAt(const PGresult* result, int row, int column);
bool BooleanAt(const PGresult* result, int row, int column);
bool IsNullAt(const PGresult* result, int row, int column);

}  // namespace pgstore
