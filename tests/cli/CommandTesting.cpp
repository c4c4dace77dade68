#include "tests/cli/CommandTesting.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <iterator>

#include "platform/Loader.h"

extern char** environ;

namespace wendaro_testing {

namespace fs = std::filesystem;

std::string BesideTest(const char* name) {
    char path[4096];
    const std::string executable(path, GetModuleFileNameA(nullptr, path, sizeof(path)));
    return executable.substr(0, executable.rfind('/') + 1) + name;
}

void Drain(std::vector<int> fds, std::vector<std::string*> sinks) {
    while (!fds.empty()) {
        std::vector<pollfd> polled;
        for (int fd : fds) polled.push_back({fd, POLLIN, 0});
        if (::poll(polled.data(), polled.size(), 30000) <= 0) {
            ADD_FAILURE() << "wendaro wrote nothing for 30 s";
            break;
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
}

int Wait(pid_t pid) {
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

std::vector<char*> Argv(std::vector<std::string>& arguments) {
    std::vector<char*> argv;
    for (std::string& argument : arguments) argv.push_back(argument.data());
    argv.push_back(nullptr);
    return argv;
}

Outcome RunWendaro(std::vector<std::string> arguments, const std::string& input) {
    arguments.insert(arguments.begin(), BesideTest("wendaro"));
    int in[2], out[2], err[2];
    if (::pipe(in) != 0 || ::pipe(out) != 0 || ::pipe(err) != 0) {
        ADD_FAILURE() << "pipe: " << std::strerror(errno);
        return {};
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_adddup2(&actions, err[1], 2);
    for (int fd : {in[0], in[1], out[0], out[1], err[0], err[1]}) {
        posix_spawn_file_actions_addclose(&actions, fd);
    }
    std::vector<char*> argv = Argv(arguments);
    pid_t pid = 0;
    const int spawned = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    for (int fd : {in[0], out[1], err[1]}) ::close(fd);
    Outcome outcome;
    if (spawned != 0) {
        ADD_FAILURE() << "cannot start " << argv[0] << ": " << std::strerror(spawned);
        for (int fd : {in[1], out[0], err[0]}) ::close(fd);
        return outcome;
    }
    // Small inputs: the pipe holds them whole, so writing first cannot block.
    if (!input.empty()) (void)!::write(in[1], input.data(), input.size());
    ::close(in[1]);
    Drain({out[0], err[0]}, {&outcome.out, &outcome.err});
    outcome.code = Wait(pid);
    return outcome;
}

std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void WriteFile(const std::string& path, const std::string& bytes, fs::perms mode) {
    std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
    fs::permissions(path, mode);
}

fs::perms ModeOf(const std::string& path) {
    return fs::status(path).permissions() & fs::perms::mask;
}

std::map<std::string, std::string> Snapshot(const std::string& folder) {
    std::map<std::string, std::string> files;
    std::error_code error;
    if (!fs::exists(folder, error)) return files;
    for (const auto& entry : fs::recursive_directory_iterator(folder)) {
        files[entry.path().string()] = entry.is_regular_file() ? ReadFile(entry.path()) : "<dir>";
    }
    return files;
}

bool IsOneLine(const std::string& text) {
    return !text.empty() && text.find('\n') == text.size() - 1;
}

void WendaroHomeTest::SetUp() {
    home_ = temporary_.Path() + "/home";
    passphraseFile_ = temporary_.Path() + "/passphrase";
    WriteFile(passphraseFile_, std::string(kPassphrase) + "\n", fs::perms::owner_read);
}

Outcome WendaroHomeTest::Wendaro(std::vector<std::string> arguments, const std::string& input) {
    arguments.insert(arguments.begin(), {"--home", home_});
    return RunWendaro(std::move(arguments), input);
}

Outcome WendaroHomeTest::Init(std::vector<std::string> extra) {
    std::vector<std::string> arguments = {"init", "--passphrase-file", passphraseFile_};
    arguments.insert(arguments.end(), extra.begin(), extra.end());
    return Wendaro(arguments);
}

void WendaroHomeTest::InitHome() {
    const Outcome init = Init();
    ASSERT_EQ(0, init.code) << init.err;
}

CRunningWendaro::CRunningWendaro(std::vector<std::string> arguments) {
    arguments.insert(arguments.begin(), BesideTest("wendaro"));
    int out[2], err[2];
    if (::pipe(out) != 0 || ::pipe(err) != 0) {
        ADD_FAILURE() << "pipe: " << std::strerror(errno);
        return;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_adddup2(&actions, err[1], 2);
    for (int fd : {out[0], out[1], err[0], err[1]}) posix_spawn_file_actions_addclose(&actions, fd);
    std::vector<char*> argv = Argv(arguments);
    const int spawned = posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);
    ::close(err[1]);
    out_ = out[0];
    err_ = err[0];
    if (spawned != 0) {
        ADD_FAILURE() << "cannot start " << argv[0] << ": " << std::strerror(spawned);
        pid_ = -1;
    }
}

CRunningWendaro::~CRunningWendaro() {
    if (pid_ > 0) {
        ::kill(pid_, SIGKILL);
        (void)Wait(pid_);
    }
    for (int fd : {out_, err_}) {
        if (fd >= 0) ::close(fd);
    }
}

bool CRunningWendaro::WaitForOutput(const std::string& text) {
    while (outcome_.out.find(text) == std::string::npos) {
        pollfd polled{out_, POLLIN, 0};
        if (::poll(&polled, 1, 30000) <= 0) return false;
        char chunk[4096];
        const ssize_t got = ::read(out_, chunk, sizeof chunk);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) return false;
        outcome_.out.append(chunk, static_cast<size_t>(got));
    }
    return true;
}

Outcome CRunningWendaro::Finish() {
    if (pid_ <= 0) return outcome_;
    Drain({out_, err_}, {&outcome_.out, &outcome_.err});
    out_ = err_ = -1;  // Drain closed them
    outcome_.code = Wait(pid_);
    pid_ = -1;
    return outcome_;
}

}  // namespace wendaro_testing
