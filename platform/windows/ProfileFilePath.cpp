#include <string>

#include "platform/Profile.h"
#include "platform/Types.h"

// A name without a folder is looked for where the platform's own profile
// reader looks for it: in the Windows folder.
std::string detail::ProfileFilePath(const char* fileName) {
    const std::string name = fileName == nullptr ? std::string() : std::string(fileName);
    if (name.empty() || name.find_first_of("/\\") != std::string::npos) return name;
    char folder[MAX_PATH];
    const UINT length = GetWindowsDirectoryA(folder, MAX_PATH);
    if (length == 0 || length >= MAX_PATH) return name;
    return std::string(folder, length) + "\\" + name;
}
