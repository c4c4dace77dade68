// The two notifications as the module makes them (CSyncData::Refresh and
// CPWShare, bound through the module's delay-load helper) and as the host
// observes them.
#include "components/support/Notifications.h"

#include <gtest/gtest.h>

#include "module/host/SupportLibrary.h"
#include "module/host/SyncData.h"
#include "platform/Loader.h"
#include "platform/UniqueHandle.h"
#include "tests/support/SupportObserver.h"

namespace {

// Stands for the pass's store; the library only passes the pointer on.
IManageStorage* const kStore = reinterpret_cast<IManageStorage*>(0x1000);

TEST(NotificationsTest, TheObserverHearsEachRefreshAndShare) {
    test_support::ObservedNotifications observed;
    ASSERT_TRUE(observed.IsListening());
    const ULONG refreshes = observed.Count(kTandilNoteRefresh);
    const ULONG shares = observed.Count(kTandilNotePWShare);

    EXPECT_TRUE(CSyncData().Refresh(kSyncCredentials | kSyncSettings));
    EXPECT_EQ(CPWShare(kStore), 1);
    EXPECT_EQ(CPWShare(nullptr), 0);

    ASSERT_EQ(observed.Notes().size(), 2u);
    EXPECT_EQ(observed.Notes()[0].kind, kTandilNoteRefresh);
    EXPECT_EQ(observed.Notes()[0].argument, 3);
    EXPECT_EQ(observed.Notes()[1].kind, kTandilNotePWShare);
    EXPECT_EQ(observed.Notes()[1].object, kStore);
    EXPECT_EQ(observed.Count(kTandilNoteRefresh), refreshes + 1);
    EXPECT_EQ(observed.Count(kTandilNotePWShare), shares + 1);
}

TEST(NotificationsTest, WithoutAnObserverTheyAreCountedAndHarmless) {
    // The counts are read through the library's export, with no observer
    // installed, before and after.
    const CLibrary library(LoadLibraryA(kSupportLibraryName));
    ASSERT_TRUE(library);
    const auto count = reinterpret_cast<decltype(&TandilNotificationCount)>(
        reinterpret_cast<void (*)()>(GetProcAddress(library.Get(), "TandilNotificationCount")));
    ASSERT_NE(count, nullptr);
    const ULONG refreshes = count(kTandilNoteRefresh);
    const ULONG shares = count(kTandilNotePWShare);

    EXPECT_TRUE(CSyncData().Refresh(3));
    EXPECT_EQ(CPWShare(kStore), 1);
    EXPECT_EQ(count(kTandilNoteRefresh), refreshes + 1);
    EXPECT_EQ(count(kTandilNotePWShare), shares + 1);

    test_support::ObservedNotifications later;
    ASSERT_TRUE(later.IsListening());
    EXPECT_TRUE(later.Notes().empty()) << "nothing is replayed to a later observer";
}

}  // namespace
