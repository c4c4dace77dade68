#include "components/support/Notifications.h"

#include <atomic>
#include <mutex>

namespace tandil {

namespace {

// Indexed by kind; kind 0 and unknown kinds are not counted.
constexpr int kKinds = 4;
std::atomic<ULONG> counts[kKinds];

// The observer runs under this lock, so that SetObserver returns only once a
// replaced observer has finished.
std::mutex observerMutex;
TandilObserver observer = nullptr;
void* observerContext = nullptr;

}  // namespace

void Notify(int kind, int argument, void* object, const std::string& text) {
    if (kind > 0 && kind < kKinds) ++counts[kind];
    std::lock_guard<std::mutex> lock(observerMutex);
    if (observer == nullptr) return;
    const TandilNotification note{kind, argument, object, text.c_str()};
    observer(observerContext, &note);
}

TandilObserver SetObserver(TandilObserver replacement, void* context) {
    std::lock_guard<std::mutex> lock(observerMutex);
    TandilObserver previous = observer;
    observer = replacement;
    observerContext = context;
    return previous;
}

ULONG NotificationCount(int kind) { return kind > 0 && kind < kKinds ? counts[kind].load() : 0; }

}  // namespace tandil
