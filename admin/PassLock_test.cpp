// The pass mutex as the administrator's side takes it, against another
// thread playing a pass, in a home of the test's own.
#include "admin/PassLock.h"

#include <gtest/gtest.h>
#ifndef _WIN32
#include <sys/stat.h>
#endif

#include <string>
#include <thread>

#include "platform/testing/TemporaryHome.h"

namespace {

using admin::CPassLock;
using admin::PassLockResult;

constexpr DWORD kLongWait = 60000;

class PassLock : public ::testing::Test {
  protected:
    detail::TemporaryHome home_;
};

TEST_F(PassLock, IsBusyWhileAPassHoldsItAndFreeAfter) {
    CHandle taken(CreateEventA(nullptr, TRUE, FALSE, nullptr));
    CHandle done(CreateEventA(nullptr, TRUE, FALSE, nullptr));
    std::thread pass([&] {
        CPassLock lock;
        ASSERT_EQ(PassLockResult::kOwned, lock.Acquire(kLongWait));
        SetEvent(taken.Get());
        WaitForSingleObject(done.Get(), INFINITE);
    });
    ASSERT_EQ(WAIT_OBJECT_0, WaitForSingleObject(taken.Get(), kLongWait));
    {
        CPassLock lock;
        EXPECT_EQ(PassLockResult::kBusy, lock.Acquire(0));
    }
    SetEvent(done.Get());
    pass.join();
    CPassLock lock;
    EXPECT_EQ(PassLockResult::kOwned, lock.Acquire(kLongWait));
}

// A pass that ends holding the mutex leaves it abandoned: the next taker owns
// it, and releases it when done, so that a third can take it.
TEST_F(PassLock, AnAbandonedMutexIsOwnedAndReleased) {
    std::thread pass([] {
        const HANDLE mutex = CreateMutexA(nullptr, FALSE, kPassMutexName);
        ASSERT_NE(nullptr, mutex);
        const DWORD waited = WaitForSingleObject(mutex, kLongWait);
        ASSERT_TRUE(waited == WAIT_OBJECT_0 || waited == WAIT_ABANDONED);
        CloseHandle(mutex);  // ends holding it
    });
    pass.join();
    {
        CPassLock lock;
        EXPECT_EQ(PassLockResult::kOwned, lock.Acquire(kLongWait));
    }
    std::thread other([] {
        CPassLock lock;
        EXPECT_EQ(PassLockResult::kOwned, lock.Acquire(kLongWait));
    });
    other.join();
}

#ifndef _WIN32
// The stand-in's named mutexes live in the home's run folder (Linux only:
// cmake/WindowsTests.cmake).
TEST_F(PassLock, AMutexThatCannotBeOpenedFailsWithItsCause) {
    const std::string folder = home_.Path() + "/run";
    ASSERT_EQ(0, mkdir(folder.c_str(), 0700));
    ASSERT_EQ(0, chmod(folder.c_str(), 0777));
    CPassLock lock;
    EXPECT_EQ(PassLockResult::kFailed, lock.Acquire(0));
    EXPECT_NE(std::string::npos, lock.Failure().find(folder + " is writable by other users"))
        << lock.Failure();
}
#endif

}  // namespace
