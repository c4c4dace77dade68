// CHostWindow: the agent's host window, which the browser gives the view and
// to which the module posts its completion message (1063, wParam 618) when
// a pass ends or could not start. The window belongs to the thread that
// creates it; its procedure runs on that thread when the thread dispatches
// its messages: in the agent's own loop, or inside the view's wait for
// authentication.
#pragma once

#include <string>

#include "platform/Window.h"

namespace agent {

class CHostWindow {
  public:
    CHostWindow() = default;
    // Destroys the window; on the thread that created it.
    ~CHostWindow();
    CHostWindow(const CHostWindow&) = delete;
    CHostWindow& operator=(const CHostWindow&) = delete;

    // Registers the window class (once per process) and creates the window
    // on the calling thread. False with a reason on failure.
    bool Create(std::string* message);

    HWND Handle() const { return window_; }
    // Completion messages the window's procedure has received.
    int Completions() const { return completions_; }
    // Any other message numbers it received, for the report.
    int OtherMessages() const { return otherMessages_; }

  private:
    static LRESULT WINAPI Procedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam);

    HWND window_ = nullptr;
    int completions_ = 0;
    int otherMessages_ = 0;
};

}  // namespace agent
