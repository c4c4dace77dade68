// The Windows side of FolderWatch.h: a change notification handle of the
// folder and an event for Wake, waited for together.
#include "agent/FolderWatch.h"
#include "platform/Types.h"
#include "platform/UniqueHandle.h"

namespace agent {

namespace {

// A change notification handle is closed with its own call.
using CChangeNotification = CUniqueHandle<HANDLE, FindCloseChangeNotification, CKernelHandleEmpty>;

// How long a wait goes without a notification before it looks anyway.
constexpr DWORD kLookEveryMs = 500;

}  // namespace

struct CFolderWatch::CState {
    CChangeNotification notify;
    CHandle wake;
};

CFolderWatch::CFolderWatch() = default;
CFolderWatch::~CFolderWatch() = default;

bool CFolderWatch::Start(const std::string& folder, std::string* message) {
    auto state = std::make_unique<CState>();
    state->notify.Reset(FindFirstChangeNotificationA(
        folder.c_str(), FALSE,
        FILE_NOTIFY_CHANGE_FILE_NAME | FILE_NOTIFY_CHANGE_SIZE | FILE_NOTIFY_CHANGE_LAST_WRITE));
    state->wake.Reset(CreateEventA(nullptr, FALSE, FALSE, nullptr));
    if (!state->notify || !state->wake) {
        *message = folder + ": cannot watch it (error " + std::to_string(GetLastError()) + ")";
        return false;
    }
    state_ = std::move(state);
    return true;
}

CFolderWatch::Woken CFolderWatch::Wait() {
    const HANDLE waits[2] = {state_->notify.Get(), state_->wake.Get()};
    switch (WaitForMultipleObjects(2, waits, FALSE, kLookEveryMs)) {
        case WAIT_OBJECT_0:
            return FindNextChangeNotification(state_->notify.Get()) ? Woken::kChanged
                                                                    : Woken::kFailed;
        case WAIT_OBJECT_0 + 1:
            return Woken::kWake;
        case WAIT_TIMEOUT:
            return Woken::kChanged;
        default:
            return Woken::kFailed;
    }
}

void CFolderWatch::Wake() { SetEvent(state_->wake.Get()); }

}  // namespace agent
