// An executable run as a child process of the test: its standard output and
// error read by the test, and each descriptor of a chosen list (standard
// input, or 3 for --passphrase-fd 3) a pipe that the test feeds; standard
// input reads /dev/null when it is not in the list. Every pipe is closed on
// exec, so a second child started meanwhile holds none of the first's ends
// and each child sees the end of its input when its own test side closes.
//
// Header-only: the test executables that compile the runners' sources
// directly get it without another library.
#pragma once

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <string>
#include <utility>
#include <vector>

extern char** environ;

namespace child_process {

// Waits without a limit.
inline constexpr int kNoLimit = -1;

struct Finished {
    int code = -1;  // exit status, 128 + the signal that ended it, -1 when never started
    std::string out;
    std::string err;
};

// argv for exec: pointers into `arguments`, then NULL.
inline std::vector<char*> Argv(std::vector<std::string>& arguments) {
    std::vector<char*> argv;
    for (std::string& argument : arguments) argv.push_back(argument.data());
    argv.push_back(nullptr);
    return argv;
}

// The exit code of `pid`, or 128 + the signal that ended it.
inline int Wait(pid_t pid) {
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// Reads `fds` until each reports end of input, appending to `sinks`, and
// closes them. With a limit, when nothing comes for `silenceLimitMs` it fails
// the test, closes the rest unread and returns false.
inline bool Drain(std::vector<int> fds, std::vector<std::string*> sinks,
                  int silenceLimitMs = kNoLimit) {
    while (!fds.empty()) {
        std::vector<pollfd> polled;
        for (int fd : fds) polled.push_back({fd, POLLIN, 0});
        const int ready = ::poll(polled.data(), polled.size(), silenceLimitMs);
        if (ready < 0 && errno == EINTR) continue;
        if (ready <= 0) {
            ADD_FAILURE() << "the child wrote nothing for " << silenceLimitMs << " ms";
            for (int fd : fds) ::close(fd);
            return false;
        }
        for (size_t i = polled.size(); i-- > 0;) {
            if (polled[i].revents == 0) continue;
            char chunk[4096];
            const ssize_t got = ::read(fds[i], chunk, sizeof(chunk));
            if (got > 0) {
                sinks[i]->append(chunk, static_cast<size_t>(got));
            } else if (got == 0 || errno != EINTR) {
                ::close(fds[i]);
                fds.erase(fds.begin() + static_cast<long>(i));
                sinks.erase(sinks.begin() + static_cast<long>(i));
            }
        }
    }
    return true;
}

class CChildProcess {
  public:
    // Starts arguments[0] with `arguments`; each descriptor in `fedDescriptors`
    // reads a pipe that Feed writes. A failure to start fails the test and
    // leaves the object not started.
    CChildProcess(std::vector<std::string> arguments, std::vector<int> fedDescriptors) {
        int out[2], err[2];
        if (::pipe2(out, O_CLOEXEC) != 0) {
            ADD_FAILURE() << "pipe: " << std::strerror(errno);
            return;
        }
        out_ = out[0];
        if (::pipe2(err, O_CLOEXEC) != 0) {
            ADD_FAILURE() << "pipe: " << std::strerror(errno);
            ::close(out[1]);
            return;
        }
        err_ = err[0];
        std::vector<int> childEnds = {out[1], err[1]};
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        if (std::find(fedDescriptors.begin(), fedDescriptors.end(), 0) == fedDescriptors.end()) {
            posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
        }
        posix_spawn_file_actions_adddup2(&actions, out[1], 1);
        posix_spawn_file_actions_adddup2(&actions, err[1], 2);
        bool piped = true;
        for (int descriptor : fedDescriptors) {
            int fed[2];
            if (::pipe2(fed, O_CLOEXEC) != 0) {
                ADD_FAILURE() << "pipe: " << std::strerror(errno);
                piped = false;
                break;
            }
            posix_spawn_file_actions_adddup2(&actions, fed[0], descriptor);
            childEnds.push_back(fed[0]);
            fed_.emplace_back(descriptor, fed[1]);
        }
        std::vector<char*> argv = Argv(arguments);
        const int spawned =
            piped ? posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), environ) : 0;
        posix_spawn_file_actions_destroy(&actions);
        for (int fd : childEnds) ::close(fd);
        if (piped && spawned != 0) {
            ADD_FAILURE() << "cannot start " << argv[0] << ": " << std::strerror(spawned);
        }
        if (!piped || spawned != 0) pid_ = -1;
    }

    // Ends the child if it still runs.
    ~CChildProcess() {
        if (pid_ > 0) {
            ::kill(pid_, SIGKILL);
            (void)Wait(pid_);
        }
        CloseFed();
        for (int fd : {out_, err_}) {
            if (fd >= 0) ::close(fd);
        }
    }
    CChildProcess(const CChildProcess&) = delete;
    CChildProcess& operator=(const CChildProcess&) = delete;

    // Writes `text` to the pipe of the child's `descriptor` and closes it.
    // The text must fit the pipe (small inputs do): the child may read it
    // only later.
    void Feed(int descriptor, const std::string& text) {
        for (auto& [fedDescriptor, fd] : fed_) {
            if (fedDescriptor != descriptor || fd < 0) continue;
            if (!text.empty()) {
                EXPECT_EQ(ssize_t(text.size()), ::write(fd, text.data(), text.size()));
            }
            ::close(fd);
            fd = -1;
        }
    }

    // Reads standard output until `done` holds for what it has so far; false
    // when the output ends first or nothing comes for `silenceLimitMs`.
    bool ReadOutputUntil(const std::function<bool(const std::string&)>& done,
                         int silenceLimitMs = kNoLimit) {
        while (!done(finished_.out)) {
            if (out_ < 0) return false;
            pollfd polled{out_, POLLIN, 0};
            const int ready = ::poll(&polled, 1, silenceLimitMs);
            if (ready < 0 && errno == EINTR) continue;
            if (ready <= 0) return false;
            char chunk[4096];
            const ssize_t got = ::read(out_, chunk, sizeof chunk);
            if (got < 0 && errno == EINTR) continue;
            if (got <= 0) return false;
            finished_.out.append(chunk, static_cast<size_t>(got));
        }
        return true;
    }

    // Closes the pipes not fed yet, reads the rest of the output and waits
    // for the exit. A child silent for `silenceLimitMs` fails the test (see
    // Drain) and is killed.
    Finished Finish(int silenceLimitMs = kNoLimit) {
        CloseFed();
        if (pid_ <= 0) return finished_;
        const bool drained = Drain({out_, err_}, {&finished_.out, &finished_.err}, silenceLimitMs);
        out_ = err_ = -1;  // Drain closed them
        if (!drained) ::kill(pid_, SIGKILL);
        finished_.code = Wait(pid_);
        pid_ = -1;
        return finished_;
    }

  private:
    void CloseFed() {
        for (auto& [descriptor, fd] : fed_) {
            if (fd >= 0) ::close(fd);
            fd = -1;
        }
    }

    pid_t pid_ = -1;
    int out_ = -1;
    int err_ = -1;
    std::vector<std::pair<int, int>> fed_;  // the child's descriptor, the test's write end
    Finished finished_;
};

// The bytes of the file at `path` (none when it cannot be read).
inline std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// `bytes` as the whole file at `path`, then its mode set to `mode`.
inline void WriteFile(const std::string& path, const std::string& bytes,
                      std::filesystem::perms mode) {
    std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
    std::filesystem::permissions(path, mode);
}

// Every file below `folder` with its bytes ("<dir>" for a folder), to show
// what a run changed.
inline std::map<std::string, std::string> FilesBelow(const std::string& folder) {
    std::map<std::string, std::string> files;
    std::error_code error;
    if (!std::filesystem::exists(folder, error)) return files;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(folder)) {
        files[entry.path().string()] =
            entry.is_regular_file() ? ReadFile(entry.path().string()) : "<dir>";
    }
    return files;
}

}  // namespace child_process
