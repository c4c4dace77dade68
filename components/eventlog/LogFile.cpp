#include "components/eventlog/LogFile.h"

#include <cstdio>
#include <filesystem>
#include <vector>

#include "platform/Home.h"
#include "platform/Registry.h"
#include "platform/UniqueHandle.h"

namespace eventlog {

std::string LogFilePath() {
    std::string configured;
    detail::CRegistryKey key;
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, kEventManagerKey, 0, KEY_READ, key.Put()) ==
        static_cast<LSTATUS>(ERROR_SUCCESS)) {
        detail::ReadRegistryText(key.Get(), kLogFileValue, &configured);
    }
    if (configured.empty()) return detail::HomePath(kDefaultLogFile);
    // A path with a root ("/x"; on Windows also "C:\x", "\\server\share\x"
    // and "\x") is the file itself.
    if (!std::filesystem::path(configured).has_root_path()) return detail::HomePath(configured);
    return configured;
}

bool AppendLine(const std::string& path, const std::string& line) {
    namespace fs = std::filesystem;
    const fs::path parent = fs::path(path).parent_path();
    if (!parent.empty() && !detail::EnsurePrivateDirectory(parent.string())) return false;

    // Made private before it is opened: the configured folder may be one that
    // others can read.
    if (!detail::EnsurePrivateFile(path)) return false;
    // Binary, so that a line ends in its own LF on every platform (a text
    // stream on Windows would write CR LF).
    std::FILE* file = std::fopen(path.c_str(), "ab");
    if (file == nullptr) return false;
    std::error_code ignored;
    fs::permissions(path, fs::perms::owner_read | fs::perms::owner_write, fs::perm_options::replace,
                    ignored);
    // A buffer that holds the whole line makes the stream hand it to the
    // file system in a single write when it is flushed.
    std::vector<char> buffer(line.size() + 1);
    bool ok = std::setvbuf(file, buffer.data(), _IOFBF, buffer.size()) == 0;
    ok = ok && std::fwrite(line.data(), 1, line.size(), file) == line.size();
    ok = std::fflush(file) == 0 && ok;
    ok = std::fclose(file) == 0 && ok;
    return ok;
}

}  // namespace eventlog
