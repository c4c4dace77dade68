// The Windows side of FileChecks.h: the file opened with CreateFileA, its
// kind and size taken from the handle, its owner and access list from the
// handle's security descriptor.
#include <aclapi.h>
#include <fcntl.h>
#include <io.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <utility>
#include <vector>

#include "agent/FileChecks.h"
#include "platform/Types.h"
#include "platform/UniqueHandle.h"

namespace agent {

namespace {

constexpr char kLink[] = "a link (reparse point), which is not followed";

// The security identifiers whose access does not make a file unsafe: the
// user, the owner the user's new files get, the system account and the
// Administrators, who may take any file anyway.
class CTrusted {
  public:
    // Each early return leaves valid_ false, so a partly filled object never counts as usable.
    CTrusted() {
        CHandle token;
        if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, token.Put())) return;
        user_ = Query(token.Get(), TokenUser);
        owner_ = Query(token.Get(), TokenOwner);
        DWORD size = sizeof(system_);
        if (!CreateWellKnownSid(WinLocalSystemSid, nullptr, system_, &size)) return;
        // The size is both input and output: the first call overwrote it with the length of the
        // SID it wrote, so the full capacity is set again.
        size = sizeof(administrators_);
        if (!CreateWellKnownSid(WinBuiltinAdministratorsSid, nullptr, administrators_, &size)) {
            return;
        }
        valid_ = !user_.empty() && !owner_.empty();
    }

    bool Valid() const { return valid_; }
    // Needs Valid() to be true: User() and Owner() read through the buffers, which are empty when
    // a query failed.
    bool MayOwn(PSID sid) const { return EqualSid(sid, User()) || EqualSid(sid, Owner()); }
    bool Trusted(PSID sid) const {
        return MayOwn(sid) || EqualSid(sid, const_cast<BYTE*>(system_)) ||
               EqualSid(sid, const_cast<BYTE*>(administrators_));
    }

  private:
    // The first call has no buffer and only reports the size needed; the second fills a buffer of
    // that size. The structure returned holds a pointer to a SID further on in the same buffer, so
    // the vector may be moved but not copied: a copy would still point into the original.
    static std::vector<BYTE> Query(HANDLE token, TOKEN_INFORMATION_CLASS what) {
        DWORD size = 0;
        (void)GetTokenInformation(token, what, nullptr, 0, &size);
        std::vector<BYTE> buffer(size);
        if (size == 0 || !GetTokenInformation(token, what, buffer.data(), size, &size)) return {};
        return buffer;
    }
    PSID User() const { return reinterpret_cast<const TOKEN_USER*>(user_.data())->User.Sid; }
    PSID Owner() const { return reinterpret_cast<const TOKEN_OWNER*>(owner_.data())->Owner; }

    std::vector<BYTE> user_;
    std::vector<BYTE> owner_;
    BYTE system_[SECURITY_MAX_SID_SIZE] = {};
    BYTE administrators_[SECURITY_MAX_SID_SIZE] = {};
    bool valid_ = false;
};

// WRITE_DAC and WRITE_OWNER count as writing because their holder can grant itself the rest. On a
// folder the data bits mean adding files and subfolders, and FILE_DELETE_CHILD removing entries.
// The generic bits are listed because an entry may carry them as they are.
constexpr ACCESS_MASK kWriteAccess = FILE_WRITE_DATA | FILE_APPEND_DATA | FILE_DELETE_CHILD |
                                     WRITE_DAC | WRITE_OWNER | GENERIC_WRITE | GENERIC_ALL;
constexpr ACCESS_MASK kReadAccess = FILE_READ_DATA | GENERIC_READ | GENERIC_ALL;

// The system's text of `error`, without its line end.
std::string ErrorText(DWORD error) {
    char text[256] = {};
    // No arguments are passed for placeholders such as %1, so inserts must be ignored. On failure
    // the length is 0 and the text stays empty, which selects the plain number below.
    const DWORD length = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                                        nullptr, error, 0, text, sizeof text, nullptr);
    std::string shown(text, length);
    while (!shown.empty() &&
           (shown.back() == '\n' || shown.back() == '\r' || shown.back() == ' ')) {
        shown.pop_back();
    }
    return shown.empty() ? "error " + std::to_string(error) : shown;
}

// Whether `path` names a device of the system ("NUL", "COM1", "\\.\pipe\x"),
// which is refused before it is opened (opening some has effects of its own).
bool NamesDevice(const std::string& path) {
    char full[MAX_PATH * 2];
    // The full path shows what a short name stands for: "NUL" becomes "\\.\NUL", which begins with
    // the four characters compared below. A length of 0 is a failure, and one not below the
    // buffer's size means the path did not fit; in both cases the buffer is not compared.
    const DWORD length = GetFullPathNameA(path.c_str(), sizeof(full), full, nullptr);
    return length > 0 && length < sizeof(full) && std::strncmp(full, "\\\\.\\", 4) == 0;
}

// What is wrong with the owner and access list of the open `file` (kOk when
// nothing), and how.
FileCheck AccessBreach(HANDLE file, const FileRule& rule, std::string* how) {
    // The event log's rule asks for neither, so its owner and list are not even read.
    if (!rule.ownerOnly && !rule.secret) return FileCheck::kOk;
    const CTrusted trusted;
    PSID owner = nullptr;
    PACL list = nullptr;
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    // owner and list point into descriptor, which must therefore stay allocated until the last use
    // of either and is then freed with LocalFree.
    const DWORD error = GetSecurityInfo(file, SE_FILE_OBJECT,
                                        OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION,
                                        &owner, nullptr, &list, nullptr, &descriptor);
    if (error != ERROR_SUCCESS || !trusted.Valid()) {
        *how = "its owner and access list cannot be read: " + ErrorText(error);
        if (descriptor != nullptr) LocalFree(descriptor);
        return FileCheck::kUnreadable;
    }
    FileCheck result = FileCheck::kOk;
    if (rule.ownerOnly && (owner == nullptr || !trusted.MayOwn(owner))) {
        *how = "belongs to another user, not to this one";
        result = FileCheck::kUnsafe;
    } else if (list == nullptr) {
        *how = "has no access list: everyone may read and write it";
        result = FileCheck::kUnsafe;
    } else {
        // An entry that lets Everyone read passes for an ordinary file, but for a secret one
        // FILE_READ_DATA is in the mask and the file is refused.
        const ACCESS_MASK refused = kWriteAccess | (rule.secret ? kReadAccess : 0);
        for (DWORD i = 0; i < list->AceCount; ++i) {
            void* entry = nullptr;
            if (!GetAce(list, i, &entry)) continue;
            if (static_cast<const ACE_HEADER*>(entry)->AceType != ACCESS_ALLOWED_ACE_TYPE) continue;
            const auto* allowed = static_cast<ACCESS_ALLOWED_ACE*>(entry);
            // SidStart is only the first word of the SID, which has a variable length and runs on
            // past the end of the structure, so its address is what is passed on.
            const PSID sid = const_cast<DWORD*>(&allowed->SidStart);
            if ((allowed->Mask & refused) != 0 && !trusted.Trusted(sid)) {
                *how = rule.secret ? "others may read or write it; make it private to you (icacls "
                                     "FILE /inheritance:r /grant:r %USERNAME%:F)"
                                   : "others may write it; take their write access away";
                result = FileCheck::kUnsafe;
                break;
            }
        }
    }
    LocalFree(descriptor);
    return result;
}

}  // namespace

int CloseDescriptor(int fd) { return ::_close(fd); }

long long ReadAt(const CDescriptor& file, std::uint64_t offset, char* buffer, std::size_t size) {
    // Seeking and reading are two steps on one shared position, so calls on the same descriptor
    // must not overlap.
    if (::_lseeki64(file.Get(), static_cast<long long>(offset), SEEK_SET) < 0) return -1;
    // _read takes an unsigned count and rejects one above INT_MAX, so a request is cut to 1 GiB;
    // the caller sees the smaller count and can read on from there.
    return ::_read(file.Get(), buffer,
                   static_cast<unsigned>(std::min<std::size_t>(size, 1u << 30)));
}

FileCheck OpenChecked(const std::string& path, const FileRule& rule, CDescriptor* opened,
                      std::string* message, std::uint64_t* size) {
    if (opened != nullptr) opened->Reset();
    if (NamesDevice(path)) {
        *message =
            path + ": " + (rule.kind == FileKind::kFolder ? "not a folder" : "not a regular file");
        return FileCheck::kRefused;
    }
    // Folders open only with backup semantics; a reparse point is opened as
    // itself unless links are followed.
    const DWORD flags =
        FILE_FLAG_BACKUP_SEMANTICS | (rule.followLink ? 0 : FILE_FLAG_OPEN_REPARSE_POINT);
    // READ_CONTROL is what lets AccessBreach read the owner and list from this handle. A folder is
    // opened without the right to read its contents.
    const DWORD access =
        READ_CONTROL | FILE_READ_ATTRIBUTES | (rule.kind == FileKind::kFile ? GENERIC_READ : 0);
    // All three kinds of sharing are granted so that others can go on writing, renaming or
    // deleting the file meanwhile; without FILE_SHARE_WRITE the open would fail while a writer has
    // the file open.
    CHandle file(CreateFileA(path.c_str(), access,
                             FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                             OPEN_EXISTING, flags, nullptr));
    if (!file) {
        const DWORD error = GetLastError();
        *message = path + ": " + ErrorText(error);
        return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND
                   ? FileCheck::kMissing
                   : FileCheck::kUnreadable;
    }
    BY_HANDLE_FILE_INFORMATION information{};
    if (!GetFileInformationByHandle(file.Get(), &information)) {
        *message = path + ": " + ErrorText(GetLastError());
        return FileCheck::kUnreadable;
    }
    const bool isFolder = (information.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
    if (!rule.followLink && (information.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
        *message = path + ": " + kLink;
        return FileCheck::kUnsafe;
    }
    // Backup semantics let a folder open under a file's rule as well, so isFolder is tested for
    // both kinds.
    if (rule.kind == FileKind::kFolder ? !isFolder
                                       : isFolder || GetFileType(file.Get()) != FILE_TYPE_DISK) {
        *message =
            path + ": " + (rule.kind == FileKind::kFolder ? "not a folder" : "not a regular file");
        return FileCheck::kRefused;
    }
    std::string how;
    if (const FileCheck breach = AccessBreach(file.Get(), rule, &how); breach != FileCheck::kOk) {
        *message = path + ": " + how;
        return breach;
    }
    // The high half is widened before the shift, since shifting a 32-bit value by 32 is undefined.
    // High 1 and low 0 give 4294967296 bytes.
    const std::uint64_t bytes =
        (std::uint64_t{information.nFileSizeHigh} << 32) | information.nFileSizeLow;
    if (rule.kind == FileKind::kFile && rule.largest != 0 && bytes > rule.largest) {
        *message = path + ": larger than " + FileSizeText(rule.largest);
        return FileCheck::kRefused;
    }
    if (size != nullptr) *size = bytes;
    if (opened != nullptr) {
        // The C runtime's descriptor owns the handle from here on.
        const int fd =
            ::_open_osfhandle(reinterpret_cast<intptr_t>(file.Get()), _O_RDONLY | _O_BINARY);
        // Here the handle still belongs to file, which closes it on return. It is released only
        // once the descriptor exists, since two owners would close it twice.
        if (fd < 0) {
            *message = path + ": cannot be read";
            return FileCheck::kUnreadable;
        }
        (void)file.Release();
        opened->Reset(fd);
    }
    return FileCheck::kOk;
}

}  // namespace agent
