// Provider handles and the container store.
//
// Container file (one per container, named by the SHA-256 of the container
// name in hexadecimal, so that any name maps to a plain file name inside its
// folder): "WKC1", the name's length (DWORD) and bytes, flags (DWORD; bit 0:
// the exchange pair is exportable), the exchange pair's PUBLICKEYBLOB length
// (DWORD, 0 when there is none) and bytes. DWORDs are little-endian. No
// private key material is ever written: a generated pair's private half
// lives only in memory, with the provider handle it was generated through.
// (Files written before this held a PRIVATEKEYBLOB; only its public half is
// read.) Files
// are written whole to a temporary file, flushed and then renamed (or linked,
// when creating, so that an existing container is never overwritten).

#include <fcntl.h>
#include <openssl/rand.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "platform/Home.h"
#include "platform/Version.h"
#include "platform/crypt/CryptBlob.h"
#include "platform/crypt/CryptObjects.h"
#include "platform/system/FileDescriptor.h"
#include "platform/system/RegularFile.h"
#include "platform/testing/CryptTesting.h"

namespace detail {
namespace {

constexpr char kFileMagic[4] = {'W', 'K', 'C', '1'};
constexpr DWORD kExportableFlag = 0x1;
// Far above any container file: a 16384-bit key's blob is about 2 KiB (an
// older file's private blob about 9 KiB).
constexpr size_t kLargestFile = 64 * 1024;
constexpr DWORD kAcquireFlags = CRYPT_VERIFYCONTEXT | CRYPT_NEWKEYSET | CRYPT_DELETEKEYSET |
                                CRYPT_MACHINE_KEYSET | CRYPT_SILENT;

struct ContainerContents {
    std::string name;
    DWORD flags = 0;
    SecretBytes pairBlob;
};

std::string ContainerFileName(const std::string& name) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int size = 0;
    EVP_Digest(name.data(), name.size(), digest, &size, EVP_sha256(), nullptr);
    static constexpr char kHex[] = "0123456789abcdef";
    std::string file;
    for (unsigned int i = 0; i < size; ++i) {
        file += kHex[digest[i] >> 4];
        file += kHex[digest[i] & 0xF];
    }
    return file + ".key";
}

void AppendDword(SecretBytes& out, size_t& offset, DWORD value) {
    std::memcpy(out.data() + offset, &value, sizeof value);
    offset += sizeof value;
}

SecretBytes Serialize(const ContainerContents& contents) {
    SecretBytes out(sizeof kFileMagic + 3 * sizeof(DWORD) + contents.name.size() +
                    contents.pairBlob.size());
    size_t offset = 0;
    std::memcpy(out.data(), kFileMagic, sizeof kFileMagic);
    offset += sizeof kFileMagic;
    AppendDword(out, offset, static_cast<DWORD>(contents.name.size()));
    std::memcpy(out.data() + offset, contents.name.data(), contents.name.size());
    offset += contents.name.size();
    AppendDword(out, offset, contents.flags);
    AppendDword(out, offset, static_cast<DWORD>(contents.pairBlob.size()));
    if (contents.pairBlob.size() != 0) {
        std::memcpy(out.data() + offset, contents.pairBlob.data(), contents.pairBlob.size());
    }
    return out;
}

bool ReadDword(const SecretBytes& in, size_t& offset, DWORD* value) {
    if (in.size() - offset < sizeof *value) return false;
    std::memcpy(value, in.data() + offset, sizeof *value);
    offset += sizeof *value;
    return true;
}

bool Parse(const SecretBytes& in, ContainerContents& contents) {
    if (in.size() < sizeof kFileMagic || std::memcmp(in.data(), kFileMagic, sizeof kFileMagic)) {
        return false;
    }
    size_t offset = sizeof kFileMagic;
    DWORD nameLength = 0, blobLength = 0;
    if (!ReadDword(in, offset, &nameLength) || in.size() - offset < nameLength) return false;
    contents.name.assign(reinterpret_cast<const char*>(in.data() + offset), nameLength);
    offset += nameLength;
    if (!ReadDword(in, offset, &contents.flags) || !ReadDword(in, offset, &blobLength) ||
        in.size() - offset != blobLength) {
        return false;
    }
    contents.pairBlob = SecretBytes(in.data() + offset, in.data() + offset + blobLength);
    return true;
}

// Reads the container file of `name` at `path`; false when it is missing,
// unreadable, no regular file (a link is refused too), larger than any
// container file, malformed or belongs to another name.
bool ReadContainer(const std::string& path, const std::string& name, ContainerContents& contents) {
    FileBytes data;
    if (ReadRegularFile(path, kLargestFile, FinalLink::kRefuse, &data) != FileReadResult::kRead) {
        return false;
    }
    const SecretBytes exact(data.begin(), data.end());
    return Parse(exact, contents) && contents.name == name;
}

enum class WriteResult { kWritten, kExists, kFailed };

bool WriteAll(int fd, const SecretBytes& data) {
    size_t done = 0;
    while (done < data.size()) {
        const ssize_t wrote = ::write(fd, data.data() + done, data.size() - done);
        if (wrote < 0 && errno == EINTR) continue;
        if (wrote <= 0) return false;
        done += static_cast<size_t>(wrote);
    }
    return ::fsync(fd) == 0;
}

void SyncFolder(const std::string& folder) {
    const CFileDescriptor fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!fd) return;
    // A folder that cannot be flushed leaves the file written but its name
    // possibly not yet durable; nothing better can be done about it here.
    (void)::fsync(fd.Get());
}

// Writes `contents` to `path` in one step: with `exclusive`, only if no file
// is there yet.
WriteResult WriteContainer(const std::string& path, const ContainerContents& contents,
                           bool exclusive) {
    const std::string folder = path.substr(0, path.rfind('/'));
    std::string temporary = path + ".XXXXXX";
    CFileDescriptor fd(::mkstemp(temporary.data()));  // mode 0600
    if (!fd) return WriteResult::kFailed;
    // The temporary name goes unless a rename consumed it.
    auto removeTemporary = MakeScopeExit([&temporary] { ::unlink(temporary.c_str()); });
    const bool written = WriteAll(fd.Get(), Serialize(contents));
    fd.Reset();
    if (!written) return WriteResult::kFailed;
    if (!exclusive) {
        if (::rename(temporary.c_str(), path.c_str()) != 0) return WriteResult::kFailed;
        removeTemporary.Release();
    } else if (::link(temporary.c_str(), path.c_str()) != 0) {
        return errno == EEXIST ? WriteResult::kExists : WriteResult::kFailed;
    }
    SyncFolder(folder);
    return WriteResult::kWritten;
}

bool KnownProviderName(DWORD type, LPCSTR name, HRESULT* error) {
    const bool enhanced = std::strcmp(name, MS_ENHANCED_PROV_A) == 0;
    const bool aes = std::strcmp(name, MS_ENH_RSA_AES_PROV_A) == 0;
    if ((type == PROV_RSA_FULL && enhanced) || (type == PROV_RSA_AES && aes)) return true;
    *error = enhanced || aes ? NTE_PROV_TYPE_NO_MATCH : NTE_KEYSET_NOT_DEF;
    return false;
}

// The user's default container is named after the user.
bool DefaultContainerName(std::string& name) {
    char user[UNLEN + 1] = {};
    DWORD size = sizeof user;
    if (!GetUserNameA(user, &size)) return false;
    name = user;
    return true;
}

}  // namespace

std::string UserKeyFolder() { return HomePath("keys/user"); }

std::string MachineKeyFolder() { return HomePath("keys/machine"); }

bool StoreExchangePair(CryptProvider& provider, const CryptKey& pair) {
    if (provider.verifyContext) return true;
    ContainerContents contents;
    contents.name = provider.container;
    contents.flags = pair.exportable ? kExportableFlag : 0;
    if (!RsaKeyToBlob(pair.rsa.get(), PUBLICKEYBLOB, contents.pairBlob)) return false;
    if (WriteContainer(provider.path, contents, false) != WriteResult::kWritten) return false;
    if (EVP_PKEY_up_ref(pair.rsa.get()) != 1) return false;
    std::lock_guard lock(provider.pairMutex);
    provider.generatedPair.reset(pair.rsa.get());
    provider.generatedExportable = pair.exportable;
    return true;
}

bool LoadExchangePair(const std::shared_ptr<CryptProvider>& provider, CryptKey& pair) {
    pair.provider = provider;
    pair.algorithm = CALG_RSA_KEYX;
    {
        std::lock_guard lock(provider->pairMutex);
        if (provider->generatedPair && EVP_PKEY_up_ref(provider->generatedPair.get()) == 1) {
            pair.rsa.reset(provider->generatedPair.get());
            pair.rsaPrivate = true;
            pair.exportable = provider->generatedExportable;
            return true;
        }
    }
    ContainerContents contents;
    if (provider->verifyContext || !ReadContainer(provider->path, provider->container, contents) ||
        contents.pairBlob.size() == 0) {
        CryptFail(NTE_NO_KEY);
        return false;
    }
    bool isPrivate = false;
    HRESULT error = S_OK;
    UniqueEvpPkey stored = RsaKeyFromBlob(
        contents.pairBlob.data(), static_cast<DWORD>(contents.pairBlob.size()), &isPrivate, &error);
    // An older file's private blob: keep nothing of it but the public half.
    SecretBytes publicBlob;
    if (stored && isPrivate &&
        (!RsaKeyToBlob(stored.get(), PUBLICKEYBLOB, publicBlob) ||
         !(stored = RsaKeyFromBlob(publicBlob.data(), static_cast<DWORD>(publicBlob.size()),
                                   &isPrivate, &error)))) {
        stored.reset();
    }
    if (!stored || isPrivate) {
        CryptFail(NTE_BAD_KEYSET);
        return false;
    }
    pair.rsa = std::move(stored);
    pair.rsaPrivate = false;
    pair.exportable = (contents.flags & kExportableFlag) != 0;
    return true;
}

}  // namespace detail

using namespace detail;

extern "C" BOOL CryptAcquireContextA(HCRYPTPROV* provider, LPCSTR container, LPCSTR providerName,
                                     DWORD providerType, DWORD flags) {
    OpenSslErrorScope scope;
    if (provider == nullptr) return CryptFail(ERROR_INVALID_PARAMETER);
    if (providerType != PROV_RSA_FULL && providerType != PROV_RSA_AES) {
        return CryptFail(NTE_PROV_TYPE_NOT_DEF);
    }
    HRESULT error = S_OK;
    if (providerName != nullptr && !KnownProviderName(providerType, providerName, &error)) {
        return CryptFail(error);
    }
    if ((flags & ~kAcquireFlags) != 0 ||
        ((flags & CRYPT_NEWKEYSET) && (flags & CRYPT_DELETEKEYSET))) {
        return CryptFail(NTE_BAD_FLAGS);
    }
    const bool named = container != nullptr && *container != '\0';
    auto state = std::make_shared<CryptProvider>();
    state->type = providerType;
    state->machine = (flags & CRYPT_MACHINE_KEYSET) != 0;
    if ((flags & CRYPT_VERIFYCONTEXT) == CRYPT_VERIFYCONTEXT) {
        if (named || (flags & (CRYPT_NEWKEYSET | CRYPT_DELETEKEYSET))) {
            return CryptFail(NTE_BAD_FLAGS);
        }
        state->verifyContext = true;
        *provider = Providers().Add(std::move(state));
        return TRUE;
    }
    if ((flags & CRYPT_VERIFYCONTEXT) != 0) return CryptFail(NTE_BAD_FLAGS);

    std::string name;
    if (named) {
        name = container;
    } else if (!DefaultContainerName(name)) {
        return CryptFail(NTE_BAD_KEYSET);
    }
    if (name.size() > MAX_PATH) return CryptFail(NTE_BAD_KEYSET_PARAM);
    const std::string folder = state->machine ? MachineKeyFolder() : UserKeyFolder();
    // No home folder: no key store (and no container file name at the root).
    if (folder.empty()) {
        return CryptFail((flags & CRYPT_NEWKEYSET) ? NTE_FAIL : NTE_BAD_KEYSET);
    }
    state->container = name;
    state->path = folder + "/" + ContainerFileName(name);

    if (flags & CRYPT_DELETEKEYSET) {
        // Not read first: a damaged container must still be deletable, or it
        // could never be opened, re-created or removed again.
        if (::unlink(state->path.c_str()) != 0) {
            return CryptFail(errno == ENOENT ? NTE_BAD_KEYSET : NTE_FAIL);
        }
        *provider = 0;
        return TRUE;
    }
    if (flags & CRYPT_NEWKEYSET) {
        if (!EnsurePrivateDirectory(folder)) return CryptFail(NTE_FAIL);
        ContainerContents fresh;
        fresh.name = name;
        switch (WriteContainer(state->path, fresh, true)) {
            case WriteResult::kWritten:
                break;
            case WriteResult::kExists:
                return CryptFail(NTE_EXISTS);
            case WriteResult::kFailed:
                return CryptFail(NTE_FAIL);
        }
    } else {
        ContainerContents existing;
        if (!ReadContainer(state->path, name, existing)) return CryptFail(NTE_BAD_KEYSET);
    }
    *provider = Providers().Add(std::move(state));
    return TRUE;
}

extern "C" BOOL CryptReleaseContext(HCRYPTPROV provider, DWORD flags) {
    if (!Providers().Remove(provider)) return CryptFail(NTE_BAD_UID);
    if (flags != 0) return CryptFail(NTE_BAD_FLAGS);
    return TRUE;
}

extern "C" BOOL CryptGenRandom(HCRYPTPROV provider, DWORD length, BYTE* buffer) {
    OpenSslErrorScope scope;
    if (!Providers().Find(provider)) return CryptFail(NTE_BAD_UID);
    if (length == 0) return TRUE;
    if (buffer == nullptr) return CryptFail(ERROR_INVALID_PARAMETER);
    // RAND_bytes takes an int count: a DWORD length goes in pieces.
    constexpr DWORD kLargestPiece = 1u << 30;
    for (DWORD offset = 0; offset < length;) {
        const DWORD piece = std::min(kLargestPiece, length - offset);
        if (RAND_bytes(buffer + offset, static_cast<int>(piece)) != 1) return CryptFail(NTE_FAIL);
        offset += piece;
    }
    return TRUE;
}

extern "C" BOOL CryptGetUserKey(HCRYPTPROV provider, DWORD keySpec, HCRYPTKEY* key) {
    OpenSslErrorScope scope;
    const std::shared_ptr<CryptProvider> state = Providers().Find(provider);
    if (!state) return CryptFail(NTE_BAD_UID);
    if (key == nullptr) return CryptFail(ERROR_INVALID_PARAMETER);
    if (keySpec != AT_KEYEXCHANGE) return CryptFail(NTE_NO_KEY);
    auto pair = std::make_shared<CryptKey>();
    if (!LoadExchangePair(state, *pair)) return FALSE;
    *key = Keys().Add(std::move(pair));
    return TRUE;
}
