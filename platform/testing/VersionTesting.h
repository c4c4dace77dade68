// Test seams of platform/Version.h: the operating-system version that
// VerifyVersionInfoA tests against, and the user name that GetUserNameA
// reports. Only tests call these; each test that changes a seam restores it.
#pragma once

#include <string>

#include "platform/Types.h"

namespace detail {

// Reports `major`.`minor` (no service pack) from now on.
void SetReportedVersionForTesting(DWORD major, DWORD minor);
// Back to the default, 6.2.
void ResetReportedVersionForTesting();

// GetUserNameA reports `name` from now on.
void SetUserNameForTesting(const std::string& name);
// GetUserNameA fails with `error` from now on.
void FailUserNameForTesting(DWORD error);
// Back to the effective user's account name.
void ResetUserNameForTesting();

}  // namespace detail
