// The POSIX side of System.h.
#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>

#include "cli/System.h"

// POSIX leaves this declaration to the program. RunProgram passes it on, so values stored by
// SetEnvironment reach the started program.
extern char** environ;

namespace cli {

namespace {

// Writes all `size` bytes to `fd`.
bool WriteAll(int fd, const void* bytes, std::size_t size) {
    const char* at = static_cast<const char*>(bytes);
    // One write may take only part of the bytes: 10 bytes taken as 6 and then 4 need two rounds. A
    // write interrupted by a signal is retried; a count of 0 is a failure, so the loop cannot
    // spin.
    for (std::size_t done = 0; done < size;) {
        const ssize_t count = ::write(fd, at + done, size - done);
        if (count < 0 && errno == EINTR) continue;
        if (count <= 0) return false;
        done += static_cast<std::size_t>(count);
    }
    return true;
}

std::string Failure(const std::string& what, const std::string& path) {
    return "cannot " + what + " " + path + ": " + std::strerror(errno);
}

}  // namespace

const char kPrivateFileNote[] = "mode 0600";

bool WriteNewPrivateFile(const std::string& path, const void* bytes, std::size_t size,
                         std::string* message) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
    bool written = fd >= 0 && WriteAll(fd, bytes, size);
    // Closed after a failed write too; an error that only close reports still counts as a failure.
    if (fd >= 0 && ::close(fd) != 0) written = false;
    if (!written) *message = Failure("write", path);
    return written;
}

bool ReplacePrivateFile(const std::string& path, const std::string& text, std::string* message) {
    const std::string temporary = path + ".tmp";
    const int fd =
        ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
    // The mode given to open applies only to a file it creates. A leftover temporary file with
    // mode 0644 would keep it, so fchmod comes before the first byte of text.
    bool written = fd >= 0 && ::fchmod(fd, 0600) == 0 && WriteAll(fd, text.data(), text.size());
    // Flushed before the rename: otherwise a system crash could leave `path` naming an incomplete
    // file.
    written = written && ::fsync(fd) == 0;
    if (fd >= 0 && ::close(fd) != 0) written = false;
    written = written && ::rename(temporary.c_str(), path.c_str()) == 0;
    if (!written) {
        *message = Failure("write", path);
        ::unlink(temporary.c_str());
    }
    return written;
}

bool MakeTemporaryFolder(const char* prefix, std::string* path, std::string* message) {
    std::error_code error;
    // mkdtemp replaces the six X's in place, hence a writable string, and makes the folder with
    // mode 0700.
    std::string pattern =
        (std::filesystem::temp_directory_path(error) / (std::string(prefix) + "XXXXXX")).string();
    if (error || ::mkdtemp(pattern.data()) == nullptr) {
        *message = Failure("make", pattern);
        return false;
    }
    *path = pattern;
    return true;
}

void SetEnvironment(const char* name, const std::string& value) {
    ::setenv(name, value.c_str(), 1);
}

bool RunProgram(const std::vector<std::string>& line, int* code, std::string* message) {
    std::vector<std::string> arguments = line;
    std::vector<char*> argv;
    for (std::string& argument : arguments) argv.push_back(argument.data());
    argv.push_back(nullptr);
    pid_t pid = 0;
    // posix_spawn returns its error number instead of setting errno, so Failure does not fit here.
    // It does not search PATH for argv[0].
    const int spawned = posix_spawn(&pid, argv[0], nullptr, nullptr, argv.data(), environ);
    if (spawned != 0) {
        *message = "cannot start " + line[0] + ": " + std::strerror(spawned);
        return false;
    }
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    // WEXITSTATUS has a meaning only after a normal exit.
    if (!WIFEXITED(status)) {
        *message = "the step ended by signal " + std::to_string(WTERMSIG(status));
        return false;
    }
    *code = WEXITSTATUS(status);
    return true;
}

}  // namespace cli
