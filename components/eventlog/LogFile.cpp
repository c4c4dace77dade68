#include "components/eventlog/LogFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>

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
    if (configured.front() != '/') return detail::HomePath(configured);
    return configured;
}

bool AppendLine(const std::string& path, const std::string& line) {
    namespace fs = std::filesystem;
    const fs::path parent = fs::path(path).parent_path();
    if (!parent.empty() && !detail::EnsurePrivateDirectory(parent.string())) return false;

    // Created private, never opened through a link (one in its place could
    // lead every event to another file of the user's), without blocking (a
    // FIFO without a reader fails at once), and refused unless it is a
    // regular file.
    const int fd = ::open(
        path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0600);
    if (fd < 0) return false;
    struct stat status {};
    bool ok = ::fstat(fd, &status) == 0 && S_ISREG(status.st_mode);
    // The configured folder may be one that others can read. A file that is
    // not the user's own keeps its mode: only its owner may change it.
    if (ok) (void)::fchmod(fd, S_IRUSR | S_IWUSR);
    // One write for the whole line, so that the file system neither splits
    // it nor mixes it with the writes of other threads or processes.
    for (size_t done = 0; ok && done < line.size();) {
        const ssize_t written = ::write(fd, line.data() + done, line.size() - done);
        if (written < 0 && errno == EINTR) continue;
        ok = written > 0;
        if (ok) done += static_cast<size_t>(written);
    }
    return ::close(fd) == 0 && ok;
}

}  // namespace eventlog
