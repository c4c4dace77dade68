/*
 * Wraps the libpq calls the store needs: connecting, sending a statement with its parameters, and
 * reading the answer. Connect checks the setting's text before it contacts a server, and leaves an
 * open connection or none. CParameters turns each value into the form PostgreSQL takes and keeps
 * the bytes alive while Execute passes them to libpq as parallel arrays. Succeeded is to be asked
 * before rows are read; the column readers then decode binary results, in which integers are
 * big-endian.
 */
#include "components/pgstore/ServerConnection.h"

#include <cstring>
#include <memory>

#include "components/store/StoreSettings.h"

namespace pgstore {

namespace {

// Type ids of the PostgreSQL catalog.
constexpr Oid kBoolType = 16;
constexpr Oid kByteaType = 17;
constexpr Oid kInt4Type = 23;
constexpr Oid kTextType = 25;
constexpr Oid kBoolArrayType = 1000;
constexpr Oid kByteaArrayType = 1001;
constexpr Oid kTextArrayType = 1009;

// The codes libpq uses for the format of a parameter and of a result.
constexpr int kTextFormat = 0;
constexpr int kBinaryFormat = 1;

// Big-endian, as PostgreSQL's binary formats require: 1000 (0x3E8) is appended as 00 00 03 E8.
void AppendInt32(std::string* out, std::uint32_t value) {
    const char bytes[4] = {static_cast<char>(value >> 24), static_cast<char>(value >> 16),
                           static_cast<char>(value >> 8), static_cast<char>(value)};
    out->append(bytes, sizeof(bytes));
}

// The binary form of a one-dimensional array without NULLs: dimensions,
// flags and element type, the length and lower bound of the dimension, then
// each element as its length and bytes. An empty array has no dimension.
// `elementBytes`: the elements' bytes with their lengths, so that the array
// is made in one allocation.
template <typename Element, typename AppendElement>
std::string ArrayOf(Oid elementType, const std::vector<Element>& elements, size_t elementBytes,
                    AppendElement appendElement) {
    // Five 32-bit fields; an empty array writes only the first three, 12 bytes.
    constexpr size_t kHeaderBytes = 5 * 4;
    std::string out;
    out.reserve(kHeaderBytes + elementBytes);
    AppendInt32(&out, elements.empty() ? 0 : 1);
    // The flags: 0 says that no element is NULL.
    AppendInt32(&out, 0);
    AppendInt32(&out, elementType);
    if (!elements.empty()) {
        AppendInt32(&out, static_cast<std::uint32_t>(elements.size()));
        // The lower bound: PostgreSQL numbers array elements from 1 by default.
        AppendInt32(&out, 1);
    }
    for (const Element& element : elements) appendElement(&out, element);
    return out;
}

// An array of bytes or texts (a text's binary form is its bytes): each
// element as its length and bytes.
std::string BytesArrayOf(Oid elementType, const std::vector<std::string_view>& elements) {
    // For "ab" and "c" this is (4 + 2) + (4 + 1) = 11, so ArrayOf reserves 20 + 11 = 31 bytes,
    // exactly what it writes.
    size_t bytes = 0;
    for (const std::string_view element : elements) bytes += 4 + element.size();
    return ArrayOf(elementType, elements, bytes, [](std::string* out, std::string_view element) {
        AppendInt32(out, static_cast<std::uint32_t>(element.size()));
        out->append(element);
    });
}

struct COptionsFree {
    void operator()(PQconninfoOption* options) const { PQconninfoFree(options); }
};

// Takes the place of libpq's default processor, which writes notices to stderr.
void DropNotice(void*, const char*) {}

}  // namespace

std::string SettingMessage(const char* setting, const std::string& text) {
    return std::string("the store's ") + setting + " setting (HKCU\\" + store::kStoreSettingsKey +
           "): " + text;
}

// Null gives "". Leading blanks are skipped, a blank after a blank is dropped, and the last one is
// trimmed: "  a \t b \nc" becomes "a b". A text that begins with a line break gives "".
std::string OneLine(const char* text) {
    std::string line;
    if (text == nullptr) return line;
    for (const char* c = text; *c != '\0' && *c != '\n' && *c != '\r'; ++c) {
        const bool blank = *c == ' ' || *c == '\t';
        if (blank && (line.empty() || line.back() == ' ')) continue;
        line.push_back(blank ? ' ' : *c);
    }
    while (!line.empty() && line.back() == ' ') line.pop_back();
    return line;
}

// Closes the connection *out held before anything else, so *out is empty after each false return.
bool Connect(const std::string& connection, CConnection* out, std::string* message) {
    out->Reset();
    if (connection.empty()) {
        *message = SettingMessage(store::kConnectionValueName, "missing");
        return false;
    }
    char* parseError = nullptr;
    const std::unique_ptr<PQconninfoOption, COptionsFree> options(
        PQconninfoParse(connection.c_str(), &parseError));
    // libpq's own message would quote the part it could not parse, which may
    // be a password.
    PQfreemem(parseError);
    if (!options) {
        *message =
            SettingMessage(store::kConnectionValueName, "not a valid connection string or URI");
        return false;
    }
    // The array ends at a null keyword. PQconninfoParse fills in no defaults, so a value found
    // here was written in the setting itself, be it a URI or a keyword string.
    for (const PQconninfoOption* option = options.get(); option->keyword != nullptr; ++option) {
        if (option->val != nullptr && option->val[0] != '\0' &&
            (std::strcmp(option->keyword, "password") == 0 ||
             std::strcmp(option->keyword, "sslpassword") == 0)) {
            *message = SettingMessage(
                store::kConnectionValueName,
                "holds a password; use a password file, peer authentication or a client "
                "certificate instead");
            return false;
        }
    }
    // With the last argument 1, libpq expands the dbname value as a whole connection string. The
    // fallback name applies only where the setting gives no application_name. Both arrays must end
    // with a null.
    const char* const keywords[] = {"dbname", "fallback_application_name", nullptr};
    const char* const values[] = {connection.c_str(), "wendaro", nullptr};
    out->Reset(PQconnectdbParams(keywords, values, 1));
    // PQconnectdbParams returns null only when it cannot allocate; other failures give an object
    // whose status is bad and which must still be freed.
    if (!*out) {
        *message = SettingMessage(store::kConnectionValueName, "out of memory");
        return false;
    }
    if (PQstatus(out->Get()) != CONNECTION_OK) {
        *message = SettingMessage(store::kConnectionValueName,
                                  "cannot connect: " + OneLine(PQerrorMessage(out->Get())));
        // Only after the message is made, since PQerrorMessage's text belongs to the connection.
        out->Reset();
        return false;
    }
    PQsetNoticeProcessor(out->Get(), DropNotice, nullptr);
    return true;
}

// The three vectors grow together, so that index i in each describes the parameter $(i + 1). The
// order of the Add calls is thus the order of the statement's placeholders.
void CParameters::Add(Oid type, int format, std::string value) {
    values_.push_back(std::move(value));
    types_.push_back(type);
    formats_.push_back(format);
}

// libpq ignores the length of a text parameter and reads up to the first zero byte.
void CParameters::AddText(std::string_view text) { Add(kTextType, kTextFormat, std::string(text)); }

void CParameters::AddBytes(std::string_view bytes) {
    Add(kByteaType, kBinaryFormat, std::string(bytes));
}

// The cast keeps the bit pattern, so -1 is sent as FF FF FF FF.
void CParameters::AddInteger(std::int32_t value) {
    std::string bytes;
    AppendInt32(&bytes, static_cast<std::uint32_t>(value));
    Add(kInt4Type, kBinaryFormat, std::move(bytes));
}

// Copies the elements, so the views need to last only for this call.
void CParameters::AddBytesArray(const std::vector<std::string_view>& elements) {
    Add(kByteaArrayType, kBinaryFormat, BytesArrayOf(kByteaType, elements));
}

void CParameters::AddTextArray(const std::vector<std::string_view>& elements) {
    Add(kTextArrayType, kBinaryFormat, BytesArrayOf(kTextType, elements));
}

// Each element takes 5 bytes, the length 1 and the value, so two booleans make 20 + 10 = 30 bytes.
void CParameters::AddBooleanArray(const std::vector<bool>& elements) {
    Add(kBoolArrayType, kBinaryFormat,
        ArrayOf(kBoolType, elements, 5 * elements.size(), [](std::string* out, bool b) {
            AppendInt32(out, 1);
            out->push_back(b ? 1 : 0);
        }));
}

// libpq takes a null pointer as SQL NULL. data() is not null even for an empty string, so an empty
// value is sent as empty.
std::vector<const char*> CParameters::Values() const {
    std::vector<const char*> values;
    values.reserve(values_.size());
    for (const std::string& value : values_) values.push_back(value.data());
    return values;
}

std::vector<int> CParameters::Lengths() const {
    std::vector<int> lengths;
    lengths.reserve(values_.size());
    for (const std::string& value : values_) lengths.push_back(static_cast<int>(value.size()));
    return lengths;
}

// Blocks until the answer is complete, so the two local vectors outlive their use. PQexecParams
// accepts a single command in `sql`.
CResult Execute(PGconn* connection, const char* sql, const CParameters& parameters,
                bool binaryResults) {
    const std::vector<const char*> values = parameters.Values();
    const std::vector<int> lengths = parameters.Lengths();
    return CResult(PQexecParams(connection, sql, parameters.Count(), parameters.Types(),
                                values.data(), lengths.data(), parameters.Formats(),
                                binaryResults ? kBinaryFormat : kTextFormat));
}

// PQresultStatus gives PGRES_FATAL_ERROR for a null result, so that counts as a failure too.
bool Succeeded(const CResult& result) {
    const ExecStatusType status = PQresultStatus(result.Get());
    return status == PGRES_TUPLES_OK || status == PGRES_COMMAND_OK;
}

std::string SqlState(const CResult& result) {
    const char* state = result ? PQresultErrorField(result.Get(), PG_DIAG_SQLSTATE) : nullptr;
    return state != nullptr ? state : "";
}

std::string ErrorText(PGconn* connection, const CResult& result) {
    const char* primary =
        result ? PQresultErrorField(result.Get(), PG_DIAG_MESSAGE_PRIMARY) : nullptr;
    if (primary != nullptr) return OneLine(primary);
    return OneLine(PQerrorMessage(connection));
}

// The view points into the result and ends with it. The length comes from libpq, so zero bytes
// inside a value are kept; a NULL gives an empty view.
std::string_view BytesAt(const PGresult* result, int row, int column) {
    return std::string_view(PQgetvalue(result, row, column),
                            static_cast<size_t>(PQgetlength(result, row, column)));
}

// A column that is not 4 bytes long, a NULL among them, reads as 0; IsNullAt tells a NULL from a
// real 0.
std::int32_t IntegerAt(const PGresult* result, int row, int column) {
    const std::string_view bytes = BytesAt(result, row, column);
    if (bytes.size() != 4) return 0;
    // The mask undoes sign extension where char is signed: without it the byte E8 would become
    // FFFFFFE8 and overwrite the higher bytes.
    const auto byte = [&](size_t i) { return static_cast<std::uint32_t>(bytes[i] & 0xFF); };
    return static_cast<std::int32_t>(byte(0) << 24 | byte(1) << 16 | byte(2) << 8 | byte(3));
}

// NULL reads as false. The result must be binary: in text form, "f" is a single nonzero byte and
// would read as true.
bool BooleanAt(const PGresult* result, int row, int column) {
    const std::string_view bytes = BytesAt(result, row, column);
    return bytes.size() == 1 && bytes[0] != 0;
}

bool IsNullAt(const PGresult* result, int row, int column) {
    return PQgetisnull(result, row, column) != 0;
}

}  // namespace pgstore
