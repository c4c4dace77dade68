// How the agent and the wendaro command look at a file before they read it,
// or before they let a component read it: the files of the home (the
// registry hives, the store's database, the application template file, the
// key folders), the event log, and the secret files (passphrase, password
// and import files).
//
// A file is opened without following a symbolic link and without blocking,
// and what was opened is examined (fstat), so that what passes is what a
// read gets: a link is refused (it could lead a read, or a later write,
// anywhere), as is anything but a regular file (a FIFO would hold its reader
// for good, a device would never end) or a folder where one is expected.
// Unless a rule says otherwise the file must belong to the effective user
// and be writable by nobody else: a home that another user can write is
// that user's to command (a hive names the libraries a pass loads, the
// template file decides what a pass accepts). A secret file must also be
// readable by nobody else.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/UniqueHandle.h"

namespace agent {

// The owner of a file descriptor; -1 is empty.
int CloseDescriptor(int fd);
using CDescriptor = CUniqueHandle<int, CloseDescriptor, CEmptyIs<int, -1>>;

// The largest registry hive or application template file that is read. Far
// above any real one: a template file of 40,000 applications is some 4 MiB,
// a hive of 40,000 values less.
inline constexpr std::uint64_t kLargestHomeFile = std::uint64_t{64} << 20;

enum class FileKind { kFile, kFolder };

// What a file must be.
struct FileRule {
    FileKind kind = FileKind::kFile;
    // It must belong to the effective user, and neither its group nor others
    // may write it.
    bool ownerOnly = true;
    // Neither its group nor others may read it either.
    bool secret = false;
    // The largest size of a file that is accepted; 0 for any.
    std::uint64_t largest = 0;
    // The path may be a symbolic link, to something that passes (the home
    // folder given as a link to where it lives).
    bool followLink = false;
};

// The rules in use: a file of the home (at most kLargestHomeFile bytes when
// `limited`), a folder of the home, the home folder itself, a secret file,
// and the event log (any owner: it is only read and appended to).
FileRule HomeFileRule(bool limited);
FileRule HomeFolderRule();
FileRule HomeRootRule();
FileRule SecretFileRule();
FileRule EventLogRule();

enum class FileCheck {
    kOk,
    kMissing,     // nothing at the path (or a folder on the way is missing)
    kUnsafe,      // a link, another user's, or writable (readable) by others
    kRefused,     // not the kind of file expected, or too large
    kUnreadable,  // it could not be opened or examined for another reason
};

// Opens `path` as `rule` says and checks it. A file is opened for reading
// (O_NONBLOCK, O_NOCTTY); a folder only as a place (O_PATH), which needs no
// permission to read it. With kOk and `opened` not NULL, *opened holds the
// descriptor; *size (when not NULL) the file's size. Anything else leaves
// *opened empty and one line in *message: the path and what is wrong.
//
// On Windows (FileChecksWindows.cpp) the file is opened with CreateFileA
// (a reparse point, Windows' link, as itself), only a disk file counts as a
// regular one, and its owner and access list decide: it must be owned by
// the user (or by the owner the user's new files get, the Administrators
// group for an elevated user), and its list may let nobody but the user,
// that owner, the system account and the Administrators write it (nor, for
// a secret file, read it). The descriptor is a C runtime one.
FileCheck OpenChecked(const std::string& path, const FileRule& rule, CDescriptor* opened,
                      std::string* message, std::uint64_t* size = nullptr);

// Reads up to `size` bytes at `offset` of the file that OpenChecked opened:
// the count read, 0 at the end, -1 on an error (errno says which).
long long ReadAt(const CDescriptor& file, std::uint64_t offset, char* buffer, std::size_t size);

// A size as the checks' messages give it: whole MiB, else bytes.
std::string FileSizeText(std::uint64_t bytes);

}  // namespace agent
