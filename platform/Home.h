// The installation's root folder, which holds both registry hives, the key
// containers, the store's database, the event log and the template file.
//
// WENDARO_HOME names it; otherwise $XDG_DATA_HOME/wendaro, otherwise
// ~/.local/share/wendaro. The folder is created on demand, readable by its
// owner only.
#pragma once

#include <string>

namespace detail {

// The root folder's path, without a trailing slash. Read afresh from the
// environment on every call.
std::string HomeDirectory();

// HomeDirectory() + "/" + relative.
std::string HomePath(const std::string& relative);

// Creates `path` and every missing folder above it with mode 0700 (existing
// folders keep their mode). Returns false, with errno set, on failure.
bool EnsurePrivateDirectory(const std::string& path);

// Creates the file `path` with mode 0600 unless it exists (an existing file
// is left as it is). Creating it private from the start leaves no moment in
// which another user could open it. Returns false, with errno set, on
// failure.
bool EnsurePrivateFile(const std::string& path);

}  // namespace detail
