// Where the build put what a test loads or runs: every program and library
// of the build lands in one folder, and a test finds them beside its own
// executable (some tests run from a folder of their own, with the files
// their case needs copied or built there).
#pragma once

#include <string>

#include "platform/Loader.h"

namespace detail {

// The running executable's full path.
inline std::string ExecutablePath() {
    char path[4096];
    return std::string(path, GetModuleFileNameA(nullptr, path, sizeof(path)));
}

// The folder of the running executable, without a separator at its end.
inline std::string ExecutableFolder() {
    const std::string executable = ExecutablePath();
    return executable.substr(0, executable.find_last_of("/\\"));
}

// `name` in the folder of the running executable, joined with the
// executable's own separator: on Windows the path then reads as the system
// gives it back (GetModuleFileNameA), as the list of agents must name it.
inline std::string BuiltFile(const std::string& name) {
    const std::string executable = ExecutablePath();
    return executable.substr(0, executable.find_last_of("/\\") + 1) + name;
}

}  // namespace detail
