// Reading a whole file that a user's setup names (a registry hive, a profile
// file, a key container) without letting what sits at that name stall or
// exhaust the reader.
//
// Only a regular file is read. Anything else (a folder, FIFO, character or
// block device, socket) is refused before a byte is read: the name is looked
// at first, so that no device is even opened; the file is then opened without
// blocking, so that a FIFO put there meanwhile cannot hold up the open, and
// fstat on the open descriptor decides. A regular file larger than the
// caller's limit is refused unread too (a sparse file costs nothing to make
// that large), and one that grows past the limit while it is read is refused
// once it does. Links are followed unless the caller refuses them; the checks
// apply to what a link leads to.
//
// The platform's readers of such files and the support library's INI parser
// all read through ReadRegularFile, each with a limit of its own far above
// any real file of its kind.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "platform/WipingAllocator.h"

struct stat;

namespace detail {

// A file's bytes; wiped when released, since a key container may hold key
// material.
using FileBytes = std::vector<char, CWipingAllocator<char>>;

inline std::string_view AsText(const FileBytes& bytes) {
    return std::string_view(bytes.data(), bytes.size());
}

enum class FileReadResult {
    kRead,        // *bytes holds the whole file
    kOpenFailed,  // open or stat failed; errno says why (ENOENT: no such file)
    kNotRegular,  // a folder, FIFO, device or socket, or a link where links are
                  // refused: nothing was read
    kTooLarge,    // larger than the limit: nothing was kept
    kReadFailed,  // a read failed; errno says why
};

enum class FinalLink { kFollow, kRefuse };

// Reads the whole regular file `path`, at most `limit` bytes, into *bytes.
// On any result but kRead, *bytes is empty. `info` (may be NULL) receives
// what fstat said of the open file, for every result after the open.
FileReadResult ReadRegularFile(const std::string& path, std::size_t limit, FinalLink link,
                               FileBytes* bytes, struct stat* info = nullptr);

// Appends `bytes` to the file `path` in one write, which the file system
// neither splits nor mixes with the writes of other threads or processes;
// every write lands at the file's current end. A missing file is created
// private to the user (mode 0600; on Windows the private access list of
// Home.h); on Linux an existing file of the user's is set to mode 0600 again
// (a stranger's keeps its mode: only its owner may change it). The file is
// never opened through a link and must be a regular file: a FIFO, a device
// or a folder in its place is refused, without waiting. True when the bytes
// have reached the file system; false, with errno set, when any step failed.
bool AppendToRegularFile(const std::string& path, std::string_view bytes);

}  // namespace detail
