/*
 * Answers version and user-name queries in the form of the Windows calls, with values that tests
 * can replace. VerSetConditionMask packs comparison conditions into a mask, and VerifyVersionInfoA
 * passes such a mask with the reported version to detail::VerifyVersionAgainst. GetUserNameA takes
 * its name from AccountName, which looks at the override under g_userNameMutex before it asks the
 * account database.
 */
#include "platform/Version.h"

#include <pwd.h>
#include <unistd.h>

#include <atomic>
#include <bit>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/system/VersionCheck.h"
#include "platform/testing/VersionTesting.h"

namespace {

constexpr DWORD kDefaultMajor = 6;
constexpr DWORD kDefaultMinor = 2;

std::atomic<DWORD> g_reportedMajor{kDefaultMajor};
std::atomic<DWORD> g_reportedMinor{kDefaultMinor};

// The user-name seam: no override, a name, or a failure.
struct UserNameOverride {
    std::optional<std::string> name;
    DWORD error = ERROR_SUCCESS;
};
std::mutex g_userNameMutex;
std::optional<UserNameOverride> g_userNameOverride;

// Returns no value on failure, with the reason in *error. An override decides the outcome alone,
// be it a name or an error.
std::optional<std::string> AccountName(DWORD* error) {
    {
        std::lock_guard lock(g_userNameMutex);
        if (g_userNameOverride) {
            *error = g_userNameOverride->error;
            return g_userNameOverride->name;
        }
    }
    *error = ERROR_ACCESS_DENIED;
    // sysconf gives -1 when the system states no size, hence the fallback of 4096.
    long suggested = ::sysconf(_SC_GETPW_R_SIZE_MAX);
    std::vector<char> scratch(suggested > 0 ? static_cast<size_t>(suggested) : 4096);
    passwd entry{};
    passwd* found = nullptr;
    // getpwuid_r returns its error number instead of setting errno; ERANGE means the scratch space
    // was too small, so it is doubled and the call repeated.
    while (::getpwuid_r(::geteuid(), &entry, scratch.data(), scratch.size(), &found) == ERANGE) {
        scratch.resize(scratch.size() * 2);
    }
    if (found == nullptr || found->pw_name == nullptr) return std::nullopt;
    // Copied, because pw_name points into scratch, which is gone after the return.
    return std::string(found->pw_name);
}

}  // namespace

extern "C" ULONGLONG VerSetConditionMask(ULONGLONG conditionMask, DWORD typeMask, BYTE condition) {
    // bits &= bits - 1 clears the lowest set bit, so 0b110 is handled as bit 1, then bit 2.
    for (DWORD bits = typeMask; bits != 0; bits &= bits - 1) {
        const unsigned shift = detail::kConditionBits * std::countr_zero(bits);
        // A shift of 64 or more is undefined. Bits come in rising order, so the rest would not fit
        // either.
        if (shift >= 64) break;
        // The old field is cleared first, so a second call for the same type replaces the
        // condition instead of mixing with it.
        conditionMask &= ~(detail::kConditionField << shift);
        conditionMask |= (static_cast<ULONGLONG>(condition) & detail::kConditionField) << shift;
    }
    return conditionMask;
}

extern "C" BOOL VerifyVersionInfoA(LPOSVERSIONINFOEXA info, DWORD typeMask,
                                   DWORDLONG conditionMask) {
    return detail::VerifyVersionAgainst(g_reportedMajor.load(), g_reportedMinor.load(), info,
                                        typeMask, conditionMask);
}

extern "C" BOOL GetUserNameA(LPSTR buffer, LPDWORD size) {
    if (size == nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    DWORD error = ERROR_SUCCESS;
    const std::optional<std::string> name = AccountName(&error);
    if (!name) {
        SetLastError(error);
        return FALSE;
    }
    // Counts the terminating zero: a four-letter name needs 5. *size receives this count on
    // success and when the buffer is null or too small.
    const DWORD needed = static_cast<DWORD>(name->size() + 1);
    if (buffer == nullptr || *size < needed) {
        *size = needed;
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return FALSE;
    }
    std::memcpy(buffer, name->c_str(), needed);
    *size = needed;
    return TRUE;
}

namespace detail {

void SetReportedVersionForTesting(DWORD major, DWORD minor) {
    g_reportedMajor = major;
    g_reportedMinor = minor;
}

void ResetReportedVersionForTesting() {
    SetReportedVersionForTesting(kDefaultMajor, kDefaultMinor);
}

void SetUserNameForTesting(const std::string& name) {
    std::lock_guard lock(g_userNameMutex);
    g_userNameOverride = UserNameOverride{name, ERROR_SUCCESS};
}

void FailUserNameForTesting(DWORD error) {
    std::lock_guard lock(g_userNameMutex);
    // The missing name makes AccountName fail with this error.
    g_userNameOverride = UserNameOverride{std::nullopt, error};
}

void ResetUserNameForTesting() {
    std::lock_guard lock(g_userNameMutex);
    g_userNameOverride.reset();
}

}  // namespace detail
