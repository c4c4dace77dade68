// Protected values: the passphrase verifier, the key-share objects, and the
// store's sealing of values under the key they carry.
#include "components/store/StoreProtection.h"

#include <gtest/gtest.h>
#include <openssl/core_names.h>
#include <openssl/kdf.h>
#include <openssl/params.h>
#include <sqlite3.h>

#include <array>
#include <functional>
#include <memory>

#include "components/store/KeyDerivation.h"
#include "components/store/StoreResults.h"
#include "components/store/StoreTesting.h"

namespace store {
namespace {

using testing::CStoreServer;
using testing::CTemporaryHome;
using testing::ListNames;
using testing::Read;
using testing::Write;

using Key = std::array<BYTE, kProtectionKeySize>;

const char kPassphrase[] = "correct horse battery staple";

TEST(PassphraseVerifierTest, DerivesTheKeyOnlyForTheRightPassphrase) {
    CTemporaryHome home;
    const std::string path = home.DatabasePath();
    Key key{};
    key.fill(0x55);
    EXPECT_EQ(PassphraseResult::kNoVerifier,
              DeriveProtectionKey(path, kPassphrase, sizeof(kPassphrase) - 1, key.data(), nullptr));
    EXPECT_EQ(Key{}, key);

    std::string message;
    ASSERT_EQ(PassphraseResult::kOk,
              CreatePassphraseVerifier(path, kPassphrase, sizeof(kPassphrase) - 1, &message))
        << message;
    EXPECT_EQ(PassphraseResult::kVerifierExists,
              CreatePassphraseVerifier(path, "other", 5, &message));

    Key right{};
    ASSERT_EQ(PassphraseResult::kOk, DeriveProtectionKey(path, kPassphrase, sizeof(kPassphrase) - 1,
                                                         right.data(), &message))
        << message;
    EXPECT_NE(Key{}, right);
    Key again{};
    ASSERT_EQ(PassphraseResult::kOk, DeriveProtectionKey(path, kPassphrase, sizeof(kPassphrase) - 1,
                                                         again.data(), nullptr));
    EXPECT_EQ(right, again);

    key.fill(0x55);
    EXPECT_EQ(PassphraseResult::kWrongPassphrase,
              DeriveProtectionKey(path, kPassphrase, sizeof(kPassphrase) - 2, key.data(), nullptr));
    EXPECT_EQ(Key{}, key);

    // The salt and the scrypt cost are stored with the verifier.
    sqlite3* db = nullptr;
    ASSERT_EQ(SQLITE_OK, sqlite3_open(path.c_str(), &db));
    sqlite3_stmt* stmt = nullptr;
    ASSERT_EQ(SQLITE_OK, sqlite3_prepare_v2(db,
                                            "SELECT length(salt), log2_n, r, p, length(key_check)"
                                            " FROM store_protection",
                                            -1, &stmt, nullptr));
    ASSERT_EQ(SQLITE_ROW, sqlite3_step(stmt));
    EXPECT_EQ(16, sqlite3_column_int(stmt, 0));
    EXPECT_GE(sqlite3_column_int(stmt, 1), 15);
    EXPECT_GE(sqlite3_column_int(stmt, 2), 8);
    EXPECT_GE(sqlite3_column_int(stmt, 3), 1);
    EXPECT_EQ(32, sqlite3_column_int(stmt, 4));
    sqlite3_finalize(stmt);
    sqlite3_close(db);
}

// A store opened before the passphrase was set finds the verifier once it
// is there: its absence is not kept.
TEST(PassphraseVerifierTest, AStoreOpenedBeforeThePassphraseFindsItLater) {
    CTemporaryHome home;
    CStoreServer server;
    ASSERT_TRUE(server.IsLoaded());
    ComPtr<IManageStorage> store;
    ASSERT_HR(S_OK, server.Create(&store)) << server.LastError();
    Key early{};
    early.fill(0x5A);
    ComPtr<IUnknown> a;
    ComPtr<IUnknown> b;
    ASSERT_HR(S_OK, CreateKeyShareObjects(early.data(), a.ReleaseAndGetAddressOf(),
                                          b.ReleaseAndGetAddressOf()));
    EXPECT_HR(kStoreAccessDenied, store->SetProtection(a.Get(), b.Get()));

    std::string message;
    ASSERT_EQ(PassphraseResult::kOk, CreatePassphraseVerifier(home.DatabasePath(), kPassphrase,
                                                              sizeof(kPassphrase) - 1, &message))
        << message;
    Key key{};
    ASSERT_EQ(PassphraseResult::kOk,
              DeriveProtectionKey(home.DatabasePath(), kPassphrase, sizeof(kPassphrase) - 1,
                                  key.data(), &message))
        << message;
    EXPECT_HR(kStoreAccessDenied, store->SetProtection(a.Get(), b.Get()));
    ASSERT_HR(S_OK, CreateKeyShareObjects(key.data(), a.ReleaseAndGetAddressOf(),
                                          b.ReleaseAndGetAddressOf()));
    ASSERT_HR(S_OK, store->SetProtection(a.Get(), b.Get()));
    ASSERT_HR(S_OK, store->SelectSection(0, "S"));
    ASSERT_HR(S_OK, Write(store.Get(), "PassKey", "pw", 1));
    EXPECT_EQ("pw", Read(store.Get(), "PassKey").bytes);
}

// The cost comes from the database; a damaged or tampered record must be
// refused at once rather than allocate gigabytes or run for minutes.
TEST(PassphraseDerivationTest, CostsBeyondTheBoundsAreRefused) {
    const BYTE salt[kSaltSize] = {1, 2, 3};
    struct Row {
        const char* name;
        int log2N, r, p;
        bool derives;
    };
    const Row rows[] = {
        {"small cost", 10, 8, 1, true},     {"16 GiB", 24, 8, 1, false},
        {"huge r", 14, 1 << 30, 1, false},  {"huge p", 10, 1, 1 << 20, false},
        {"N beyond 2^30", 31, 1, 1, false}, {"r of zero", 10, 0, 1, false},
    };
    for (const Row& row : rows) {
        Key key{};
        key.fill(0xAA);
        EXPECT_EQ(DeriveKeyFromPassphrase(kPassphrase, sizeof(kPassphrase) - 1, salt, sizeof(salt),
                                          row.log2N, row.r, row.p, key.data()),
                  row.derives)
            << row.name;
        if (!row.derives) {
            EXPECT_EQ(key, Key{}) << row.name << ": the key is zeroed";
        }
    }
}

TEST(KeyShareTest, NeitherShareIsTheKeyAndTogetherTheyAre) {
    Key key{};
    for (size_t i = 0; i < key.size(); ++i) key[i] = static_cast<BYTE>(i * 7 + 1);
    ComPtr<IUnknown> a;
    ComPtr<IUnknown> b;
    ASSERT_HR(S_OK, CreateKeyShareObjects(key.data(), a.ReleaseAndGetAddressOf(),
                                          b.ReleaseAndGetAddressOf()));
    ComPtr<IStoreKeyShare> shareA;
    ComPtr<IStoreKeyShare> shareB;
    ASSERT_HR(S_OK, a.QueryTo(IID_IStoreKeyShare, &shareA));
    ASSERT_HR(S_OK, b.QueryTo(IID_IStoreKeyShare, &shareB));
    Key bytesA{};
    Key bytesB{};
    ASSERT_HR(S_OK, shareA->GetKeyShare(bytesA.data(), kProtectionKeySize));
    ASSERT_HR(S_OK, shareB->GetKeyShare(bytesB.data(), kProtectionKeySize));
    EXPECT_NE(key, bytesA);
    EXPECT_NE(key, bytesB);
    Key joined{};
    for (size_t i = 0; i < key.size(); ++i) joined[i] = bytesA[i] ^ bytesB[i];
    EXPECT_EQ(key, joined);

    EXPECT_HR(E_INVALIDARG, shareA->GetKeyShare(bytesA.data(), 16));
    EXPECT_HR(E_POINTER, shareA->GetKeyShare(nullptr, kProtectionKeySize));
    EXPECT_HR(E_POINTER, CreateKeyShareObjects(key.data(), nullptr, b.ReleaseAndGetAddressOf()));
    EXPECT_EQ(nullptr, b.Get());
}

// The sub-keys are HKDF-SHA256 without salt: checked against OpenSSL's own
// HKDF.
TEST(KeyDerivationTest, SubKeysAreHkdfSha256WithoutSalt) {
    const auto reference = [](const Key& key, const std::string& info) {
        Key out{};
        EVP_KDF* kdf = EVP_KDF_fetch(nullptr, "HKDF", nullptr);
        EVP_KDF_CTX* context = EVP_KDF_CTX_new(kdf);
        EVP_KDF_free(kdf);
        char digest[] = "SHA256";
        const OSSL_PARAM params[] = {
            OSSL_PARAM_construct_utf8_string(OSSL_KDF_PARAM_DIGEST, digest, 0),
            OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_KEY, const_cast<BYTE*>(key.data()),
                                              key.size()),
            OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_INFO, const_cast<char*>(info.data()),
                                              info.size()),
            OSSL_PARAM_construct_end(),
        };
        EXPECT_EQ(1, EVP_KDF_derive(context, out.data(), out.size(), params));
        EVP_KDF_CTX_free(context);
        return out;
    };
    Key zeros{};
    Key counting{};
    for (size_t i = 0; i < counting.size(); ++i) counting[i] = static_cast<BYTE>(i);
    Key ones{};
    ones.fill(0xFF);
    const struct {
        const char* name;
        Key key;
        std::string info;
    } rows[] = {
        {"value key", counting, kValueKeyInfo},     {"key check", counting, kKeyCheckInfo},
        {"zero key", zeros, kValueKeyInfo},         {"all ones, empty info", ones, ""},
        {"long info", ones, std::string(200, 'i')},
    };
    for (const auto& row : rows) {
        Key out{};
        ASSERT_TRUE(DeriveSubKey(row.key.data(), row.info.c_str(), out.data())) << row.name;
        EXPECT_EQ(reference(row.key, row.info), out) << row.name;
    }
}

// One database with a passphrase for the whole suite: scrypt is slow on
// purpose.
class ProtectedValueTest : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        home_ = std::make_unique<CTemporaryHome>();
        std::string message;
        ASSERT_EQ(PassphraseResult::kOk,
                  CreatePassphraseVerifier(home_->DatabasePath(), kPassphrase,
                                           sizeof(kPassphrase) - 1, &message))
            << message;
        ASSERT_EQ(PassphraseResult::kOk,
                  DeriveProtectionKey(home_->DatabasePath(), kPassphrase, sizeof(kPassphrase) - 1,
                                      key_.data(), &message))
            << message;
    }
    static void TearDownTestSuite() { home_.reset(); }

    void SetUp() override {
        ASSERT_TRUE(server_.IsLoaded());
        store_ = Open();
        ASSERT_TRUE(store_);
        section_ = ::testing::UnitTest::GetInstance()->current_test_info()->name();
        ASSERT_HR(S_OK, store_->SelectSection(0, section_.c_str()));
    }

    ComPtr<IManageStorage> Open() {
        ComPtr<IManageStorage> store;
        EXPECT_HR(S_OK, server_.Create(&store)) << server_.LastError();
        return store;
    }

    static HRESULT Protect(IManageStorage* store, const Key& key) {
        ComPtr<IUnknown> a;
        ComPtr<IUnknown> b;
        const HRESULT hr = CreateKeyShareObjects(key.data(), a.ReleaseAndGetAddressOf(),
                                                 b.ReleaseAndGetAddressOf());
        if (FAILED(hr)) return hr;
        return store->SetProtection(a.Get(), b.Get());
    }

    // Runs `sql` on the database file directly, with ?1 bound to the section.
    int Sql(const char* sql) {
        sqlite3* db = nullptr;
        int rc = sqlite3_open(home_->DatabasePath().c_str(), &db);
        sqlite3_stmt* stmt = nullptr;
        if (rc == SQLITE_OK) rc = sqlite3_prepare_v2(db, sql, -1, &stmt, nullptr);
        if (rc == SQLITE_OK) {
            sqlite3_bind_text(stmt, 1, section_.c_str(), -1, SQLITE_TRANSIENT);
            rc = sqlite3_step(stmt);
            if (rc == SQLITE_ROW) rc = sqlite3_column_int(stmt, 0);
        }
        sqlite3_finalize(stmt);
        sqlite3_close(db);
        return rc;
    }

    static inline std::unique_ptr<CTemporaryHome> home_;
    static inline Key key_{};
    CStoreServer server_;
    ComPtr<IManageStorage> store_;
    std::string section_;
};

TEST_F(ProtectedValueTest, TheRightKeyReadsPlainBytesWithTheirPlainLength) {
    ASSERT_HR(S_OK, Protect(store_.Get(), key_));
    const struct {
        const char* name;
        std::string bytes;
    } rows[] = {
        {"empty", ""},
        {"one", "x"},
        {"chunk", std::string(150, 'c')},
        {"long chunk", std::string(160, 'd')},
        {"large", std::string(100000, 'e')},
    };
    for (const auto& row : rows) {
        ASSERT_HR(S_OK, Write(store_.Get(), row.name, row.bytes, 1)) << row.name;
    }
    ASSERT_HR(S_OK, store_->Save());

    ComPtr<IManageStorage> other = Open();
    ASSERT_HR(S_OK, other->SelectSection(0, section_.c_str()));
    ASSERT_HR(S_OK, Protect(other.Get(), key_));
    for (const auto& row : rows) {
        const auto result = Read(other.Get(), row.name);
        EXPECT_HR(S_OK, result.hr) << row.name;
        EXPECT_FALSE(result.dataWasNull) << row.name;
        EXPECT_EQ(row.bytes, result.bytes) << row.name;
    }
    // At rest: sealed (nonce and tag around the ciphertext), not the text.
    EXPECT_EQ(150 + 28, Sql("SELECT length(data) FROM store_value"
                            " WHERE section = ?1 AND name = 'chunk' AND protected = 1"));
    EXPECT_EQ(0, Sql("SELECT count(*) FROM store_value WHERE section = ?1"
                     " AND instr(data, CAST(printf('%.20c', 'c') AS BLOB)) > 0"));
}

TEST_F(ProtectedValueTest, WithoutTheKeyProtectedValuesAreAbsentAndNotWritten) {
    ASSERT_HR(S_OK, Protect(store_.Get(), key_));
    ASSERT_HR(S_OK, Write(store_.Get(), "PassKey", "secret", 1));
    ASSERT_HR(S_OK, store_->Save());

    Key wrong = key_;
    wrong[0] ^= 1;
    const struct {
        const char* name;
        HRESULT setProtection;
        std::function<HRESULT(IManageStorage*)> protect;
    } rows[] = {
        {"no protection", S_OK, [](IManageStorage*) { return S_OK; }},
        {"withdrawn", S_OK,
         [](IManageStorage* store) {
             if (FAILED(Protect(store, key_))) return E_FAIL;
             return store->SetProtection(nullptr, nullptr);
         }},
        {"wrong key", kStoreAccessDenied,
         [&](IManageStorage* store) { return Protect(store, wrong); }},
        {"objects that carry no key", kStoreAccessDenied,
         [](IManageStorage* store) { return store->SetProtection(store, store); }},
        {"one object", E_INVALIDARG,
         [](IManageStorage* store) { return store->SetProtection(store, nullptr); }},
    };
    for (const auto& row : rows) {
        ComPtr<IManageStorage> store = Open();
        ASSERT_HR(S_OK, store->SelectSection(0, section_.c_str()));
        EXPECT_HR(row.setProtection, row.protect(store.Get())) << row.name;
        const auto result = Read(store.Get(), "PassKey");
        EXPECT_HR(kStoreAccessDenied, result.hr) << row.name;
        EXPECT_TRUE(result.dataWasNull) << row.name;
        EXPECT_HR(kStoreAccessDenied, Write(store.Get(), "PassKey", "overwritten", 1)) << row.name;
        EXPECT_HR(kStoreAccessDenied, Write(store.Get(), "IDName", "new", 1)) << row.name;
        // Names are not secret, and plain values work as ever.
        EXPECT_EQ(std::vector<std::string>{"PassKey"}, ListNames(store.Get())) << row.name;
        EXPECT_HR(S_OK, Write(store.Get(), "Plain", "p")) << row.name;
        EXPECT_EQ("p", Read(store.Get(), "Plain").bytes) << row.name;
        EXPECT_HR(S_OK, store->WriteValue("Plain", nullptr, 0, 0)) << row.name;
        EXPECT_HR(S_OK, store->Save()) << row.name;
    }
    EXPECT_EQ("secret", Read(store_.Get(), "PassKey").bytes);
    EXPECT_HR(kStoreNotFound, Read(store_.Get(), "IDName").hr);
}

TEST_F(ProtectedValueTest, APlainWriteReplacesAProtectedValue) {
    ASSERT_HR(S_OK, Protect(store_.Get(), key_));
    ASSERT_HR(S_OK, Write(store_.Get(), "IDName", "user", 1));
    ASSERT_HR(S_OK, store_->SetProtection(nullptr, nullptr));
    ASSERT_HR(S_OK, Write(store_.Get(), "IDName", std::string("plain", 6)));
    EXPECT_EQ(std::string("plain", 6), Read(store_.Get(), "IDName").bytes);
    ASSERT_HR(S_OK, store_->Save());
    EXPECT_EQ(0, Sql("SELECT protected FROM store_value WHERE section = ?1 AND name = 'IDName'"));
    // Deleting a protected value needs no key.
    ASSERT_HR(S_OK, Protect(store_.Get(), key_));
    ASSERT_HR(S_OK, Write(store_.Get(), "PassKey", "pw", 1));
    ASSERT_HR(S_OK, store_->SetProtection(nullptr, nullptr));
    ASSERT_HR(S_OK, store_->WriteValue("PassKey", nullptr, 0, 1));
    EXPECT_HR(kStoreNotFound, Read(store_.Get(), "PassKey").hr);
}

TEST_F(ProtectedValueTest, ASealedValueOpensOnlyInItsOwnPlace) {
    ASSERT_HR(S_OK, Protect(store_.Get(), key_));
    ASSERT_HR(S_OK, Write(store_.Get(), "PassKey", "secret", 1));
    ASSERT_HR(S_OK, store_->Save());
    ASSERT_EQ(SQLITE_DONE, Sql("INSERT INTO store_value(section, name, protected, data)"
                               " SELECT section, 'IDName', 1, data FROM store_value"
                               " WHERE section = ?1 AND name = 'PassKey'"));
    ASSERT_EQ(SQLITE_DONE, Sql("INSERT INTO store_value(section, name, protected, data)"
                               " SELECT section || '2', name, 1, data FROM store_value"
                               " WHERE section = ?1 AND name = 'PassKey'"));
    ASSERT_EQ(SQLITE_DONE, Sql("INSERT INTO store_value(section, name, protected, data)"
                               " SELECT section, 'Tampered', 1,"
                               "  substr(data, 1, 14) || x'00' || substr(data, 16)"
                               " FROM store_value WHERE section = ?1 AND name = 'PassKey'"));

    EXPECT_EQ("secret", Read(store_.Get(), "PassKey").bytes);
    for (const char* name : {"IDName", "Tampered"}) {
        const auto result = Read(store_.Get(), name);
        EXPECT_HR(kStoreInvalidData, result.hr) << name;
        EXPECT_TRUE(result.dataWasNull) << name;
    }
    ASSERT_HR(S_OK, store_->SelectSection(0, (section_ + "2").c_str()));
    EXPECT_HR(kStoreInvalidData, Read(store_.Get(), "PassKey").hr);
}

// The store keeps the key of the objects installed last while the same two
// come again: any other pair, or NULLs, must take effect at once, and a pair
// that failed must leave no key behind.
TEST_F(ProtectedValueTest, TheKeyInUseIsAlwaysThatOfTheObjectsGivenLast) {
    Key otherStore = key_;
    otherStore[31] ^= 0x80;
    struct Pair {
        ComPtr<IUnknown> a;
        ComPtr<IUnknown> b;
    };
    const auto make = [](const Key& key) {
        Pair pair;
        EXPECT_HR(S_OK, CreateKeyShareObjects(key.data(), pair.a.ReleaseAndGetAddressOf(),
                                              pair.b.ReleaseAndGetAddressOf()));
        return pair;
    };
    Pair first = make(key_);
    const Pair second = make(key_);
    const Pair foreign = make(otherStore);
    ASSERT_HR(S_OK, store_->SetProtection(first.a.Get(), first.b.Get()));
    ASSERT_HR(S_OK, Write(store_.Get(), "PassKey", "secret", 1));
    ASSERT_HR(S_OK, store_->Save());
    ASSERT_EQ(SQLITE_DONE, Sql("INSERT INTO store_value(section, name, protected, data)"
                               " SELECT section, 'Tampered', 1,"
                               "  substr(data, 1, 14) || x'00' || substr(data, 16)"
                               " FROM store_value WHERE section = ?1 AND name = 'PassKey'"));

    const struct {
        const char* name;
        IUnknown* a;
        IUnknown* b;
        HRESULT setProtection;
        bool opens;
    } rows[] = {
        {"first pair", first.a.Get(), first.b.Get(), S_OK, true},
        {"first pair again", first.a.Get(), first.b.Get(), S_OK, true},
        {"another store's key", foreign.a.Get(), foreign.b.Get(), kStoreAccessDenied, false},
        {"first pair after another store's", first.a.Get(), first.b.Get(), S_OK, true},
        {"first object with a foreign second", first.a.Get(), foreign.b.Get(), kStoreAccessDenied,
         false},
        {"the same again", first.a.Get(), foreign.b.Get(), kStoreAccessDenied, false},
        {"second pair of the same key", second.a.Get(), second.b.Get(), S_OK, true},
        {"first pair after the second", first.a.Get(), first.b.Get(), S_OK, true},
        {"withdrawn", nullptr, nullptr, S_OK, false},
        {"first pair after withdrawal", first.a.Get(), first.b.Get(), S_OK, true},
        {"objects that carry no key", store_.Get(), store_.Get(), kStoreAccessDenied, false},
        {"pairs crossed", second.a.Get(), first.b.Get(), kStoreAccessDenied, false},
        {"first pair at last", first.a.Get(), first.b.Get(), S_OK, true},
    };
    for (const auto& row : rows) {
        EXPECT_HR(row.setProtection, store_->SetProtection(row.a, row.b)) << row.name;
        const auto result = Read(store_.Get(), "PassKey");
        if (row.opens) {
            EXPECT_EQ("secret", result.bytes) << row.name;
            // A value that fails to open does not spoil the next one.
            EXPECT_HR(kStoreInvalidData, Read(store_.Get(), "Tampered").hr) << row.name;
            EXPECT_HR(S_OK, Write(store_.Get(), "IDName", row.name, 1)) << row.name;
            EXPECT_EQ(row.name, Read(store_.Get(), "IDName").bytes) << row.name;
            EXPECT_EQ("secret", Read(store_.Get(), "PassKey").bytes) << row.name;
        } else {
            EXPECT_HR(kStoreAccessDenied, result.hr) << row.name;
            EXPECT_HR(kStoreAccessDenied, Write(store_.Get(), "IDName", row.name, 1)) << row.name;
        }
    }

    // The store holds the installed objects: with the caller's references
    // gone they still carry the key, and a new foreign pair is refused.
    first = Pair();
    EXPECT_EQ("secret", Read(store_.Get(), "PassKey").bytes);
    const Pair later = make(otherStore);
    EXPECT_HR(kStoreAccessDenied, store_->SetProtection(later.a.Get(), later.b.Get()));
    EXPECT_HR(kStoreAccessDenied, Read(store_.Get(), "PassKey").hr);
    EXPECT_HR(S_OK, store_->Save());
}

}  // namespace
}  // namespace store
