#include "agent/EventLogFollower.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <utility>

#include "platform/Home.h"
#include "platform/Registry.h"

namespace agent {
namespace {

constexpr char kEventManagerKey[] = "SOFTWARE\\Tessarine\\Extensions\\EventManager";
constexpr char kLogFileValue[] = "LogFile";
constexpr char kDefaultLogFile[] = "events.log";

std::string FolderOf(const std::string& path) {
    const size_t slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

}  // namespace

std::string EventLogPath() {
    detail::CRegistryKey key;
    std::string path;
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, kEventManagerKey, 0, KEY_READ, key.Put()) !=
            ERROR_SUCCESS ||
        !detail::ReadRegistryText(key.Get(), kLogFileValue, &path)) {
        path = kDefaultLogFile;
    }
    return path.front() == '/' ? path : detail::HomePath(path);
}

CEventLogFollower::CEventLogFollower(std::string path, LineHandler handler)
    : path_(std::move(path)), handler_(std::move(handler)) {}

CEventLogFollower::~CEventLogFollower() { Stop(); }

bool CEventLogFollower::Start(std::string* message) {
    std::uint64_t size = 0;
    switch (OpenChecked(path_, EventLogRule(), nullptr, message, &size)) {
        case FileCheck::kOk:
            offset_ = static_cast<long long>(size);
            break;
        case FileCheck::kMissing:
            offset_ = 0;
            break;
        default:
            *message = "cannot follow the event log " + *message;
            return false;
    }
    notify_.Reset(inotify_init1(IN_CLOEXEC | IN_NONBLOCK));
    stop_.Reset(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
    // The folder, not the file: the first event creates the file.
    if (!notify_ || !stop_ ||
        inotify_add_watch(notify_.Get(), FolderOf(path_).c_str(),
                          IN_MODIFY | IN_CREATE | IN_CLOSE_WRITE | IN_MOVED_TO) < 0) {
        *message = "cannot follow the event log " + path_ + ": " + std::strerror(errno);
        notify_.Reset();
        stop_.Reset();
        return false;
    }
    thread_ = std::thread([this] { Follow(); });
    return true;
}

void CEventLogFollower::Stop() {
    if (!thread_.joinable()) return;
    const uint64_t one = 1;
    (void)!write(stop_.Get(), &one, sizeof(one));
    thread_.join();
    notify_.Reset();
    stop_.Reset();
}

void CEventLogFollower::Follow() {
    for (;;) {
        pollfd waits[2] = {{notify_.Get(), POLLIN, 0}, {stop_.Get(), POLLIN, 0}};
        if (poll(waits, 2, -1) < 0 && errno != EINTR) break;
        if (waits[0].revents & POLLIN) {
            // The notifications only say that something changed; what
            // changed is read from the file.
            alignas(inotify_event) char buffer[4096];
            while (read(notify_.Get(), buffer, sizeof(buffer)) > 0) {
            }
            ReadAppended();
        }
        if (waits[1].revents & POLLIN) break;
    }
    ReadAppended();
}

void CEventLogFollower::ReadAppended() {
    CDescriptor file;
    std::string ignored;
    if (OpenChecked(path_, EventLogRule(), &file, &ignored) != FileCheck::kOk) return;
    char buffer[4096];
    for (;;) {
        const ssize_t got = pread(file.Get(), buffer, sizeof(buffer), offset_);
        if (got <= 0) break;
        offset_ += got;
        partial_.append(buffer, static_cast<size_t>(got));
    }
    for (size_t newline; (newline = partial_.find('\n')) != std::string::npos;) {
        const std::string line = partial_.substr(0, newline);
        partial_.erase(0, newline + 1);
        handler_(line);
    }
}

}  // namespace agent
