// The version seam of platform/testing/VersionTesting.h on Windows: while a
// test has set a version, the executable's calls of VerifyVersionInfoA
// (ImportHook.h) test against it with the stand-in's own comparison
// (platform/system/VersionCheck.h); reset, they reach the system's again,
// which reports the real version.
#include "platform/testing/VersionTesting.h"

#include <atomic>
#include <mutex>

#include "platform/Version.h"
#include "platform/system/VersionCheck.h"
#include "platform/windows/ImportHook.h"

namespace {

using VerifyVersion = BOOL(WINAPI*)(LPOSVERSIONINFOEXA, DWORD, DWORDLONG);

// Set once, when the slot is first taken over; read by every call.
std::atomic<VerifyVersion> g_systemVerify{nullptr};
// The version reported while set (the major version is never 0).
std::atomic<DWORD> g_major{0};
std::atomic<DWORD> g_minor{0};

BOOL WINAPI ReportedVerifyVersionInfoA(LPOSVERSIONINFOEXA info, DWORD typeMask,
                                       DWORDLONG conditionMask) {
    const DWORD major = g_major.load();
    if (major == 0) return g_systemVerify.load()(info, typeMask, conditionMask);
    return detail::VerifyVersionAgainst(major, g_minor.load(), info, typeMask, conditionMask);
}

void TakeOverVerifyVersion() {
    static std::once_flag once;
    std::call_once(once, [] {
        // Through void(*)(), the generic function pointer type.
        const FARPROC system = detail::ReplaceExecutableImport(
            "VerifyVersionInfoA",
            reinterpret_cast<FARPROC>(reinterpret_cast<void (*)()>(&ReportedVerifyVersionInfoA)));
        g_systemVerify = reinterpret_cast<VerifyVersion>(reinterpret_cast<void (*)()>(system));
    });
}

}  // namespace

namespace detail {

void SetReportedVersionForTesting(DWORD major, DWORD minor) {
    TakeOverVerifyVersion();
    g_minor = minor;
    g_major = major;
}

void ResetReportedVersionForTesting() { g_major = 0; }

}  // namespace detail
