/*
 * Seals a value into one buffer of nonce, ciphertext and tag, and opens such a buffer again, under
 * a key that SetKey must have derived first. Both directions rebuild the same additional data from
 * section and name, so it is never stored. Whenever Seal or Open returns false, the output buffer
 * has been wiped.
 */
#include "components/store/ValueCipher.h"

#include <climits>
#include <cstring>

namespace store {

namespace {

// The additional data that binds a value to its place: the section's length
// (4 bytes, little-endian), the section, the name.
std::string AdditionalData(const std::string& section, const char* name) {
    // The length prefix keeps pairs apart that join to the same text: section "ab" with name "c"
    // and section "a" with name "bc" both give "abc", but start with 2 and 1.
    const size_t sectionLength = section.size();
    std::string data = {static_cast<char>(sectionLength), static_cast<char>(sectionLength >> 8),
                        static_cast<char>(sectionLength >> 16),
                        static_cast<char>(sectionLength >> 24)};
    data += section;
    data += name;
    return data;
}

}  // namespace

bool CValueCipher::SetKey(const BYTE* protectionKey) {
    Clear();
    SecretBytes valueKey(kKeySize);
    return DeriveSubKey(protectionKey, kValueKeyInfo, valueKey.data()) &&
           cipher_.SetKey(valueKey.data());
}

void CValueCipher::Clear() { cipher_.Clear(); }

bool CValueCipher::Seal(const std::string& section, const char* name, const BYTE* plain,
                        size_t length, SecretBytes* sealed) {
    // The output is wiped before the input is read, so `plain` must not point into *sealed.
    Wipe(sealed);
    // Subtracting from the limit, rather than adding to `length`, keeps a huge length from
    // wrapping past the check.
    if (!cipher_.HasKey() || length > INT_MAX - kSealOverhead) return false;
    sealed->resize(kSealOverhead + length);
    BYTE* nonce = sealed->data();
    BYTE* body = nonce + kNonceSize;
    BYTE* tag = body + length;
    const std::string additional = AdditionalData(section, name);
    const bool ok =
        RandomBytes(nonce, kNonceSize) &&
        cipher_.Seal(nonce, {additional.data(), additional.size()}, plain, length, body, tag);
    if (!ok) Wipe(sealed);
    return ok;
}

bool CValueCipher::Open(const std::string& section, const char* name, const BYTE* sealed,
                        size_t length, SecretBytes* plain) {
    Wipe(plain);
    if (!cipher_.HasKey() || length < kSealOverhead || length > INT_MAX) return false;
    // Cannot wrap, as shorter input was refused above; input of exactly kSealOverhead bytes is a
    // sealed empty value.
    const size_t bodyLength = length - kSealOverhead;
    const BYTE* nonce = sealed;
    const BYTE* body = nonce + kNonceSize;
    const BYTE* tag = body + bodyLength;
    plain->resize(bodyLength);
    const std::string additional = AdditionalData(section, name);
    const bool ok = cipher_.Open(nonce, {additional.data(), additional.size()}, body, bodyLength,
                                 tag, plain->data());
    if (!ok) Wipe(plain);
    return ok;
}

}  // namespace store
