#include "platform/crypt/CryptObjects.h"

#include <openssl/crypto.h>
#include <openssl/err.h>

#include <atomic>

namespace detail {

BOOL CryptFail(HRESULT error) { return CryptFail(static_cast<DWORD>(error)); }

BOOL CryptFail(DWORD error) {
    ERR_clear_error();
    SetLastError(error);
    return FALSE;
}

OpenSslErrorScope::~OpenSslErrorScope() { ERR_clear_error(); }

CryptHash::CryptHash() : context(EVP_MD_CTX_new()) {}

// EVP_MD_CTX_free clears the digest state before freeing it.
CryptHash::~CryptHash() {
    EVP_MD_CTX_free(context);
    OPENSSL_cleanse(value.data(), value.size());
}

bool CryptHash::Finish() {
    if (finished) return true;
    unsigned int size = 0;
    if (EVP_DigestFinal_ex(context, value.data(), &size) != 1 || size != value.size()) {
        return false;
    }
    finished = true;
    return true;
}

ULONG_PTR NextHandle() {
    // Starts well away from 0 and from small integers a caller might pass by
    // mistake.
    static std::atomic<ULONG_PTR> next{0x10000};
    return next.fetch_add(1);
}

// The tables are never destroyed: live keys hold OpenSSL objects, which must
// not be freed after OpenSSL's own clean-up at exit.
HandleTable<CryptProvider>& Providers() {
    static auto* table = new HandleTable<CryptProvider>;
    return *table;
}

HandleTable<CryptKey>& Keys() {
    static auto* table = new HandleTable<CryptKey>;
    return *table;
}

HandleTable<CryptHash>& Hashes() {
    static auto* table = new HandleTable<CryptHash>;
    return *table;
}

bool FitsBuffer(const BYTE* data, DWORD capacity, DWORD size, DWORD* length, BOOL* result) {
    if (data != nullptr && capacity >= size) return true;
    *length = size;
    *result = data == nullptr ? TRUE : CryptFail(ERROR_MORE_DATA);
    return false;
}

}  // namespace detail
