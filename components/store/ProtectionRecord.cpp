/*
 * Makes the stored record that recognises a passphrase, and later checks a passphrase against it.
 * The record holds the salt, the scrypt cost and a check derived from the key, never the key
 * itself.
 */
#include "components/store/ProtectionRecord.h"

#include <algorithm>

#include "components/store/KeyDerivation.h"

namespace store {

namespace {

constexpr char kCannotDerive[] = "cannot derive the passphrase key";

}  // namespace

bool MakeProtectionRecord(const char* passphrase, size_t length, ProtectionRecord* record,
                          std::string* message) {
    record->salt.assign(kSaltSize, 0);
    record->log2N = kScryptLog2N;
    record->r = kScryptR;
    record->p = kScryptP;
    record->keyCheck.assign(kKeySize, 0);
    SecretBytes key(kKeySize);
    // The order matters: the salt must be random before the key is derived from it, and the check
    // comes from that key. The first failure skips the rest.
    if (!RandomBytes(record->salt.data(), record->salt.size()) ||
        !DeriveKeyFromPassphrase(passphrase, length, record->salt.data(), record->salt.size(),
                                 record->log2N, record->r, record->p, key.data()) ||
        !DeriveSubKey(key.data(), kKeyCheckInfo, record->keyCheck.data())) {
        if (message != nullptr) *message = kCannotDerive;
        return false;
    }
    return true;
}

PassphraseResult OpenProtectionRecord(const ProtectionRecord& record, const char* passphrase,
                                      size_t length, BYTE* key, std::string* message) {
    SecureZeroMemory(key, kProtectionKeySize);
    SecretBytes candidate(kKeySize);
    // Uses the cost kept in the record, not today's defaults, so older records still open if those
    // change. A record with p = 5 exceeds kScryptMaxP and ends as kStoreError, not as a wrong
    // passphrase.
    if (!DeriveKeyFromPassphrase(passphrase, length, record.salt.data(), record.salt.size(),
                                 record.log2N, record.r, record.p, candidate.data())) {
        if (message != nullptr) *message = kCannotDerive;
        return PassphraseResult::kStoreError;
    }
    if (!MatchesKeyCheck(candidate.data(), record.keyCheck.data(), record.keyCheck.size())) {
        return PassphraseResult::kWrongPassphrase;
    }
    // The caller's buffer stays zero until the candidate has matched.
    std::copy(candidate.begin(), candidate.end(), key);
    return PassphraseResult::kOk;
}

}  // namespace store
