/*
 * Tests events through the handle functions: creation, set, reset and waits. A wait of 0 ms serves
 * as a probe of the state, but on an auto-reset event a successful probe also takes the signal, so
 * the order of the checks matters. Tests with threads use unlimited waits, which hang rather than
 * fail if a set is lost.
 */
#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/Synch.h"

namespace {

class EventTest : public ::testing::Test {
  protected:
    void TearDown() override {
        if (event_ != nullptr) {
            CloseHandle(event_);
        }
    }
    // Call it once per test: TearDown closes just the last event made.
    HANDLE Make(BOOL manualReset, BOOL initialState) {
        event_ = CreateEventA(nullptr, manualReset, initialState, nullptr);
        return event_;
    }
    HANDLE event_ = nullptr;
};

TEST_F(EventTest, AutoResetReleasesOneWaitThenResets) {
    HANDLE event = Make(FALSE, FALSE);
    ASSERT_NE(event, nullptr);
    EXPECT_EQ(WaitForSingleObject(event, 0), WAIT_TIMEOUT) << "created not signalled";
    ASSERT_TRUE(SetEvent(event));
    ASSERT_TRUE(SetEvent(event)) << "a second set before a wait is the same wake-up";
    // The two sets left one signal, since the state is a flag and not a count; this wait takes it
    // and the next times out.
    EXPECT_EQ(WaitForSingleObject(event, 0), WAIT_OBJECT_0);
    EXPECT_EQ(WaitForSingleObject(event, 0), WAIT_TIMEOUT);
    EXPECT_EQ(WaitForSingleObject(event, 10), WAIT_TIMEOUT);
}

TEST_F(EventTest, ResetEventClearsIt) {
    HANDLE event = Make(FALSE, TRUE);
    ASSERT_TRUE(ResetEvent(event));
    EXPECT_EQ(WaitForSingleObject(event, 0), WAIT_TIMEOUT);
}

TEST_F(EventTest, ManualResetStaysSignalledUntilReset) {
    HANDLE event = Make(TRUE, TRUE);
    EXPECT_EQ(WaitForSingleObject(event, 0), WAIT_OBJECT_0);
    // Returns at once, because the first wait did not reset the event.
    EXPECT_EQ(WaitForSingleObject(event, INFINITE), WAIT_OBJECT_0);
    ASSERT_TRUE(ResetEvent(event));
    EXPECT_EQ(WaitForSingleObject(event, 0), WAIT_TIMEOUT);
}

TEST_F(EventTest, SetFromAnotherThreadEndsAnUnlimitedWait) {
    HANDLE event = Make(FALSE, FALSE);
    // The set may come before or after the wait starts; either way the wait
    // takes it.
    std::thread setter([event] { SetEvent(event); });
    EXPECT_EQ(WaitForSingleObject(event, INFINITE), WAIT_OBJECT_0);
    setter.join();
    EXPECT_EQ(WaitForSingleObject(event, 0), WAIT_TIMEOUT);
}

TEST_F(EventTest, EachSetReleasesOneOfSeveralWaiters) {
    HANDLE event = Make(FALSE, FALSE);
    constexpr int kWaiters = 4;
    std::mutex lock;
    std::condition_variable changed;
    int released = 0;
    std::vector<std::thread> waiters;
    for (int i = 0; i < kWaiters; ++i) {
        waiters.emplace_back([&] {
            EXPECT_EQ(WaitForSingleObject(event, INFINITE), WAIT_OBJECT_0);
            std::lock_guard<std::mutex> guard(lock);
            ++released;
            changed.notify_all();
        });
    }
    // Each round waits for its release before setting again; two sets in a row could merge into
    // one signal and leave a waiter blocked for good.
    for (int i = 1; i <= kWaiters; ++i) {
        ASSERT_TRUE(SetEvent(event));
        std::unique_lock<std::mutex> guard(lock);
        changed.wait(guard, [&] { return released >= i; });
        EXPECT_EQ(released, i) << "one set released more than one wait";
    }
    for (std::thread& waiter : waiters) {
        waiter.join();
    }
    EXPECT_EQ(WaitForSingleObject(event, 0), WAIT_TIMEOUT) << "no set was left over";
}

TEST_F(EventTest, NamedEventsAreRefused) {
    // Clears older errors, so that the code seen below comes from this call.
    SetLastError(0);
    EXPECT_EQ(CreateEventA(nullptr, FALSE, FALSE, "named"), nullptr);
    EXPECT_EQ(GetLastError(), ERROR_NOT_SUPPORTED);
}

TEST_F(EventTest, SettingWhatIsNotAnEventFails) {
    HANDLE mutex = CreateMutexA(nullptr, FALSE, nullptr);
    HANDLE closed = CreateEventA(nullptr, FALSE, FALSE, nullptr);
    CloseHandle(closed);
    // The mutex is a live handle of another kind; the closed one stays unknown because handle
    // values are not reused.
    for (HANDLE handle : {HANDLE{nullptr}, INVALID_HANDLE_VALUE, mutex, closed}) {
        SetLastError(0);
        EXPECT_FALSE(SetEvent(handle));
        EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
        EXPECT_FALSE(ResetEvent(handle));
    }
    CloseHandle(mutex);
}

}  // namespace
