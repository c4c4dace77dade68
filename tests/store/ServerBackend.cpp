// The server store's backend, in the build that has the server store
// (the Linux build: agent/ServerStore.h), and the two backends' names.
#include <gtest/gtest.h>

#include "components/pgstore/ServerSetup.h"
#include "components/pgstore/ServerTesting.h"
#include "components/store/StoreSettings.h"
#include "components/store/StoreTesting.h"
#include "platform/Home.h"
#include "tests/store/StoreBackends.h"

namespace store::testing {

namespace {

// The owner of the server store in the contract tests, and its role.
constexpr char kOwner[] = "alice";

// Writes bytes as a bytea literal in hex form, for SQL that cannot take parameters: "AB" becomes
// \x4142.
std::string Hex(const std::string& bytes) {
    static const char kDigits[] = "0123456789abcdef";
    std::string hex = "\\x";
    for (const char c : bytes) {
        // The mask is needed where char is signed: shifting a byte such as 0xE9 right keeps the
        // sign bits, and only the low four bits may index kDigits.
        hex.push_back(kDigits[(c >> 4) & 0xF]);
        hex.push_back(kDigits[c & 0xF]);
    }
    return hex;
}

// The bytes of a bytea in the server's text output (hex form).
std::string FromHex(const std::string& text) {
    // Decoding starts at index 2, past the \x prefix. For \x4142 the loop runs at i = 2 and i = 4
    // and gives "AB"; a bare \x gives an empty string. digit handles lowercase letters only, which
    // is how PostgreSQL writes them.
    std::string bytes;
    const auto digit = [](char c) { return c <= '9' ? c - '0' : c - 'a' + 10; };
    for (size_t i = 2; i + 1 < text.size(); i += 2) {
        bytes.push_back(static_cast<char>(digit(text[i]) << 4 | digit(text[i + 1])));
    }
    return bytes;
}

// Verifier and key calls go through the pgstore functions with the current settings, while rows
// are read and written directly in SQL as the superuser. That SQL spells the owner out as 'alice',
// so it has to change together with kOwner. Prepare must come first, because the row methods use
// database_ without checking it.
class CServerBackend final : public CBackendUnderTest {
  public:
    const char* Name() const override { return "server"; }
    const char* ServerFile() const override { return pgstore::testing::kServerFile; }
    void Prepare() override {
        database_ = std::make_unique<pgstore::testing::CTestDatabase>();
        database_->UseStoreOf(kOwner, pgstore::testing::kAliceRole);
    }

    PassphraseResult CreateVerifier(const char* passphrase, size_t length,
                                    std::string* message) override {
        // The settings are read at each call, so the call follows whatever Prepare or
        // BreakSettings set last.
        return pgstore::CreateServerPassphraseVerifier(ReadServerStoreSettings(), passphrase,
                                                       length, message);
    }
    PassphraseResult DeriveKey(const char* passphrase, size_t length, BYTE* key,
                               std::string* message) override {
        return pgstore::DeriveServerProtectionKey(ReadServerStoreSettings(), passphrase, length,
                                                  key, message);
    }
    // The row arrives as text in the order of the SELECT list: the salt and key check as hex, the
    // costs as decimal digits. Changing the column list means changing the indexes below.
    ProtectionRecord StoredRecord() override {
        const auto result = database_->AsSuperuser(
            "SELECT salt, log2_n, r, p, key_check FROM wendaro.store_protection"
            " WHERE owner = 'alice'");
        EXPECT_TRUE(result.ok()) << result.message;
        ProtectionRecord record;
        // No verifier yet: the default record goes back, and its empty salt tells the caller so.
        if (result.rows.empty()) return record;
        const std::vector<std::string>& row = result.rows.front();
        record.salt = AsBytes(FromHex(row[0]));
        record.log2N = std::stoi(row[1]);
        record.r = std::stoi(row[2]);
        record.p = std::stoi(row[3]);
        record.keyCheck = AsBytes(FromHex(row[4]));
        return record;
    }

    StoredValue Stored(const std::string& section, const std::string& name) override {
        const auto result = database_->AsSuperuser(
            "SELECT protected, data FROM wendaro.store_value"
            " WHERE owner = 'alice' AND section = $1::bytea AND name = $2::bytea",
            {section, name});
        EXPECT_TRUE(result.ok()) << result.message;
        StoredValue value;
        // found stays false here, which keeps an absent value apart from one stored with no bytes.
        if (result.rows.empty()) return value;
        value.found = true;
        // PostgreSQL writes a true boolean as "t" in its text output.
        value.isProtected = result.rows.front()[0] == "t";
        value.bytes = FromHex(result.rows.front()[1]);
        return value;
    }
    // The bytes go in exactly as given and nothing is sealed here, so a test can plant a sealed
    // value under another name or a changed copy of it. The upsert overwrites both the flag and
    // the data of an existing row.
    bool PutStored(const std::string& section, const std::string& name, bool isProtected,
                   const std::string& bytes) override {
        const auto result = database_->AsSuperuser(
            std::string("INSERT INTO wendaro.store_value(owner, section, name, protected, data)"
                        " VALUES ('alice', $1::bytea, $2::bytea, ") +
                (isProtected ? "true" : "false") +
                ", $3::bytea) ON CONFLICT (owner, section, name) DO UPDATE"
                " SET protected = EXCLUDED.protected, data = EXCLUDED.data",
            {section, name, bytes});
        EXPECT_TRUE(result.ok()) << result.message;
        return result.ok();
    }
    // The function has to exist before the trigger that names it. Its body is a quoted string that
    // takes no parameters, so the name is written in as a hex literal, which works for any bytes.
    // RETURN NEW lets rows of other names through; returning NULL would silently drop them. Both
    // are created without OR REPLACE, so this can be called once per database.
    void RefuseWritesOf(const std::string& name) override {
        const auto function = database_->AsSuperuser(
            "CREATE FUNCTION public.refuse() RETURNS trigger LANGUAGE plpgsql AS $$"
            " BEGIN IF NEW.name = '" +
            Hex(name) + "'::bytea THEN RAISE EXCEPTION 'refused'; END IF; RETURN NEW; END $$");
        ASSERT_TRUE(function.ok()) << function.message;
        // UPDATE is covered as well as INSERT, so replacing an existing value of that name is
        // refused too.
        const auto trigger = database_->AsSuperuser(
            "CREATE TRIGGER refuse BEFORE INSERT OR UPDATE ON wendaro.store_value"
            " FOR EACH ROW EXECUTE FUNCTION public.refuse()");
        ASSERT_TRUE(trigger.ok()) << trigger.message;
    }
    bool FailsWritesAtOnce() const override { return false; }
    void BreakSettings() override {
        // A folder with no server's socket in it.
        SetTextSetting(kConnectionValueName,
                       pgstore::testing::ConnectionString(detail::HomeDirectory(), "none", "none"));
    }

  private:
    // Null until Prepare; from then on the backend owns the test database for the rest of its
    // life.
    std::unique_ptr<pgstore::testing::CTestDatabase> database_;
};

}  // namespace

// These strings become the parameters of the contract suites and the suffixes of their test names,
// so each must be one that MakeBackend knows and hold only characters allowed in a test name.
std::vector<const char*> BackendNames() { return {"sqlite", "server"}; }

// Any name other than "server" gets the SQLite backend.
std::unique_ptr<CBackendUnderTest> MakeBackend(const std::string& name) {
    if (name == "server") return std::make_unique<CServerBackend>();
    return MakeSqliteBackend();
}

}  // namespace store::testing
