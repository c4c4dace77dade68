// The clock seam of platform/Time.h on Windows: while a test has set the
// clock, the executable's calls of GetSystemTime and GetLocalTime
// (ImportHook.h) report that instant, the local one in the system's time
// zone; reset, they reach the system's clock again. DLLs keep the system's
// clock.
#include <atomic>
#include <mutex>
#include <optional>

#include "platform/Time.h"
#include "platform/windows/ImportHook.h"

namespace {

using TimeCall = void(WINAPI*)(LPSYSTEMTIME);

std::atomic<TimeCall> g_systemTime{nullptr};
std::atomic<TimeCall> g_localTime{nullptr};
std::mutex g_lock;
std::optional<FILETIME> g_now;  // guarded by g_lock

std::optional<FILETIME> SetInstant() {
    std::lock_guard<std::mutex> guard(g_lock);
    return g_now;
}

void WINAPI TestSystemTime(LPSYSTEMTIME time) {
    const std::optional<FILETIME> now = SetInstant();
    if (!now) return g_systemTime.load()(time);
    FileTimeToSystemTime(&*now, time);
}

void WINAPI TestLocalTime(LPSYSTEMTIME time) {
    const std::optional<FILETIME> now = SetInstant();
    if (!now) return g_localTime.load()(time);
    SYSTEMTIME utc{};
    FileTimeToSystemTime(&*now, &utc);
    SystemTimeToTzSpecificLocalTime(nullptr, &utc, time);
}

TimeCall TakeOver(const char* function, TimeCall replacement) {
    // Through void(*)(), the generic function pointer type.
    const FARPROC system = detail::ReplaceExecutableImport(
        function, reinterpret_cast<FARPROC>(reinterpret_cast<void (*)()>(replacement)));
    return reinterpret_cast<TimeCall>(reinterpret_cast<void (*)()>(system));
}

}  // namespace

namespace detail {

void SetClockForTesting(const FILETIME* utcNow) {
    static std::once_flag once;
    std::call_once(once, [] {
        g_systemTime = TakeOver("GetSystemTime", &TestSystemTime);
        g_localTime = TakeOver("GetLocalTime", &TestLocalTime);
    });
    std::lock_guard<std::mutex> guard(g_lock);
    if (utcNow == nullptr) {
        g_now.reset();
    } else {
        g_now = *utcNow;
    }
}

}  // namespace detail
