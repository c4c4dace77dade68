// The Linux side of FolderWatch.h: inotify for the folder, an eventfd for
// Wake, poll(2) for both.
#include "agent/FolderWatch.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>

#include "agent/FileChecks.h"

namespace agent {

struct CFolderWatch::CState {
    CDescriptor notify;
    CDescriptor wake;
};

CFolderWatch::CFolderWatch() = default;
CFolderWatch::~CFolderWatch() = default;

bool CFolderWatch::Start(const std::string& folder, std::string* message) {
    auto state = std::make_unique<CState>();
    state->notify.Reset(inotify_init1(IN_CLOEXEC | IN_NONBLOCK));
    state->wake.Reset(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
    if (!state->notify || !state->wake ||
        inotify_add_watch(state->notify.Get(), folder.c_str(),
                          IN_MODIFY | IN_CREATE | IN_CLOSE_WRITE | IN_MOVED_TO) < 0) {
        *message = folder + ": " + std::strerror(errno);
        return false;
    }
    state_ = std::move(state);
    return true;
}

CFolderWatch::Woken CFolderWatch::Wait() {
    pollfd waits[2] = {{state_->notify.Get(), POLLIN, 0}, {state_->wake.Get(), POLLIN, 0}};
    if (poll(waits, 2, -1) < 0 && errno != EINTR) return Woken::kFailed;
    if (waits[0].revents & POLLIN) {
        // The notifications only say that something changed; what changed
        // is read from the files.
        alignas(inotify_event) char buffer[4096];
        while (read(state_->notify.Get(), buffer, sizeof(buffer)) > 0) {
        }
    }
    if (waits[1].revents & POLLIN) return Woken::kWake;
    return Woken::kChanged;
}

void CFolderWatch::Wake() {
    const std::uint64_t one = 1;
    (void)!write(state_->wake.Get(), &one, sizeof(one));
}

}  // namespace agent
