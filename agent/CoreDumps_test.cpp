// DisableCoreDumps in a child process of its own (the settings last for the
// process): afterwards the process is not dumpable and its core file limit
// is 0, soft and hard, also where it was unlimited before.
#include "agent/CoreDumps.h"

#include <gtest/gtest.h>
#ifdef _WIN32
#include "platform/Types.h"
#else
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

namespace agent {
namespace {

#ifdef _WIN32
// On Windows: no report dialog, and a filter of the process's own takes
// every crash (it ends the process before a report could save a dump).
TEST(CoreDumpsTest, NoReportDialogAndCrashesEndTheProcessFirst) {
    const UINT before = SetErrorMode(0);
    SetErrorMode(before & ~SEM_NOGPFAULTERRORBOX);
    LPTOP_LEVEL_EXCEPTION_FILTER previous = SetUnhandledExceptionFilter(nullptr);
    ASSERT_TRUE(DisableCoreDumps());
    EXPECT_NE(0u, GetErrorMode() & SEM_NOGPFAULTERRORBOX);
    LPTOP_LEVEL_EXCEPTION_FILTER installed = SetUnhandledExceptionFilter(previous);
    EXPECT_NE(nullptr, installed);
    SetErrorMode(before);
}
#else

// The child's exit code: 0 when both settings hold, else what is wrong.
enum ChildResult {
    kBothOff = 0,
    kCannotRaise = 1,
    kNotDisabled = 2,
    kDumpable = 3,
    kCoreLimit = 4
};

int RunInChild() {
    // Starts from the largest limit allowed, so that 0 is a change.
    rlimit limit{};
    if (::getrlimit(RLIMIT_CORE, &limit) != 0) return kCannotRaise;
    limit.rlim_cur = limit.rlim_max;
    if (::setrlimit(RLIMIT_CORE, &limit) != 0) return kCannotRaise;
    if (::prctl(PR_SET_DUMPABLE, 1, 0, 0, 0) != 0) return kCannotRaise;
    if (!DisableCoreDumps()) return kNotDisabled;
    if (::prctl(PR_GET_DUMPABLE, 0, 0, 0, 0) != 0) return kDumpable;
    if (::getrlimit(RLIMIT_CORE, &limit) != 0 || limit.rlim_cur != 0 || limit.rlim_max != 0) {
        return kCoreLimit;
    }
    return kBothOff;
}

TEST(CoreDumpsTest, TheProcessIsNotDumpableAndItsCoreLimitIsZero) {
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) ::_exit(RunInChild());
    int status = 0;
    ASSERT_EQ(child, ::waitpid(child, &status, 0));
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(kBothOff, WEXITSTATUS(status));
}
#endif

}  // namespace
}  // namespace agent
