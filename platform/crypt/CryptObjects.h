// The objects behind CryptoAPI handles, the tables of live handles, and the
// one place where a CryptoAPI call fails: it sets the last error and clears
// OpenSSL's error queue, so that nothing of OpenSSL reaches callers.
//
// Internal to the CryptoAPI stand-in (platform/Crypt*.cpp).
#pragma once

#include <openssl/evp.h>

#include <array>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "platform/Crypt.h"
#include "platform/SecretBytes.h"

namespace detail {

// Sets the last error to `error` (an NTE_* code or a Win32 error), clears
// OpenSSL's error queue, returns FALSE.
BOOL CryptFail(HRESULT error);
BOOL CryptFail(DWORD error);

// Clears OpenSSL's error queue when it leaves scope; every CryptoAPI entry
// point that calls into OpenSSL on a success path holds one, so that errors
// OpenSSL queues there stay here. The entry points that only look up,
// change or free a handle's own fields (getting a key's length, setting an
// IV, destroying a key or hash, releasing a provider) hold none: they queue
// nothing, and their failures clear the queue through CryptFail.
class OpenSslErrorScope {
  public:
    OpenSslErrorScope() = default;
    ~OpenSslErrorScope();
    OpenSslErrorScope(const OpenSslErrorScope&) = delete;
    OpenSslErrorScope& operator=(const OpenSslErrorScope&) = delete;
};

struct EvpPkeyFree {
    void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
// OpenSSL clears the private numbers of an RSA key when it frees it.
using UniqueEvpPkey = std::unique_ptr<EVP_PKEY, EvpPkeyFree>;

struct EvpPkeyContextFree {
    void operator()(EVP_PKEY_CTX* context) const { EVP_PKEY_CTX_free(context); }
};
using UniqueEvpPkeyContext = std::unique_ptr<EVP_PKEY_CTX, EvpPkeyContextFree>;

// An acquired provider: its type and, unless it is a verification context,
// the container it opened.
struct CryptProvider {
    DWORD type = 0;
    bool verifyContext = false;
    bool machine = false;
    std::string container;
    std::string path;  // the container's file

    // The exchange pair last generated through this handle. Its private half
    // exists only here and in its key handles, never in the container file;
    // it goes when the provider and every key made from it are gone.
    std::mutex pairMutex;
    UniqueEvpPkey generatedPair;  // guarded by pairMutex; NULL when none
    bool generatedExportable = false;
};

// A key: an RSA key (rsa set) or a symmetric key (secret and iv).
struct CryptKey {
    std::shared_ptr<CryptProvider> provider;
    ALG_ID algorithm = 0;
    bool exportable = false;
    UniqueEvpPkey rsa;
    bool rsaPrivate = false;
    SecretBytes secret;
    std::array<BYTE, 16> iv{};
    DWORD blockBytes = 0;  // symmetric block length
};

// A SHA-1 hash, finished once its value was read or a key was derived.
struct CryptHash {
    CryptHash();
    ~CryptHash();
    CryptHash(const CryptHash&) = delete;
    CryptHash& operator=(const CryptHash&) = delete;

    // Finishes the hash (once) and returns its value.
    bool Finish();

    std::shared_ptr<CryptProvider> provider;
    EVP_MD_CTX* context = nullptr;
    bool finished = false;
    std::array<BYTE, 20> value{};
};

// A fresh handle value, shared by all kinds.
ULONG_PTR NextHandle();

// Live handles of one kind. Handles are never reused within a process, and
// handles of different kinds never coincide, so a handle of the wrong kind
// is not found.
template <typename T>
class HandleTable {
  public:
    ULONG_PTR Add(std::shared_ptr<T> object) {
        std::lock_guard lock(mutex_);
        const ULONG_PTR handle = NextHandle();
        objects_.emplace(handle, std::move(object));
        return handle;
    }
    // NULL when `handle` is not live.
    std::shared_ptr<T> Find(ULONG_PTR handle) const {
        std::lock_guard lock(mutex_);
        const auto found = objects_.find(handle);
        return found == objects_.end() ? nullptr : found->second;
    }
    // Forgets the handle; false when it was not live.
    bool Remove(ULONG_PTR handle) {
        std::shared_ptr<T> object;
        std::lock_guard lock(mutex_);
        const auto found = objects_.find(handle);
        if (found == objects_.end()) return false;
        object = std::move(found->second);
        objects_.erase(found);
        return true;
    }

  private:
    mutable std::mutex mutex_;
    std::unordered_map<ULONG_PTR, std::shared_ptr<T>> objects_;
};

HandleTable<CryptProvider>& Providers();
HandleTable<CryptKey>& Keys();
HandleTable<CryptHash>& Hashes();

// Stores the public half of `pair` (an RSA pair) as the container's exchange
// key, replacing the stored one, and keeps the whole pair in `provider`'s
// memory. Does nothing for a verification context. False on failure.
bool StoreExchangePair(CryptProvider& provider, const CryptKey& pair);

// Loads the container's exchange key into `pair`: the pair generated through
// this provider handle, else the public half stored in the container file
// (without a private half). NTE_NO_KEY when there is none, with the error
// already set.
bool LoadExchangePair(const std::shared_ptr<CryptProvider>& provider, CryptKey& pair);

// The size rules shared by the export, parameter and encryption calls, for
// output of `size` bytes into `data` of `capacity` bytes. Returns true when
// the output fits. Otherwise *length = size and *result is the call's result:
// TRUE for a size query (data NULL), FALSE with ERROR_MORE_DATA for a short
// buffer.
bool FitsBuffer(const BYTE* data, DWORD capacity, DWORD size, DWORD* length, BOOL* result);

}  // namespace detail
