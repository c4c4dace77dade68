// Test seams of platform/Version.h: the operating-system version that
// VerifyVersionInfoA tests against, and the user name that GetUserNameA
// reports. Only tests call these; each test that changes a seam restores it.
// On Windows the version seam acts on the test executable's own calls
// (platform/windows/VersionTesting.cpp), its reset gives the system's real
// version back, and there is no user-name seam: the user is the account.
#pragma once

#include <string>

#include "platform/Types.h"

namespace detail {

// Reports `major`.`minor` (no service pack) from now on.
void SetReportedVersionForTesting(DWORD major, DWORD minor);
// Back to the default, 6.2.
void ResetReportedVersionForTesting();

#ifndef _WIN32
// GetUserNameA reports `name` from now on.
void SetUserNameForTesting(const std::string& name);
// GetUserNameA fails with `error` from now on.
void FailUserNameForTesting(DWORD error);
// Back to the effective user's account name.
void ResetUserNameForTesting();
#endif  // _WIN32

}  // namespace detail
