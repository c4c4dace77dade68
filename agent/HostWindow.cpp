/*
 * Creates a message-only window and counts what its procedure receives. Create enters the window
 * in a per-thread map, through which the static procedure finds the object whose counters it
 * raises; the destructor takes the entry out again.
 */
#include "agent/HostWindow.h"

#include <map>
#include <mutex>

#include "agent/AgentTypes.h"

namespace agent {
namespace {

constexpr char kWindowClass[] = "WendaroAgentHost";

// The host windows of this thread by handle. A window's procedure runs only
// on the thread that created it, so the map needs no lock.
thread_local std::map<HWND, CHostWindow*> t_windows;

}  // namespace

CHostWindow::~CHostWindow() {
    if (window_ == nullptr) return;
    (void)DestroyWindow(window_);
    t_windows.erase(window_);
}

bool CHostWindow::Create(std::string* message) {
    static std::once_flag registered;
    // Kept for the whole process: after a failed registration, later calls to Create report the
    // same error and do not try again.
    static DWORD registerError = ERROR_SUCCESS;
    std::call_once(registered, [] {
        WNDCLASSA windowClass{};
        windowClass.lpfnWndProc = &CHostWindow::Procedure;
        windowClass.lpszClassName = kWindowClass;
        if (RegisterClassA(&windowClass) == 0) registerError = GetLastError();
    });
    if (registerError != ERROR_SUCCESS) {
        *message =
            "cannot register the host window class (error " + std::to_string(registerError) + ")";
        return false;
    }
    window_ = CreateWindowExA(0, kWindowClass, "Wendaro agent", 0, 0, 0, 0, 0, HWND_MESSAGE,
                              nullptr, nullptr, nullptr);
    if (window_ == nullptr) {
        *message = "cannot create the host window (error " + std::to_string(GetLastError()) + ")";
        return false;
    }
    // Entered only now, so messages sent during CreateWindowExA find no object and go uncounted to
    // the default procedure.
    t_windows[window_] = this;
    return true;
}

LRESULT WINAPI CHostWindow::Procedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    const auto found = t_windows.find(window);
    if (found != t_windows.end()) {
        CHostWindow* host = found->second;
        if (message == kCompletionMessage && wParam == kCompletionCode) {
            ++host->completions_;
            return 0;
        }
        // WM_DESTROY comes from the window's own teardown, while the map entry still exists, and
        // would distort the count.
        if (message != WM_DESTROY) ++host->otherMessages_;
    }
    return DefWindowProcA(window, message, wParam, lParam);
}

}  // namespace agent
