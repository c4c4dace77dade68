/*
 * Tests critical sections and interlocked counters with real threads. Ownership is probed from a
 * second thread, because the owner itself could enter again at any time; the counting tests start
 * eight threads on shared data and look at the totals only after joining them.
 */
#include <gtest/gtest.h>

#include <set>
#include <thread>
#include <vector>

#include "platform/Synch.h"

namespace {

BOOL TryFromOtherThread(CRITICAL_SECTION* section) {
    BOOL entered = FALSE;
    std::thread other([&] {
        entered = TryEnterCriticalSection(section);
        // Only the thread that entered can leave, so the try is undone here.
        if (entered) {
            LeaveCriticalSection(section);
        }
    });
    other.join();
    return entered;
}

// The entry count goes 2, 1, stays 1 after the other thread's leave, then 0, and only then can
// another thread enter.
TEST(CriticalSectionTest, OwnerEntersAgainAndLeavesAsOften) {
    CRITICAL_SECTION section;
    InitializeCriticalSection(&section);
    EnterCriticalSection(&section);
    EnterCriticalSection(&section);
    EXPECT_FALSE(TryFromOtherThread(&section));
    LeaveCriticalSection(&section);
    EXPECT_FALSE(TryFromOtherThread(&section)) << "one entry is still held";

    std::thread([&section] { LeaveCriticalSection(&section); }).join();
    EXPECT_FALSE(TryFromOtherThread(&section)) << "a leave by another thread does nothing";

    LeaveCriticalSection(&section);
    EXPECT_TRUE(TryFromOtherThread(&section));
    DeleteCriticalSection(&section);
}

TEST(CriticalSectionTest, ExcludesOtherThreads) {
    CRITICAL_SECTION section;
    InitializeCriticalSection(&section);
    constexpr int kThreads = 8;
    constexpr int kRounds = 2000;
    long unguarded = 0;  // a plain counter: lost updates show missing exclusion
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&] {
            for (int i = 0; i < kRounds; ++i) {
                EnterCriticalSection(&section);
                ++unguarded;
                LeaveCriticalSection(&section);
            }
        });
    }
    for (std::thread& thread : threads) {
        thread.join();
    }
    // 8 * 2000 = 16000; a lost update would make it less.
    EXPECT_EQ(unguarded, kThreads * kRounds);
    DeleteCriticalSection(&section);
}

TEST(InterlockedTest, EveryIncrementGetsItsOwnValue) {
    constexpr int kThreads = 8;
    constexpr int kRounds = 1000;
    volatile LONG counter = 0;
    // Sized up front, since each thread keeps a reference to its own element.
    std::vector<std::vector<LONG>> seen(kThreads);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&counter, &values = seen[t]] {
            for (int i = 0; i < kRounds; ++i) {
                values.push_back(InterlockedIncrement(&counter));
            }
        });
    }
    for (std::thread& thread : threads) {
        thread.join();
    }
    std::set<LONG> all;
    for (const auto& values : seen) {
        all.insert(values.begin(), values.end());
    }
    // 8000 different values with 8000 as the largest mean that none was repeated or skipped.
    EXPECT_EQ(all.size(), static_cast<size_t>(kThreads * kRounds));
    EXPECT_EQ(*all.rbegin(), kThreads * kRounds);
    EXPECT_EQ(InterlockedDecrement(&counter), kThreads * kRounds - 1);
}

TEST(ThreadIdTest, ThreadsHaveDistinctIds) {
    DWORD other = 0;
    // Joined before the comparison, so that the other thread's id is stored by then.
    std::thread([&other] { other = GetCurrentThreadId(); }).join();
    EXPECT_NE(other, GetCurrentThreadId());
    EXPECT_NE(GetCurrentProcessId(), 0u);
}

}  // namespace
