/*
 * Decides whether a reported version meets the wanted one under a condition per level, packed into
 * a mask. VerifyVersionAgainst walks from major version to service pack minor; the first tested
 * level that differs settles the answer through Holds. The remaining levels still have their
 * conditions read by ConditionFor and checked.
 */
#include "platform/system/VersionCheck.h"

#include <array>
#include <bit>
#include <optional>

namespace detail {

namespace {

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

// The default case stands for VER_LESS_EQUAL, since the caller lets no other value through.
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

}  // namespace

BOOL VerifyVersionAgainst(DWORD major, DWORD minor, const OSVERSIONINFOEXA* info, DWORD typeMask,
                          DWORDLONG conditionMask) {
    constexpr DWORD kSupported =
        VER_MAJORVERSION | VER_MINORVERSION | VER_SERVICEPACKMAJOR | VER_SERVICEPACKMINOR;
    if (info == nullptr || typeMask == 0 || (typeMask & ~kSupported) != 0) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    // The order matters, as higher levels decide first. The service pack is always reported as
    // 0.0.
    const std::array<Level, 4> hierarchy = {{
        {VER_MAJORVERSION, major, info->dwMajorVersion},
        {VER_MINORVERSION, minor, info->dwMinorVersion},
        {VER_SERVICEPACKMAJOR, 0, info->wServicePackMajor},
        {VER_SERVICEPACKMINOR, 0, info->wServicePackMinor},
    }};
    BYTE carried = 0;  // a strict condition handed down from an equal level
    std::optional<bool> outcome;
    for (const Level& level : hierarchy) {
        if ((typeMask & level.typeBit) == 0) continue;
        const BYTE own = ConditionFor(conditionMask, level.typeBit);
        // A field never set reads as 0 and is refused here, even when a higher level has already
        // decided.
        if (own < VER_EQUAL || own > VER_LESS_EQUAL) {
            SetLastError(ERROR_INVALID_PARAMETER);
            return FALSE;
        }
        if (outcome) continue;  // decided above; the rest only has its conditions checked
        const BYTE condition = carried != 0 ? carried : own;
        // Reported 6.2 against wanted 6.1 with VER_GREATER on the major level: 6 equals 6, so the
        // condition is carried down and 2 > 1 holds, whatever the minor level's own condition
        // says.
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

}  // namespace detail
