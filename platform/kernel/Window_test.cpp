/*
 * Exercises window classes, windows, message queues and MsgWaitForMultipleObjects through their
 * public functions. The window tests share one registered class, whose procedure appends its calls
 * to a global list; a test empties that list to see what ran and on which thread. Their queue
 * belongs to the thread that runs the tests and outlives a single test, so setup and teardown
 * clear what is left over. Several wait tests start a new thread instead, because whether queued
 * input counts as new depends on what the thread did before.
 */
#include "platform/Window.h"

#include <gtest/gtest.h>

#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace {

constexpr UINT kCompletion = WM_USER + 39;

// One call of RecordingProcedure. threadId is the thread that ran the procedure, which need not be
// the one that posted the message; lParam is not kept.
struct Delivery {
    HWND window;
    UINT message;
    WPARAM wParam;
    DWORD threadId;
};

// What the test window procedure was called with, on which thread.
std::mutex g_deliveriesLock;
std::vector<Delivery> g_deliveries;

// The lock is released before DefWindowProcA runs: for WM_CLOSE that calls DestroyWindow, which
// calls this procedure again with WM_DESTROY, and a std::mutex cannot be locked twice by one
// thread.
LRESULT WINAPI RecordingProcedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    {
        std::lock_guard<std::mutex> guard(g_deliveriesLock);
        g_deliveries.push_back(Delivery{window, message, wParam, GetCurrentThreadId()});
    }
    // 42 differs from the 0 that DefWindowProcA returns, so a test can tell that the result came
    // from here.
    if (message == WM_USER + 100) {
        return 42;
    }
    return DefWindowProcA(window, message, wParam, lParam);
}

// Hands over the list and leaves it empty in one locked step, so a call returns just the
// deliveries since the call before it.
std::vector<Delivery> TakeDeliveries() {
    std::lock_guard<std::mutex> guard(g_deliveriesLock);
    return std::exchange(g_deliveries, {});
}

constexpr char kClassName[] = "WendaroTestWindow";

// Registers the class once for the suite and makes a new window for each test. The window belongs
// to the thread running the test, so the test body can pump and destroy it directly.
class WindowTest : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        WNDCLASSA windowClass{};
        windowClass.lpfnWndProc = RecordingProcedure;
        windowClass.lpszClassName = kClassName;
        ASSERT_NE(RegisterClassA(&windowClass), 0);
    }
    // Succeeds only once no window of the class is left, which is why TearDown destroys the test's
    // window.
    static void TearDownTestSuite() { UnregisterClassA(kClassName, nullptr); }

    void SetUp() override {
        // Discards earlier deliveries, such as the WM_DESTROY that the previous test's TearDown
        // caused.
        TakeDeliveries();
        window_ = CreateWindowExA(0, kClassName, "", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, nullptr,
                                  nullptr);
        ASSERT_NE(window_, nullptr);
    }
    void TearDown() override {
        // A test may already have destroyed its window.
        if (IsWindow(window_)) {
            DestroyWindow(window_);
        }
        MSG msg;
        // Destroying the window drops its own messages, but thread messages and a pending WM_QUIT
        // stay in the queue and would reach the next test.
        while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) {
        }
    }

    HWND window_ = nullptr;
};

// A post goes to the queue of the window's thread, whoever posts it, and the procedure runs there
// only when that thread dispatches.
TEST_F(WindowTest, PostFromAnotherThreadIsDispatchedOnTheOwningThread) {
    std::thread poster([this] {
        EXPECT_TRUE(PostMessageA(window_, kCompletion, 0x26A, 0));
        MSG msg;
        EXPECT_FALSE(PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE))
            << "the poster's queue stays empty";
    });
    // After the join the post is complete, so the peek below needs no wait.
    poster.join();
    EXPECT_TRUE(TakeDeliveries().empty()) << "nothing runs before the owner pumps";

    MSG msg{};
    ASSERT_TRUE(PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE));
    EXPECT_EQ(msg.hwnd, window_);
    EXPECT_EQ(msg.message, kCompletion);
    EXPECT_EQ(msg.wParam, 0x26Au);
    // TranslateMessage reports FALSE because this is not a key message.
    EXPECT_FALSE(TranslateMessage(&msg));
    DispatchMessageA(&msg);
    const std::vector<Delivery> deliveries = TakeDeliveries();
    ASSERT_EQ(deliveries.size(), 1u);
    EXPECT_EQ(deliveries[0].message, kCompletion);
    EXPECT_EQ(deliveries[0].threadId, GetCurrentThreadId());
    EXPECT_EQ(GetWindowThreadProcessId(window_, nullptr), GetCurrentThreadId());
}

// The messages are built by hand and never queued. The second has no window, hence no procedure to
// call: the result is 0 and just one delivery is recorded.
TEST_F(WindowTest, DispatchReturnsTheProcedureResultAndSkipsThreadMessages) {
    MSG msg{window_, WM_USER + 100, 0, 0, 0, {0, 0}};
    EXPECT_EQ(DispatchMessageA(&msg), 42);
    MSG threadMessage{nullptr, WM_USER + 100, 0, 0, 0, {0, 0}};
    EXPECT_EQ(DispatchMessageA(&threadMessage), 0);
    EXPECT_EQ(TakeDeliveries().size(), 1u);
}

// A quit is held back until the posted messages are gone. Here it is requested first, with code 1,
// and again with code 7, yet one WM_QUIT comes out, last, with 7 in wParam.
TEST_F(WindowTest, MessagesComeOutInPostingOrderAndQuitLast) {
    PostQuitMessage(1);
    ASSERT_TRUE(PostMessageA(window_, WM_USER + 1, 1, 0));
    ASSERT_TRUE(PostMessageA(nullptr, WM_USER + 2, 2, 0));
    PostQuitMessage(7);  // one quit, with the last code
    ASSERT_TRUE(PostMessageA(window_, WM_USER + 3, 3, 0));

    MSG msg{};
    ASSERT_TRUE(PeekMessageA(&msg, nullptr, 0, 0, PM_NOREMOVE));
    EXPECT_EQ(msg.message, WM_USER + 1u) << "PM_NOREMOVE leaves it first";
    struct Expected {
        HWND window;
        UINT message;
        WPARAM wParam;
    };
    const Expected expected[] = {{window_, WM_USER + 1, 1},
                                 {nullptr, WM_USER + 2, 2},
                                 {window_, WM_USER + 3, 3},
                                 {nullptr, WM_QUIT, 7}};
    // The first row is the message that PM_NOREMOVE has just shown, now removed.
    for (const Expected& row : expected) {
        ASSERT_TRUE(PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) << row.message;
        EXPECT_EQ(msg.hwnd, row.window) << row.message;
        EXPECT_EQ(msg.message, row.message);
        EXPECT_EQ(msg.wParam, row.wParam) << row.message;
    }
    EXPECT_FALSE(PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) << "a single WM_QUIT";
}

// A window filter passes over the older thread message, and (HWND)-1 passes over window messages.
// That leaves only WM_USER + 3, which the range 4 to 9 misses and the range 3 to 3 finds, as both
// ends are included.
TEST_F(WindowTest, FiltersSelectByWindowAndRange) {
    ASSERT_TRUE(PostMessageA(nullptr, WM_USER + 1, 0, 0));
    ASSERT_TRUE(PostMessageA(window_, WM_USER + 2, 0, 0));
    MSG msg{};
    ASSERT_TRUE(PeekMessageA(&msg, window_, 0, 0, PM_REMOVE));
    EXPECT_EQ(msg.message, WM_USER + 2u);
    ASSERT_TRUE(PostMessageA(window_, WM_USER + 3, 0, 0));
    ASSERT_TRUE(PeekMessageA(&msg, reinterpret_cast<HWND>(-1), 0, 0, PM_REMOVE));
    EXPECT_EQ(msg.message, WM_USER + 1u) << "(HWND)-1: thread messages only";
    EXPECT_FALSE(PeekMessageA(&msg, nullptr, WM_USER + 4, WM_USER + 9, PM_REMOVE));
    EXPECT_TRUE(PeekMessageA(&msg, nullptr, WM_USER + 3, WM_USER + 3, PM_REMOVE));
}

// The post may come before or after GetMessageA starts to wait; either order passes. The queue
// exists by then, since SetUp created a window on this thread. WM_QUIT turns the result to FALSE
// and carries the exit code in wParam.
TEST_F(WindowTest, GetMessageWaitsForAPostAndEndsOnQuit) {
    const DWORD self = GetCurrentThreadId();
    std::thread poster([self] { EXPECT_TRUE(PostThreadMessageA(self, WM_USER + 5, 5, 0)); });
    MSG msg{};
    EXPECT_EQ(GetMessageA(&msg, nullptr, 0, 0), TRUE);
    EXPECT_EQ(msg.message, WM_USER + 5u);
    poster.join();
    PostQuitMessage(3);
    EXPECT_EQ(GetMessageA(&msg, nullptr, 0, 0), FALSE);
    EXPECT_EQ(msg.message, WM_QUIT);
    EXPECT_EQ(msg.wParam, 3u);
}

TEST_F(WindowTest, PostingToAWindowThatIsGoneFails) {
    HWND ofEndedThread = nullptr;
    std::thread owner([&ofEndedThread] {
        ofEndedThread = CreateWindowExA(0, kClassName, "", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                                        nullptr, nullptr);
    });
    // The thread's state is destroyed as the thread ends, and its windows with it, so the value is
    // stale once the join returns.
    owner.join();
    ASSERT_NE(ofEndedThread, nullptr);

    HWND destroyed =
        CreateWindowExA(0, kClassName, "", 0, 0, 0, 0, 0, nullptr, nullptr, nullptr, nullptr);
    ASSERT_TRUE(PostMessageA(destroyed, WM_USER, 0, 0));
    ASSERT_TRUE(DestroyWindow(destroyed));
    // DestroyWindow calls the procedure itself instead of posting, so WM_DESTROY is already
    // recorded. The WM_USER posted before it was never dispatched.
    EXPECT_EQ(TakeDeliveries().back().message, WM_DESTROY);
    MSG msg;
    EXPECT_FALSE(PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) << "its queued message went with it";

    struct Row {
        const char* name;
        HWND window;
    };
    const Row rows[] = {
        {"never created", reinterpret_cast<HWND>(0x1234)},
        {"destroyed", destroyed},
        {"owner thread ended", ofEndedThread},
    };
    for (const Row& row : rows) {
        // Clears the error so that a code left by the previous row cannot satisfy the check.
        SetLastError(0);
        EXPECT_FALSE(PostMessageA(row.window, WM_USER, 0, 0)) << row.name;
        EXPECT_EQ(GetLastError(), ERROR_INVALID_WINDOW_HANDLE) << row.name;
        EXPECT_FALSE(IsWindow(row.window)) << row.name;
    }
}

TEST_F(WindowTest, OnlyTheOwningThreadDestroysAWindow) {
    // The last error is kept per thread, so it is read on the thread whose call failed and carried
    // back with the result.
    const auto [destroyed, error] = [this] {
        std::pair<BOOL, DWORD> result;
        std::thread other([&] {
            result.first = DestroyWindow(window_);
            result.second = GetLastError();
        });
        other.join();
        return result;
    }();
    EXPECT_FALSE(destroyed);
    EXPECT_EQ(error, ERROR_ACCESS_DENIED);
    EXPECT_TRUE(IsWindow(window_));
}

// Follows one class through its life: a duplicate name is refused, a live window blocks its
// removal, and after removal no window can be made from it. The names differ in case on purpose,
// as lookups ignore it.
TEST(WindowClassTest, RegistrationRules) {
    WNDCLASSA windowClass{};
    windowClass.lpfnWndProc = DefWindowProcA;
    windowClass.lpszClassName = "WendaroClassRules";
    ASSERT_NE(RegisterClassA(&windowClass), 0);
    windowClass.lpszClassName = "wendaroclassrules";
    SetLastError(0);
    EXPECT_EQ(RegisterClassA(&windowClass), 0) << "class names ignore case";
    EXPECT_EQ(GetLastError(), ERROR_CLASS_ALREADY_EXISTS);

    HWND window = CreateWindowExA(0, "WENDAROCLASSRULES", "", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                                  nullptr, nullptr);
    ASSERT_NE(window, nullptr);
    // The window made under the upper case name counts against the class registered in mixed case.
    EXPECT_FALSE(UnregisterClassA("WendaroClassRules", nullptr));
    EXPECT_EQ(GetLastError(), ERROR_CLASS_HAS_WINDOWS);
    ASSERT_TRUE(DestroyWindow(window));
    EXPECT_TRUE(UnregisterClassA("WendaroClassRules", nullptr));

    SetLastError(0);
    EXPECT_EQ(CreateWindowExA(0, "WendaroClassRules", "", 0, 0, 0, 0, 0, nullptr, nullptr, nullptr,
                              nullptr),
              nullptr);
    EXPECT_EQ(GetLastError(), ERROR_CANNOT_FIND_WND_CLASS);
}

// MsgWaitForMultipleObjects on an event and the queue, with the wake mask
// 0xFF. Each row runs on a fresh thread, so with a fresh queue.
TEST(MsgWaitTest, WakesOnlyForNewInput) {
    constexpr DWORD kMask = 0xFF;
    // `before` runs on the new thread, ahead of the wait, to bring its queue and the event into
    // the state under test.
    struct Row {
        const char* name;
        std::function<void(HANDLE event)> before;
        DWORD wakeMask;
        DWORD expected;
    };
    // Shared by the rows without a lock: each row's thread is joined before the next one starts.
    MSG msg;
    // With one handle in the list, WAIT_OBJECT_0 means the event was taken and WAIT_OBJECT_0 + 1
    // means new input.
    const Row rows[] = {
        {"empty queue", [](HANDLE) {}, kMask, WAIT_TIMEOUT},
        {"posted, not looked at", [](HANDLE) { PostMessageA(nullptr, WM_USER, 0, 0); }, kMask,
         WAIT_OBJECT_0 + 1},
        {"posted, then peeked without removing",
         [&msg](HANDLE) {
             // The peek marks the input as seen though the message stays queued, so the wait finds
             // nothing new.
             PostMessageA(nullptr, WM_USER, 0, 0);
             PeekMessageA(&msg, nullptr, 0, 0, PM_NOREMOVE);
         },
         kMask, WAIT_TIMEOUT},
        {"two posted, one removed",
         [&msg](HANDLE) {
             // One message is still queued, but the peek that removed the other marked both as
             // seen.
             PostMessageA(nullptr, WM_USER, 0, 0);
             PostMessageA(nullptr, WM_USER, 0, 0);
             PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE);
         },
         kMask, WAIT_TIMEOUT},
        {"a filtered peek that found nothing",
         [&msg](HANDLE) {
             // Even a peek that matches nothing marks the input as seen for this mask.
             PostMessageA(nullptr, WM_USER, 0, 0);
             PeekMessageA(&msg, nullptr, WM_USER + 1, WM_USER + 1, PM_NOREMOVE);
         },
         kMask, WAIT_TIMEOUT},
        {"the same, QS_ALLPOSTMESSAGE in the mask",
         [&msg](HANDLE) {
             // QS_ALLPOSTMESSAGE is tracked apart from the other bits: a filtered peek leaves it
             // set, and the next row shows that an unfiltered one clears it.
             PostMessageA(nullptr, WM_USER, 0, 0);
             PeekMessageA(&msg, nullptr, WM_USER + 1, WM_USER + 1, PM_NOREMOVE);
         },
         kMask | QS_ALLPOSTMESSAGE, WAIT_OBJECT_0 + 1},
        {"QS_ALLPOSTMESSAGE after an unfiltered peek",
         [&msg](HANDLE) {
             PostMessageA(nullptr, WM_USER, 0, 0);
             PeekMessageA(&msg, nullptr, 0, 0, PM_NOREMOVE);
         },
         kMask | QS_ALLPOSTMESSAGE, WAIT_TIMEOUT},
        {"quit after seen input",
         [&msg](HANDLE) {
             // The post has been seen, so only the quit can end this wait.
             PostMessageA(nullptr, WM_USER, 0, 0);
             PeekMessageA(&msg, nullptr, 0, 0, PM_NOREMOVE);
             PostQuitMessage(0);
         },
         kMask, WAIT_OBJECT_0 + 1},
        {"posted, mask without posted messages",
         [](HANDLE) { PostMessageA(nullptr, WM_USER, 0, 0); }, QS_KEY | QS_TIMER, WAIT_TIMEOUT},
        {"event set", [](HANDLE event) { SetEvent(event); }, kMask, WAIT_OBJECT_0},
        {"event set and new input: the event first",
         [](HANDLE event) {
             // The post comes first, but a wait tests its handles before it looks at the queue.
             PostMessageA(nullptr, WM_USER, 0, 0);
             SetEvent(event);
         },
         kMask, WAIT_OBJECT_0},
    };
    for (const Row& row : rows) {
        // Auto-reset and not set at first; a new one per row keeps a set event from leaking into
        // the next.
        HANDLE event = CreateEventA(nullptr, FALSE, FALSE, nullptr);
        DWORD result = 0;
        std::thread fresh([&] {
            row.before(event);
            // With a timeout of 0 a row that finds nothing returns WAIT_TIMEOUT at once instead of
            // hanging the test.
            result = MsgWaitForMultipleObjects(1, &event, FALSE, 0, row.wakeMask);
        });
        fresh.join();
        EXPECT_EQ(result, row.expected) << row.name;
        CloseHandle(event);
    }
}

// Taking the event leaves the input new. The first wait takes and resets the event, the second
// finds it unset, and the third returns at once for the message posted before them.
TEST(MsgWaitTest, EventTakenByTheWaitNewInputStays) {
    HANDLE event = CreateEventA(nullptr, FALSE, FALSE, nullptr);
    std::thread fresh([event] {
        PostMessageA(nullptr, WM_USER, 0, 0);
        SetEvent(event);
        EXPECT_EQ(MsgWaitForMultipleObjects(1, &event, FALSE, INFINITE, 0xFF), WAIT_OBJECT_0);
        EXPECT_EQ(WaitForSingleObject(event, 0), WAIT_TIMEOUT) << "the wait reset it";
        EXPECT_EQ(MsgWaitForMultipleObjects(1, &event, FALSE, INFINITE, 0xFF), WAIT_OBJECT_0 + 1);
    });
    fresh.join();
    CloseHandle(event);
}

TEST(MsgWaitTest, OtherThreadsEndAnUnlimitedWait) {
    HANDLE event = CreateEventA(nullptr, FALSE, FALSE, nullptr);
    std::thread fresh([event] {
        const DWORD self = GetCurrentThreadId();
        MSG msg;
        PeekMessageA(&msg, nullptr, 0, 0, PM_NOREMOVE);  // makes the queue
        std::thread poster([self] { PostThreadMessageA(self, WM_USER + 7, 0, 0); });
        EXPECT_EQ(MsgWaitForMultipleObjects(1, &event, FALSE, INFINITE, 0xFF), WAIT_OBJECT_0 + 1);
        poster.join();
        // This unfiltered removal also leaves no new input, so the next wait can end only through
        // the event.
        ASSERT_TRUE(PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE));
        EXPECT_EQ(msg.message, WM_USER + 7u);

        std::thread setter([event] { SetEvent(event); });
        EXPECT_EQ(MsgWaitForMultipleObjects(1, &event, FALSE, INFINITE, 0xFF), WAIT_OBJECT_0);
        setter.join();
    });
    fresh.join();
    CloseHandle(event);
}

// These waits run on the test thread with a mask, so new input left in its queue would end them
// with the index after the last handle.
TEST(MsgWaitTest, MutexesInTheList) {
    HANDLE release = CreateEventA(nullptr, FALSE, FALSE, nullptr);
    HANDLE held = CreateMutexA(nullptr, FALSE, nullptr);
    HANDLE abandoned = CreateMutexA(nullptr, FALSE, nullptr);
    // Ends while owning the mutex, which leaves it abandoned.
    std::thread([abandoned] {
        EXPECT_EQ(WaitForSingleObject(abandoned, 0), WAIT_OBJECT_0);
    }).join();
    HANDLE both[] = {release, abandoned};
    // The event at index 0 is not set, so the mutex at index 1 is taken. An abandoned result still
    // grants ownership, hence the release that follows.
    EXPECT_EQ(MsgWaitForMultipleObjects(2, both, FALSE, 0, 0xFF), WAIT_ABANDONED_0 + 1);
    ReleaseMutex(abandoned);

    // Held by another thread until it is told to release: the wait returns
    // once it has.
    std::mutex lock;
    std::condition_variable changed;
    // Keeps the handshake right even if the owner notifies before this thread waits.
    bool taken = false;
    std::thread owner([&] {
        EXPECT_EQ(WaitForSingleObject(held, 0), WAIT_OBJECT_0);
        {
            std::lock_guard<std::mutex> guard(lock);
            taken = true;
            changed.notify_all();
        }
        // Keeps the mutex held until the main thread has seen its wait time out.
        WaitForSingleObject(release, INFINITE);
        ReleaseMutex(held);
    });
    {
        std::unique_lock<std::mutex> guard(lock);
        changed.wait(guard, [&] { return taken; });
    }
    EXPECT_EQ(MsgWaitForMultipleObjects(1, &held, FALSE, 0, 0xFF), WAIT_TIMEOUT);
    std::thread releaser([release] { SetEvent(release); });
    // A mutex does not notify its waiters, so this wait notices the release by testing again every
    // 2 milliseconds.
    EXPECT_EQ(MsgWaitForMultipleObjects(1, &held, FALSE, INFINITE, 0xFF), WAIT_OBJECT_0);
    ReleaseMutex(held);
    releaser.join();
    owner.join();
    for (HANDLE handle : {release, held, abandoned}) {
        CloseHandle(handle);
    }
}

TEST(MsgWaitTest, BadArgumentsFailAtOnce) {
    HANDLE closed = CreateEventA(nullptr, FALSE, FALSE, nullptr);
    CloseHandle(closed);
    // The unlimited timeout shows that the handles are checked before any waiting starts.
    for (HANDLE handle : {HANDLE{nullptr}, closed}) {
        SetLastError(0);
        EXPECT_EQ(MsgWaitForMultipleObjects(1, &handle, FALSE, INFINITE, 0xFF), WAIT_FAILED);
        EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
    }
    // The event is already set, so a wait for it would succeed; the failure comes from asking to
    // wait for all handles.
    HANDLE event = CreateEventA(nullptr, FALSE, TRUE, nullptr);
    SetLastError(0);
    EXPECT_EQ(MsgWaitForMultipleObjects(1, &event, TRUE, INFINITE, 0xFF), WAIT_FAILED);
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
    CloseHandle(event);
}

}  // namespace
