// CFolderWatch: the file system's change notifications of one folder, for
// CEventLogFollower. A wait ends when something in the folder changed, or
// when another thread calls Wake. One side per platform: FolderWatch.cpp
// (inotify and an eventfd), FolderWatchWindows.cpp (a change notification
// handle and an event, with a look every half second besides: Windows may
// report the growth of a file that is open elsewhere late).
#pragma once

#include <memory>
#include <string>

namespace agent {

class CFolderWatch {
  public:
    enum class Woken { kChanged, kWake, kFailed };

    CFolderWatch();
    ~CFolderWatch();
    CFolderWatch(const CFolderWatch&) = delete;
    CFolderWatch& operator=(const CFolderWatch&) = delete;

    // Watches `folder` for files made, written, renamed into it. False with
    // a reason in *message when the notifications cannot be had.
    bool Start(const std::string& folder, std::string* message);
    // Waits for a change (kChanged, perhaps one already seen) or for Wake.
    // REQUIRES: Start succeeded.
    Woken Wait();
    // Ends the current or the next Wait with kWake; from any thread.
    void Wake();

  private:
    struct CState;
    std::unique_ptr<CState> state_;
};

}  // namespace agent
