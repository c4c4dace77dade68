#include "tests/agent/WendaroProcess.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "platform/Loader.h"

extern char** environ;

namespace testing_agent {

std::string BesideTest(const char* name) {
    char path[4096];
    const std::string executable(path, GetModuleFileNameA(nullptr, path, sizeof(path)));
    return executable.substr(0, executable.rfind('/') + 1) + name;
}

CWendaroProcess::CWendaroProcess(std::vector<std::string> arguments, bool passphrasePipe) {
    arguments.insert(arguments.begin(), BesideTest("wendaro"));
    int out[2], err[2], pass[2] = {-1, -1};
    if (::pipe(out) != 0 || ::pipe(err) != 0 || (passphrasePipe && ::pipe(pass) != 0)) {
        ADD_FAILURE() << "pipe: " << std::strerror(errno);
        return;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_adddup2(&actions, err[1], 2);
    if (passphrasePipe) posix_spawn_file_actions_adddup2(&actions, pass[0], 3);
    for (int fd : {out[0], out[1], err[0], err[1], pass[0], pass[1]}) {
        if (fd > 3) posix_spawn_file_actions_addclose(&actions, fd);
    }
    std::vector<char*> argv;
    for (std::string& argument : arguments) argv.push_back(argument.data());
    argv.push_back(nullptr);
    const int spawned = posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    for (int fd : {out[1], err[1], pass[0]}) {
        if (fd >= 0) ::close(fd);
    }
    out_ = out[0];
    err_ = err[0];
    passphrase_ = pass[1];
    if (spawned != 0) {
        ADD_FAILURE() << "cannot start wendaro: " << std::strerror(spawned);
        pid_ = -1;
    }
}

CWendaroProcess::~CWendaroProcess() {
    if (pid_ > 0) (void)Wait();
}

bool CWendaroProcess::WaitForLine(const std::string& prefix) {
    for (;;) {
        for (size_t start = 0, end; (end = outSoFar_.find('\n', start)) != std::string::npos;
             start = end + 1) {
            if (outSoFar_.compare(start, prefix.size(), prefix) == 0) return true;
        }
        char chunk[4096];
        const ssize_t got = ::read(out_, chunk, sizeof(chunk));
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) return false;
        outSoFar_.append(chunk, static_cast<size_t>(got));
    }
}

void CWendaroProcess::Write(const std::string& text) {
    if (passphrase_ < 0) return;
    EXPECT_EQ(ssize_t(text.size()), ::write(passphrase_, text.data(), text.size()));
    ::close(passphrase_);
    passphrase_ = -1;
}

Finished CWendaroProcess::Wait() {
    Finished finished;
    if (passphrase_ >= 0) ::close(passphrase_);
    passphrase_ = -1;
    finished.out = outSoFar_;
    std::vector<int> fds = {out_, err_};
    std::vector<std::string*> sinks = {&finished.out, &finished.err};
    while (!fds.empty()) {
        std::vector<pollfd> polled;
        for (int fd : fds) polled.push_back({fd, POLLIN, 0});
        if (::poll(polled.data(), polled.size(), -1) < 0 && errno == EINTR) continue;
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
    int status = 0;
    while (pid_ > 0 && ::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
    pid_ = -1;
    finished.code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return finished;
}

Finished RunWendaro(std::vector<std::string> arguments) {
    CWendaroProcess process(std::move(arguments), false);
    return process.Wait();
}

std::map<std::string, std::string> FilesBelow(const std::string& folder) {
    std::map<std::string, std::string> files;
    std::error_code error;
    if (!std::filesystem::exists(folder, error)) return files;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(folder)) {
        std::ifstream in(entry.path(), std::ios::binary);
        files[entry.path().string()] =
            entry.is_regular_file()
                ? std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>())
                : "<dir>";
    }
    return files;
}

}  // namespace testing_agent
