// The installation's root folder, which holds both registry hives, the key
// containers, the store's database, the event log and the template file.
//
// WENDARO_HOME names it; otherwise, on Linux, $XDG_DATA_HOME/wendaro,
// otherwise ~/.local/share/wendaro, and on Windows %LOCALAPPDATA%\Wendaro. With
// none of them set (or all empty) there is no home: HomeDirectory() and
// HomePath() give "", so that nothing is read or made anywhere else (a folder
// under the current one would be a different installation for every folder
// the program starts in); callers fail, and the command says why with
// kNoHomeMessage. The folder is created on demand, readable by its owner only
// (on Linux by its mode, on Windows by an access list that names the user
// alone and inherits nothing).
#pragma once

#include <string>

namespace detail {

// What to tell the user when there is no home folder.
#ifdef _WIN32
inline constexpr char kNoHomeMessage[] =
    "no home folder: give --home DIR, or set WENDARO_HOME or LOCALAPPDATA";
#else
inline constexpr char kNoHomeMessage[] =
    "no home folder: give --home DIR, or set WENDARO_HOME, XDG_DATA_HOME or HOME";
#endif

// The root folder's path, without a trailing slash; "" when there is none.
// Read afresh from the environment on every call.
std::string HomeDirectory();

// HomeDirectory() + "/" + relative ("\\" on Windows); "" when there is no
// home folder.
std::string HomePath(const std::string& relative);

// Creates `path` and every missing folder above it with mode 0700, or on
// Windows with the private access list (existing folders keep theirs).
// Returns false, with errno set, on failure.
bool EnsurePrivateDirectory(const std::string& path);

// Creates the file `path` with mode 0600 (Windows: the private access list)
// unless it exists (an existing file is left as it is). Creating it private from the start leaves
// no moment in which another user could open it. Returns false, with errno set, on failure.
bool EnsurePrivateFile(const std::string& path);

// Makes the existing file `path` readable and writable by its owner alone:
// mode 0600, or on Windows the private access list. Returns false, with
// errno set, on failure (a file that is not the user's own keeps its mode:
// only its owner may change it).
bool MakeFilePrivate(const std::string& path);

}  // namespace detail
