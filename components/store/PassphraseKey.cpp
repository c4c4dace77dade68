// The passphrase functions of StoreProtection.h, over the SQLite file.
#include "components/store/ProtectionRecord.h"
#include "components/store/StoreDatabase.h"
#include "components/store/StoreProtection.h"
#include "components/store/StoreSettings.h"

namespace store {

namespace {

// Takes the text from the database object, so it has to run while that object is still open in the
// caller.
PassphraseResult StoreError(const CStoreDatabase& database, std::string* message) {
    if (message != nullptr) *message = database.Message();
    return PassphraseResult::kStoreError;
}

}  // namespace

// Goes on only when the lookup answers kNotFound. An existing record is left alone, because a new
// salt would give another key and the values sealed under the old one could no longer be opened.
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
    // The message is already filled in here; the database has no error of its own to report.
    if (!MakeProtectionRecord(passphrase, length, &record, message)) {
        return PassphraseResult::kStoreError;
    }
    if (database.CreateProtection(record) != StoreStatus::kOk) {
        return StoreError(database, message);
    }
    return PassphraseResult::kOk;
}

PassphraseResult DeriveProtectionKey(const std::string& databasePath, const char* passphrase,
                                     size_t length, BYTE* key, std::string* message) {
    // Cleared before the first return, so every failure leaves zeros in key.
    SecureZeroMemory(key, kProtectionKeySize);
    CStoreDatabase database;
    if (database.Open(databasePath, kDefaultBusyTimeoutMs) != StoreStatus::kOk) {
        return StoreError(database, message);
    }
    ProtectionRecord record;
    const StoreStatus status = database.ReadProtection(&record);
    // A store without a record has its own result, apart from a wrong passphrase, and leaves
    // message untouched.
    if (status == StoreStatus::kNotFound) return PassphraseResult::kNoVerifier;
    if (status != StoreStatus::kOk) return StoreError(database, message);
    return OpenProtectionRecord(record, passphrase, length, key, message);
}

}  // namespace store
