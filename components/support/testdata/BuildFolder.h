// For tests that load what the build made: every program and library of the
// build lands in one folder, the running test's own.
#pragma once

#include <string>

#include "platform/Loader.h"

namespace support_testing {

// The folder of the running executable.
inline std::string ExecutableFolder() {
    char path[4096];
    const std::string executable(path, GetModuleFileNameA(nullptr, path, sizeof(path)));
    return executable.substr(0, executable.find_last_of("/\\"));
}

// A file that the build put beside the executable.
inline std::string BuiltFile(const std::string& name) { return ExecutableFolder() + "/" + name; }

}  // namespace support_testing
