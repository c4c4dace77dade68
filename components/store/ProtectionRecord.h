// The passphrase verifier record that every store keeps beside its values:
// the scrypt salt and cost of the user's passphrase and the check of the
// protection key it gives (KeyDerivation.h has the chain). The SQLite store
// keeps it in store_protection of its file, the server store in
// store_protection keyed by owner; both with the same columns.
#pragma once

#include <string>
#include <vector>

#include "components/store/StoreProtection.h"
#include "platform/Types.h"

namespace store {

struct ProtectionRecord {
    std::vector<BYTE> salt;
    int log2N = 0;
    int r = 0;
    int p = 0;
    std::vector<BYTE> keyCheck;
};

// A new record for `passphrase`: a random salt, the default cost and the
// check of the key it gives. False (with *message) when the key cannot be
// derived.
bool MakeProtectionRecord(const char* passphrase, size_t length, ProtectionRecord* record,
                          std::string* message);

// Derives the protection key for `passphrase` under `record` into
// key[kProtectionKeySize] and checks it against the record's key check, in
// constant time: kOk, kWrongPassphrase, or kStoreError when the record's cost
// is out of bounds (with *message, which may be NULL). Anything but kOk
// leaves key zeroed.
PassphraseResult OpenProtectionRecord(const ProtectionRecord& record, const char* passphrase,
                                      size_t length, BYTE* key, std::string* message);

}  // namespace store
