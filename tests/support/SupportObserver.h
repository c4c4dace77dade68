// The support library's notifications as the agent hears them, through the
// library's exported observer functions: for the tests of the library and of
// the pass, which asks the agent to refresh its data and to share changes.
#pragma once

#include <string>
#include <vector>

#include "module/host/SupportExports.h"
#include "platform/Loader.h"
#include "platform/UniqueHandle.h"

namespace test_support {

struct Note {
    int kind;
    int argument;
    void* object;
    std::string text;
};

// Installs itself as the library's observer while it lives; holds one load
// of the library named `library` (by default found by its bare name).
class ObservedNotifications {
  public:
    explicit ObservedNotifications(const char* library = kSupportLibraryName)
        : library_(LoadLibraryA(library)) {
        if (!library_) return;
        setObserver_ = Entry<decltype(&TandilSetObserver)>("TandilSetObserver");
        count_ = Entry<decltype(&TandilNotificationCount)>("TandilNotificationCount");
        if (setObserver_ != nullptr) setObserver_(&ObservedNotifications::Record, this);
    }
    ~ObservedNotifications() {
        if (setObserver_ != nullptr) setObserver_(nullptr, nullptr);
    }
    ObservedNotifications(const ObservedNotifications&) = delete;
    ObservedNotifications& operator=(const ObservedNotifications&) = delete;

    bool IsListening() const { return setObserver_ != nullptr && count_ != nullptr; }
    const std::vector<Note>& Notes() const { return notes_; }
    ULONG Count(int kind) const { return count_(kind); }

  private:
    template <typename Function>
    Function Entry(const char* name) {
        return reinterpret_cast<Function>(
            reinterpret_cast<void (*)()>(GetProcAddress(library_.Get(), name)));
    }

    static void Record(void* context, const TandilNotification* note) {
        static_cast<ObservedNotifications*>(context)->notes_.push_back(
            Note{note->kind, note->argument, note->object, note->text});
    }

    CLibrary library_;
    decltype(&TandilSetObserver) setObserver_ = nullptr;
    decltype(&TandilNotificationCount) count_ = nullptr;
    std::vector<Note> notes_;
};

}  // namespace test_support
