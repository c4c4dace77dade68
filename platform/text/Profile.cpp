#include "platform/Profile.h"

#include <cstring>
#include <string>
#include <string_view>

#include "platform/Home.h"
#include "platform/text/ProfileFile.h"

namespace {

// Every listed section name, each followed by a NUL, in file order.
std::string ListSectionNames(std::string_view content) {
    std::string list;
    detail::CProfileLines lines(content);
    std::string name;
    for (std::string_view line; lines.Next(&line);) {
        if (detail::ProfileSectionName(line, &name) && !name.empty()) {
            list += name;
            list += '\0';
        }
    }
    return list;
}

}  // namespace

std::string detail::ProfileFilePath(const char* fileName) {
    const std::string name = fileName == nullptr ? std::string() : std::string(fileName);
    if (name.empty() || name.find_first_of("/\\") != std::string::npos) return name;
    return HomePath(name);
}

extern "C" DWORD GetPrivateProfileSectionNamesA(LPSTR buffer, DWORD size, LPCSTR fileName) {
    if (buffer == nullptr || size == 0) return 0;
    buffer[0] = '\0';
    detail::FileBytes content;
    if (const DWORD error = detail::ReadProfileFile(fileName, &content); error != ERROR_SUCCESS) {
        SetLastError(error);
        return 0;
    }
    const std::string list = ListSectionNames(detail::AsText(content));
    if (size == 1) return 0;
    // The list with its final NUL needs list.size() + 1 bytes; as on the
    // platform, it is reported cut unless one byte more is free.
    if (list.size() + 2 >= size) {
        const DWORD kept = size - 2;
        std::memcpy(buffer, list.data(), kept);
        buffer[kept] = '\0';
        buffer[kept + 1] = '\0';
        return kept;
    }
    std::memcpy(buffer, list.data(), list.size());
    buffer[list.size()] = '\0';
    return static_cast<DWORD>(list.size());
}
