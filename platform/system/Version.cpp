#include "platform/Version.h"

#include <pwd.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <bit>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/testing/VersionTesting.h"

namespace {

constexpr DWORD kDefaultMajor = 6;
constexpr DWORD kDefaultMinor = 2;
constexpr unsigned kConditionBits = 3;
constexpr ULONGLONG kConditionField = 0x7;

std::atomic<DWORD> g_reportedMajor{kDefaultMajor};
std::atomic<DWORD> g_reportedMinor{kDefaultMinor};

// The user-name seam: no override, a name, or a failure.
struct UserNameOverride {
    std::optional<std::string> name;
    DWORD error = ERROR_SUCCESS;
};
std::mutex g_userNameMutex;
std::optional<UserNameOverride> g_userNameOverride;

// One level of the version hierarchy, from the top.
struct Level {
    DWORD typeBit;
    DWORD reported;
    DWORD wanted;
};

int FieldIndex(DWORD typeBit) { return std::countr_zero(typeBit); }

BYTE ConditionFor(ULONGLONG conditionMask, DWORD typeBit) {
    return static_cast<BYTE>((conditionMask >> (kConditionBits * FieldIndex(typeBit))) &
                             kConditionField);
}

bool Holds(BYTE condition, DWORD reported, DWORD wanted) {
    switch (condition) {
        case VER_EQUAL:
            return reported == wanted;
        case VER_GREATER:
            return reported > wanted;
        case VER_GREATER_EQUAL:
            return reported >= wanted;
        case VER_LESS:
            return reported < wanted;
        default:
            return reported <= wanted;
    }
}

std::optional<std::string> AccountName(DWORD* error) {
    {
        std::lock_guard lock(g_userNameMutex);
        if (g_userNameOverride) {
            *error = g_userNameOverride->error;
            return g_userNameOverride->name;
        }
    }
    *error = ERROR_ACCESS_DENIED;
    long suggested = ::sysconf(_SC_GETPW_R_SIZE_MAX);
    std::vector<char> scratch(suggested > 0 ? static_cast<size_t>(suggested) : 4096);
    passwd entry{};
    passwd* found = nullptr;
    while (::getpwuid_r(::geteuid(), &entry, scratch.data(), scratch.size(), &found) == ERANGE) {
        scratch.resize(scratch.size() * 2);
    }
    if (found == nullptr || found->pw_name == nullptr) return std::nullopt;
    return std::string(found->pw_name);
}

}  // namespace

extern "C" ULONGLONG VerSetConditionMask(ULONGLONG conditionMask, DWORD typeMask, BYTE condition) {
    for (DWORD bits = typeMask; bits != 0; bits &= bits - 1) {
        const unsigned shift = kConditionBits * std::countr_zero(bits);
        if (shift >= 64) break;
        conditionMask &= ~(kConditionField << shift);
        conditionMask |= (static_cast<ULONGLONG>(condition) & kConditionField) << shift;
    }
    return conditionMask;
}

extern "C" BOOL VerifyVersionInfoA(LPOSVERSIONINFOEXA info, DWORD typeMask,
                                   DWORDLONG conditionMask) {
    constexpr DWORD kSupported =
        VER_MAJORVERSION | VER_MINORVERSION | VER_SERVICEPACKMAJOR | VER_SERVICEPACKMINOR;
    if (info == nullptr || typeMask == 0 || (typeMask & ~kSupported) != 0) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    const std::array<Level, 4> hierarchy = {{
        {VER_MAJORVERSION, g_reportedMajor.load(), info->dwMajorVersion},
        {VER_MINORVERSION, g_reportedMinor.load(), info->dwMinorVersion},
        {VER_SERVICEPACKMAJOR, 0, info->wServicePackMajor},
        {VER_SERVICEPACKMINOR, 0, info->wServicePackMinor},
    }};
    BYTE carried = 0;  // a strict condition handed down from an equal level
    std::optional<bool> outcome;
    for (const Level& level : hierarchy) {
        if ((typeMask & level.typeBit) == 0) continue;
        const BYTE own = ConditionFor(conditionMask, level.typeBit);
        if (own < VER_EQUAL || own > VER_LESS_EQUAL) {
            SetLastError(ERROR_INVALID_PARAMETER);
            return FALSE;
        }
        if (outcome) continue;  // decided above; the rest only has its conditions checked
        const BYTE condition = carried != 0 ? carried : own;
        if (level.reported != level.wanted) {
            outcome = Holds(condition, level.reported, level.wanted);
        } else if (condition == VER_GREATER || condition == VER_LESS) {
            carried = condition;
        }
    }
    // Every tested level equal: a strict condition carried to the bottom fails.
    const bool holds = outcome.value_or(carried == 0);
    if (!holds) {
        SetLastError(ERROR_OLD_WIN_VERSION);
        return FALSE;
    }
    return TRUE;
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
    g_userNameOverride = UserNameOverride{std::nullopt, error};
}

void ResetUserNameForTesting() {
    std::lock_guard lock(g_userNameMutex);
    g_userNameOverride.reset();
}

}  // namespace detail
