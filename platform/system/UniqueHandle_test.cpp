/*
 * Checks when CUniqueHandle closes what it owns, and that MakeScopeExit runs its action at most
 * once. The close functions only record the handles they are given, in two global lists, so the
 * tests can compare both the number and the order of closes. Inner scopes make destructors run
 * before the lists are checked.
 */
#include "platform/UniqueHandle.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

// Every handle closed, in order.
std::vector<int> g_closed;
void CountingClose(int handle) { g_closed.push_back(handle); }
using CCounted = CUniqueHandle<int, CountingClose, CEmptyIs<int, -1>>;

std::vector<HANDLE> g_closedKernel;
// Returns BOOL where CountingClose returns void, so both kinds of close function are covered.
BOOL CountingCloseKernel(HANDLE handle) {
    g_closedKernel.push_back(handle);
    return TRUE;
}
using CKernel = CUniqueHandle<HANDLE, CountingCloseKernel, CKernelHandleEmpty>;

class UniqueHandleTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // The lists are global and outlive each test, so they are emptied before every one.
        g_closed.clear();
        g_closedKernel.clear();
    }
};

TEST_F(UniqueHandleTest, EmptyValuesAreHeldButNeverClosed) {
    {
        CCounted none;
        EXPECT_EQ(none.Get(), -1);
        EXPECT_FALSE(none);
        CCounted zero(0);  // 0 is a handle when -1 is the empty one
        EXPECT_TRUE(zero);
    }
    // Only the 0 was closed; the -1 in none was not.
    EXPECT_EQ(g_closed, std::vector<int>{0});

    {
        CKernel none;
        EXPECT_EQ(none.Get(), nullptr);
        // This policy has two empty values, null and INVALID_HANDLE_VALUE, and neither may be
        // closed.
        CKernel invalid(INVALID_HANDLE_VALUE);
        EXPECT_FALSE(invalid);
        CKernel null(nullptr);
        EXPECT_FALSE(null);
        invalid.Reset();
        EXPECT_EQ(invalid.Get(), nullptr) << "an emptied owner holds the policy's value";
    }
    EXPECT_TRUE(g_closedKernel.empty());
    // Its address serves as a distinct non-null handle; nothing reads through it.
    int object = 0;
    { CKernel real(&object); }
    EXPECT_EQ(g_closedKernel, std::vector<HANDLE>{&object});
}

TEST_F(UniqueHandleTest, PutAndResetCloseTheHeldHandleFirst) {
    CCounted owner(3);
    // Put closes 3 at once and leaves the empty value in the slot, so a callee that writes nothing
    // leaves the owner empty.
    int* slot = owner.Put();
    EXPECT_EQ(g_closed, std::vector<int>{3});
    EXPECT_EQ(*slot, -1);
    *slot = 4;  // as an out parameter would
    EXPECT_EQ(owner.Get(), 4);
    owner.Reset(5);
    EXPECT_EQ(g_closed, (std::vector<int>{3, 4}));
    owner.Reset();
    EXPECT_EQ(g_closed, (std::vector<int>{3, 4, 5}));
    EXPECT_FALSE(owner);
    owner.Put();
    EXPECT_EQ(g_closed.size(), 3u) << "an empty owner closes nothing";
}

TEST_F(UniqueHandleTest, ReleaseGivesUpOwnershipWithoutClosing) {
    int released = -1;
    {
        CCounted owner(7);
        released = owner.Release();
        EXPECT_FALSE(owner);
    }
    EXPECT_EQ(released, 7);
    EXPECT_TRUE(g_closed.empty());
}

TEST_F(UniqueHandleTest, MovingTransfersTheHandleAndClosesItOnce) {
    {
        CCounted first(1);
        CCounted second(std::move(first));
        EXPECT_FALSE(first);
        EXPECT_EQ(second.Get(), 1);
        CCounted third(2);
        third = std::move(second);  // closes 2, takes 1
        EXPECT_EQ(g_closed, std::vector<int>{2});
        EXPECT_EQ(third.Get(), 1);
        EXPECT_FALSE(second);
    }
    // At the end of the scope only third still owns a handle, so 1 is closed once although three
    // owners existed.
    EXPECT_EQ(g_closed, (std::vector<int>{2, 1}));
}

TEST(ScopeExit, RunsAtScopeEndOnceUnlessReleased) {
    int runs = 0;
    {
        auto guard = MakeScopeExit([&runs] { ++runs; });
    }
    EXPECT_EQ(runs, 1);
    {
        auto guard = MakeScopeExit([&runs] { ++runs; });
        guard.Release();
    }
    EXPECT_EQ(runs, 1) << "released";
    {
        auto guard = MakeScopeExit([&runs] { ++runs; });
        guard.Reset();
        EXPECT_EQ(runs, 2) << "ran at Reset";
    }
    EXPECT_EQ(runs, 2) << "and not again at the end of the scope";
}

}  // namespace
