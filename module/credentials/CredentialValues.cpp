#include "module/credentials/CredentialValues.h"

#include <cstring>

#include "module/foundation/HResultException.h"
#include "module/foundation/SecureBuffer.h"
#include "platform/Text.h"

void WriteDwordValue(IManageStorage* store, const char* name, DWORD number) {
    (void)WriteStoredCounter(store, name, number);
}

void WriteTextValue(IManageStorage* store, const char* name, const char* text) {
    (void)WriteStoredText(store, name, text);
}

void WriteBytesValue(IManageStorage* store, const char* name, const BYTE* data, DWORD length,
                     LONG protect) {
    if (data == nullptr) return;
    (void)store->WriteValue(name, data, length, protect);
}

void WriteTimeStampValue(IManageStorage* store, const char* name, const TimeStampBytes& stamp) {
    (void)store->WriteValue(name, stamp.data(), kTimeStampSize, 0);
}

void DeleteStoredValue(IManageStorage* store, const char* name) {
    (void)store->WriteValue(name, nullptr, 0, 0);
}

namespace {

// Stored bytes up to this length are compared from a copy on the stack.
constexpr DWORD kShortValue = 256;

// The stored bytes may be a password and need not end with a NUL. Bytes that
// hold a NUL are compared where they are, up to it; others from a terminated
// copy that is wiped afterwards, on the stack when short, else in a wiping
// buffer.
bool CompareStoredText(const StoredValue& value, const char* text,
                       int(WINAPI* compare)(LPCSTR, LPCSTR)) {
    if (!value.IsPresent() || text == nullptr) return false;
    const char* stored = reinterpret_cast<const char*>(value.data);
    if (value.length != 0 && std::memchr(stored, '\0', value.length) != nullptr) {
        return compare(stored, text) == 0;
    }
    if (value.length < kShortValue) {
        char copy[kShortValue];
        if (value.length != 0) std::memcpy(copy, stored, value.length);
        copy[value.length] = '\0';
        const bool equal = compare(copy, text) == 0;
        SecureZeroMemory(copy, value.length);
        return equal;
    }
    CSecureBuffer copy;
    if (!copy.Allocate(value.length + 1)) throw CHResultException(E_OUTOFMEMORY);
    std::memcpy(copy.Data(), value.data, value.length);
    return compare(reinterpret_cast<const char*>(copy.Data()), text) == 0;
}

}  // namespace

bool TextEqualsIgnoringCase(const StoredValue& value, const char* text) {
    return CompareStoredText(value, text, lstrcmpiA);
}

bool TextEqualsExactly(const StoredValue& value, const char* text) {
    return CompareStoredText(value, text, lstrcmpA);
}
