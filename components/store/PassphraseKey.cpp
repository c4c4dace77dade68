// The passphrase functions of StoreProtection.h.
#include <algorithm>

#include "components/store/KeyDerivation.h"
#include "components/store/StoreDatabase.h"
#include "components/store/StoreProtection.h"
#include "components/store/StoreSettings.h"

namespace store {

namespace {

PassphraseResult StoreError(const CStoreDatabase& database, std::string* message) {
    if (message != nullptr) *message = database.Message();
    return PassphraseResult::kStoreError;
}

}  // namespace

PassphraseResult CreatePassphraseVerifier(const std::string& databasePath, const char* passphrase,
                                          size_t length, std::string* message) {
    CStoreDatabase database;
    if (database.Open(databasePath, kDefaultBusyTimeoutMs) != StoreStatus::kOk) {
        return StoreError(database, message);
    }
    ProtectionRecord record;
    const StoreStatus existing = database.ReadProtection(&record);
    if (existing == StoreStatus::kOk) return PassphraseResult::kVerifierExists;
    if (existing != StoreStatus::kNotFound) return StoreError(database, message);

    record.salt.resize(kSaltSize);
    record.log2N = kScryptLog2N;
    record.r = kScryptR;
    record.p = kScryptP;
    record.keyCheck.resize(kKeySize);
    SecretBytes key(kKeySize);
    if (!RandomBytes(record.salt.data(), record.salt.size()) ||
        !DeriveKeyFromPassphrase(passphrase, length, record.salt.data(), record.salt.size(),
                                 record.log2N, record.r, record.p, key.data()) ||
        !DeriveSubKey(key.data(), kKeyCheckInfo, record.keyCheck.data())) {
        if (message != nullptr) *message = "cannot derive the passphrase key";
        return PassphraseResult::kStoreError;
    }
    if (database.CreateProtection(record) != StoreStatus::kOk) {
        return StoreError(database, message);
    }
    return PassphraseResult::kOk;
}

PassphraseResult DeriveProtectionKey(const std::string& databasePath, const char* passphrase,
                                     size_t length, BYTE* key, std::string* message) {
    SecureZeroMemory(key, kProtectionKeySize);
    CStoreDatabase database;
    if (database.Open(databasePath, kDefaultBusyTimeoutMs) != StoreStatus::kOk) {
        return StoreError(database, message);
    }
    ProtectionRecord record;
    const StoreStatus status = database.ReadProtection(&record);
    if (status == StoreStatus::kNotFound) return PassphraseResult::kNoVerifier;
    if (status != StoreStatus::kOk) return StoreError(database, message);

    SecretBytes candidate(kKeySize);
    if (!DeriveKeyFromPassphrase(passphrase, length, record.salt.data(), record.salt.size(),
                                 record.log2N, record.r, record.p, candidate.data())) {
        if (message != nullptr) *message = "cannot derive the passphrase key";
        return PassphraseResult::kStoreError;
    }
    if (!MatchesKeyCheck(candidate.data(), record.keyCheck.data(), record.keyCheck.size())) {
        return PassphraseResult::kWrongPassphrase;
    }
    std::copy(candidate.begin(), candidate.end(), key);
    return PassphraseResult::kOk;
}

}  // namespace store
