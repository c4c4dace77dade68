// Passes of the view through the loaded module: the gate before the pass
// object, the authentication wait and its answers (a view destroyed inside
// it, a browser that stops answering IAuthRequest), passes that find the
// mutex busy (another thread, another process, the pass's own thread), a
// mutex that a dead process left abandoned, a pass that ends by an
// exception, the order of the end of a pass, and which item the readers
// outside the pass take for the user's key.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "admin/InstructionWriter.h"
#include "agent/ProvisioningSnapshot.h"
#include "module/foundation/RegistryNames.h"
#include "module/host/JXShellView.h"
#include "module/host/StoredValueCodec.h"
#include "module/host/SupportExports.h"
#include "platform/Loader.h"
#include "platform/Synch.h"
#include "platform/UniqueHandle.h"
#include "platform/testing/RegistryTesting.h"
#include "tests/module/ModuleTesting.h"
#include "tests/support/StoreKeyShares.h"

namespace {

using namespace module_testing;

constexpr char kTestPassphrase[] = "correct horse";

// Posted by a browser to its host window to run code inside the wait.
constexpr UINT kRunInsideWait = WM_USER + 100;

class ViewPassTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ListTestAgents();
        SetStoreSettings();
        ASSERT_TRUE(store::testing::CreateLowCostVerifier(home_.DatabasePath(), kTestPassphrase));
        browser_ = MakeObject<CFakeBrowser>();
        browser_->SetHostWindow(window_.Handle());
        ComPtr<IUnknown> a;
        ComPtr<IUnknown> b;
        ASSERT_TRUE(test_support::MakeKeyShares(home_.DatabasePath(), kTestPassphrase, &a, &b));
        browser_->SetAuthObjects(a.Get(), b.Get());
        module_.emplace();
        ASSERT_NE(module_->Handle(), nullptr);
        view_ = module_->MakeView();
        ASSERT_TRUE(view_);
    }

    HRESULT RunPass(IKAEShellView* view, IKAEShellBrowser* browser) {
        return view->CreateViewWindow(browser, nullptr, nullptr);
    }
    HRESULT RunPass() { return RunPass(view_.Get(), browser_.Get()); }
    void ExpectBusyForAnotherThread(IKAEShellView* view);

    // Removes "ProvManager" and the first item sections: no key, no
    // instruction.
    void ClearItems() {
        store::testing::CStoreServer server;
        ComPtr<IManageStorage> store;
        ASSERT_HR(S_OK, server.Create(&store));
        for (const char* section : {"ProvManager", "ProvItem0", "ProvItem1", "ProvItem2"}) {
            store->SelectSection(0, section);
            store->DeleteSection();
        }
        ASSERT_HR(S_OK, store->Save());
    }

    // Value names of the store's ProvManager section: what passes wrote.
    std::vector<std::string> ProvManagerNames() {
        store::testing::CStoreServer server;
        ComPtr<IManageStorage> store;
        EXPECT_HR(S_OK, server.Create(&store));
        if (!store) return {};
        store->SelectSection(0, "ProvManager");
        return store::testing::ListNames(store.Get());
    }

    store::testing::CTemporaryHome home_;
    CHostWindow window_;
    std::optional<CLoadedModule> module_;  // loaded once the agent list names this test
    ComPtr<CComObject<CFakeBrowser>> browser_;
    ComPtr<IKAEShellView> view_;
};

TEST_F(ViewPassTest, FirstPassAuthenticatesForItsKeyTheNextAsksNothing) {
    EXPECT_HR(S_OK, RunPass());
    EXPECT_EQ(browser_->AuthenticateCalls(), 1);
    EXPECT_EQ(browser_->LastMode(), 1);
    EXPECT_EQ(window_.TakeCompletions(), 1);
    EXPECT_FALSE(ProvManagerNames().empty()) << "the key item was written";
    EXPECT_TRUE(PassMutexIsFree());

    EXPECT_HR(S_OK, RunPass(module_->MakeView().Get(), browser_.Get()));
    EXPECT_EQ(browser_->AuthenticateCalls(), 1) << "the published key needs no authentication";
    EXPECT_EQ(window_.TakeCompletions(), 1);
}

// The references that `object` holds now.
ULONG References(IUnknown* object) {
    object->AddRef();
    return object->Release();
}

// What a browser does with the callback inside Authenticate; a thread it
// starts is joined after the pass.
using Answer = void (*)(IAuthCallback* callback, IUnknown* a, IUnknown* b, std::thread* later);

// Answers from a thread of its own, as an agent that authenticates
// elsewhere does.
template <typename Call>
void AnswerLater(IAuthCallback* callback, std::thread* later, Call call) {
    callback->AddRef();
    *later = std::thread([=] {
        call(callback);
        callback->Release();
    });
}

struct AnswerRow {
    const char* name;
    Answer answer;
    HRESULT expected;
};

const AnswerRow kAnswers[] = {
    {"SuccessInsideAuthenticate",
     [](IAuthCallback* callback, IUnknown* a, IUnknown* b, std::thread*) {
         EXPECT_HR(S_OK, callback->OnAuthSuccess(a, b));
     },
     S_OK},
    {"SuccessFromAnotherThread",
     [](IAuthCallback* callback, IUnknown* a, IUnknown* b, std::thread* later) {
         AnswerLater(callback, later,
                     [a, b](IAuthCallback* c) { EXPECT_HR(S_OK, c->OnAuthSuccess(a, b)); });
     },
     S_OK},
    {"NullObjectRefusedTheWaitGoesOn",
     [](IAuthCallback* callback, IUnknown* a, IUnknown* b, std::thread* later) {
         EXPECT_HR(E_FAIL, callback->OnAuthSuccess(a, nullptr));
         EXPECT_HR(E_FAIL, callback->OnAuthSuccess(nullptr, b));
         AnswerLater(callback, later,
                     [a, b](IAuthCallback* c) { EXPECT_HR(S_OK, c->OnAuthSuccess(a, b)); });
     },
     S_OK},
    {"FailureFromAnotherThread",
     [](IAuthCallback* callback, IUnknown*, IUnknown*, std::thread* later) {
         AnswerLater(callback, later,
                     [](IAuthCallback* c) { EXPECT_HR(S_OK, c->OnAuthFailure(5)); });
     },
     E_FAIL},
    {"CancelFromAnotherThread",
     [](IAuthCallback* callback, IUnknown*, IUnknown*, std::thread* later) {
         AnswerLater(callback, later, [](IAuthCallback* c) { EXPECT_HR(S_OK, c->OnAuthCancel()); });
     },
     E_FAIL},
    {"FailureInsideAuthenticate",
     [](IAuthCallback* callback, IUnknown*, IUnknown*, std::thread*) {
         EXPECT_HR(S_OK, callback->OnAuthFailure(1));
     },
     E_FAIL},
    {"FailureAfterASuccess",
     [](IAuthCallback* callback, IUnknown* a, IUnknown* b, std::thread*) {
         EXPECT_HR(S_OK, callback->OnAuthSuccess(a, b));
         EXPECT_HR(S_OK, callback->OnAuthFailure(2));
     },
     E_FAIL},
    {"CancelAfterASuccess",
     [](IAuthCallback* callback, IUnknown* a, IUnknown* b, std::thread*) {
         EXPECT_HR(S_OK, callback->OnAuthSuccess(a, b));
         EXPECT_HR(S_OK, callback->OnAuthCancel());
     },
     E_FAIL},
};

void PrintTo(const AnswerRow& row, std::ostream* out) { *out << row.name; }

class AuthenticationAnswerTest : public ViewPassTest,
                                 public ::testing::WithParamInterface<AnswerRow> {};

TEST_P(AuthenticationAnswerTest, EndsThePassWithTheAnswer) {
    const AnswerRow& row = GetParam();
    std::thread later;
    browser_->onAuthenticate = [&](IAuthCallback* callback) {
        row.answer(callback, browser_->AuthObjectA(), browser_->AuthObjectB(), &later);
    };
    const ULONG a = References(browser_->AuthObjectA());
    const ULONG b = References(browser_->AuthObjectB());
    EXPECT_HR(row.expected, RunPass());
    if (later.joinable()) later.join();
    EXPECT_EQ(browser_->AuthenticateCalls(), 1);
    EXPECT_EQ(window_.TakeCompletions(), 1);
    EXPECT_TRUE(PassMutexIsFree());
    EXPECT_EQ(ProvManagerNames().empty(), FAILED(row.expected))
        << "a key item is written only once authenticated";
    // The view keeps the objects of a success until the next request; a
    // failure or cancel drops those of a success before it.
    const ULONG kept = SUCCEEDED(row.expected) ? 1 : 0;
    EXPECT_EQ(References(browser_->AuthObjectA()), a + kept);
    EXPECT_EQ(References(browser_->AuthObjectB()), b + kept);
}

INSTANTIATE_TEST_SUITE_P(Answers, AuthenticationAnswerTest, ::testing::ValuesIn(kAnswers),
                         [](const ::testing::TestParamInfo<AnswerRow>& info) {
                             return std::string(info.param.name);
                         });

TEST_F(ViewPassTest, QuitDuringTheWaitIsPostedAgainAndFailsTheGate) {
    browser_->onAuthenticate = [](IAuthCallback*) { PostQuitMessage(7); };
    EXPECT_HR(E_FAIL, RunPass());
    EXPECT_EQ(window_.TakeCompletions(), 1);
    EXPECT_EQ(window_.QuitCode(), 7) << "the host's loop still sees the quit";
    EXPECT_TRUE(PassMutexIsFree());
}

// DestroyViewWindow from a window procedure that the authentication wait
// runs gives up the pass mutex and the event: the wait ends, and the pass
// ends as failed without writing anything, whatever the host answered.
TEST_F(ViewPassTest, DestroyViewWindowInsideTheWaitEndsThePassUnwritten) {
    const struct {
        const char* name;
        bool successBefore;  // OnAuthSuccess before DestroyViewWindow
        bool successAfter;   // and after it
    } rows[] = {
        {"destroyed without an answer", false, false},
        {"answered, then destroyed", true, false},
        {"destroyed, then answered", false, true},
    };
    for (const auto& row : rows) {
        ClearItems();
        ComPtr<IAuthCallback> pending;
        const auto answer = [&] {
            EXPECT_HR(S_OK,
                      pending->OnAuthSuccess(browser_->AuthObjectA(), browser_->AuthObjectB()));
        };
        window_.onMessage = [&](UINT message, WPARAM) {
            if (message != kRunInsideWait) return;
            if (row.successBefore) answer();
            EXPECT_HR(S_OK, view_->DestroyViewWindow()) << row.name;
            EXPECT_TRUE(PassMutexIsFree()) << row.name << ": given up by DestroyViewWindow";
            if (row.successAfter) answer();
        };
        browser_->onAuthenticate = [&](IAuthCallback* callback) {
            pending = ComPtr<IAuthCallback>(callback);
            PostMessageA(window_.Handle(), kRunInsideWait, 0, 0);
        };
        EXPECT_HR(E_FAIL, RunPass()) << row.name;
        pending.Reset();
        EXPECT_EQ(window_.TakeCompletions(), 1) << row.name;
        EXPECT_TRUE(PassMutexIsFree()) << row.name;
        EXPECT_TRUE(ProvManagerNames().empty()) << row.name << ": written without the mutex";
    }
}

// A browser that answered IAuthRequest when the pass began but not when the
// pass asks for authentication: nobody is left to answer, so the pass ends
// as failed at once instead of waiting.
TEST_F(ViewPassTest, ABrowserThatStopsAnsweringIAuthRequestEndsThePass) {
    browser_->AnswerAuthRequestQueries(1);
    EXPECT_HR(E_FAIL, RunPass());
    EXPECT_EQ(browser_->AuthRequestQueries(), 2) << "the pass reached its request";
    EXPECT_EQ(browser_->AuthenticateCalls(), 0);
    EXPECT_EQ(window_.TakeCompletions(), 1);
    EXPECT_TRUE(PassMutexIsFree());
    EXPECT_TRUE(ProvManagerNames().empty());
}

// A pass ended by an exception (here the support library, whose first
// function cannot be bound once the pass holds the mutex) still releases
// the mutex and posts the completion message, and returns the exception's
// HRESULT.
TEST_F(ViewPassTest, APassEndedByAnExceptionReleasesTheMutexAndPosts) {
    // An install folder whose support library is a library without any of
    // its functions.
    const std::filesystem::path folder = std::filesystem::path(home_.Path()) / "install";
    std::filesystem::create_directory(folder);
    std::filesystem::copy_file(BuiltFile(detail::LibraryFileName("loader_recorder.dll")),
                               folder / detail::LibraryFileName(kSupportLibraryName));
    detail::SetRegistryText(HKEY_LOCAL_MACHINE, kProductKey, kInstallPathValue, folder.string());
    EXPECT_HR(HRESULT_FROM_WIN32(ERROR_PROC_NOT_FOUND), RunPass());
    EXPECT_EQ(window_.TakeCompletions(), 1);
    EXPECT_TRUE(PassMutexIsFree());
    EXPECT_EQ(browser_->AuthenticateCalls(), 0);
    SetStoreSettings();
    EXPECT_TRUE(ProvManagerNames().empty());
}

// Runs `onRefresh` at each refresh that the support library is asked for,
// on the thread that asks, while it lives.
class CRefreshWatch {
  public:
    explicit CRefreshWatch(std::function<void()> onRefresh)
        : library_(LoadLibraryA(kSupportLibraryName)), onRefresh_(std::move(onRefresh)) {
        EXPECT_TRUE(library_) << detail::LastLoadError();
        if (!library_) return;
        setObserver_ = reinterpret_cast<decltype(&TandilSetObserver)>(
            reinterpret_cast<void (*)()>(GetProcAddress(library_.Get(), "TandilSetObserver")));
        EXPECT_NE(setObserver_, nullptr);
        if (setObserver_ != nullptr) setObserver_(&CRefreshWatch::Observe, this);
    }
    ~CRefreshWatch() {
        if (setObserver_ != nullptr) setObserver_(nullptr, nullptr);
    }
    CRefreshWatch(const CRefreshWatch&) = delete;
    CRefreshWatch& operator=(const CRefreshWatch&) = delete;

  private:
    static void Observe(void* context, const TandilNotification* note) {
        if (note->kind == kTandilNoteRefresh) static_cast<CRefreshWatch*>(context)->onRefresh_();
    }

    CLibrary library_;
    std::function<void()> onRefresh_;
    decltype(&TandilSetObserver) setObserver_ = nullptr;
};

// The end of a pass: the mutex is released before the refresh is asked for,
// and the completion message is posted after it, so that a host that starts
// the next pass on the message finds the mutex free.
TEST_F(ViewPassTest, TheMutexGoesBeforeTheRefreshAndTheMessageComesAfterIt) {
    int refreshes = 0;
    bool mutexFree = false;
    bool messagePosted = true;
    const CRefreshWatch watch([&] {
        ++refreshes;
        mutexFree = PassMutexIsFree();
        MSG message;
        messagePosted = PeekMessageA(&message, window_.Handle(), kPassCompleteMessage,
                                     kPassCompleteMessage, PM_NOREMOVE) != FALSE;
    });
    EXPECT_HR(S_OK, RunPass());  // it publishes the key, so it asks for a refresh
    EXPECT_EQ(refreshes, 1);
    EXPECT_TRUE(mutexFree);
    EXPECT_FALSE(messagePosted);
    EXPECT_EQ(window_.TakeCompletions(), 1);
}

// Whether a pass publishes a key, and which item the administrator's side
// and the agent's report take for the user's key, agree: a pass publishes
// exactly when neither finds one, and afterwards both take what it wrote.
TEST_F(ViewPassTest, EveryReaderTakesTheItemThePassTakesForTheUsersKey) {
    const struct {
        const char* name;
        LONG counter;
        unsigned long item;  // the key item's number
        const char* type;
        bool taken;
    } rows[] = {
        {"a complete item", 1, 0, "USER", true},
        {"an item at Counter, its publication not completed", 2, 2, "USER", false},
        {"a KEYTYPE that is a part of USER", 1, 0, "US", false},
        {"an empty KEYTYPE", 1, 0, "", false},
    };
    const std::string seeded = "a public key";
    store::testing::CStoreServer server;
    const auto open = [&] {
        ComPtr<IManageStorage> store;
        EXPECT_HR(S_OK, server.Create(&store));
        return store;
    };
    for (const auto& row : rows) {
        const std::string item = "ProvItem" + std::to_string(row.item);
        ClearItems();
        {
            const ComPtr<IManageStorage> store = open();
            ASSERT_TRUE(store);
            store->SelectSection(0, "ProvManager");
            ASSERT_HR(S_OK,
                      WriteStoredCounter(store.Get(), "Counter", static_cast<DWORD>(row.counter)));
            ASSERT_HR(S_OK, WriteStoredText(store.Get(), item.c_str(), item));
            store->SelectSection(0, item.c_str());
            ASSERT_HR(S_OK, WriteStoredText(store.Get(), "KEYTYPE", row.type));
            ASSERT_HR(S_OK, store::testing::Write(store.Get(), "PublicKey0", seeded));
            ASSERT_HR(S_OK, store->Save());
        }
        // What each reader takes: the administrator's key and the agent's item.
        const auto take = [&](std::vector<BYTE>* key) -> std::string {
            const ComPtr<IManageStorage> store = open();
            const bool found = FindPublishedUserKey(store.Get(), key);
            agent::ProvisioningSnapshot snapshot;
            std::string message;
            agent::HomeStore home;
            home.file.databasePath = home_.DatabasePath();
            EXPECT_TRUE(agent::ReadProvisioningSnapshot(home, &snapshot, &message)) << message;
            const agent::KeyItem* user = snapshot.UserKey();
            EXPECT_EQ(found, user != nullptr) << row.name;
            if (user != nullptr) {
                EXPECT_EQ(user->publicKeyLength, key->size()) << row.name;
            }
            return user != nullptr ? user->item : std::string();
        };
        std::vector<BYTE> key;
        EXPECT_EQ(take(&key), row.taken ? item : "") << row.name;

        const int asked = browser_->AuthenticateCalls();
        EXPECT_HR(S_OK, RunPass()) << row.name;
        window_.TakeCompletions();
        EXPECT_EQ(browser_->AuthenticateCalls() - asked, row.taken ? 0 : 1)
            << row.name << ": a key is made when none is taken";

        // A new key is published under the number Counter.
        const std::string published = row.taken ? item : "ProvItem" + std::to_string(row.counter);
        EXPECT_EQ(take(&key), published) << row.name;
        EXPECT_EQ(std::string(key.begin(), key.end()) == seeded, row.taken) << row.name;
    }
}

TEST_F(ViewPassTest, ReentryOnThePassThreadIsRefusedAsBusy) {
    const ComPtr<IKAEShellView> otherView = module_->MakeView();
    HRESULT sameView = S_OK;
    HRESULT anotherView = S_OK;
    HRESULT viewWindow = S_OK;
    ComPtr<IAuthCallback> pending;
    window_.onMessage = [&](UINT message, WPARAM) {
        if (message != kRunInsideWait) return;
        sameView = RunPass(view_.Get(), browser_.Get());
        anotherView = RunPass(otherView.Get(), browser_.Get());
        HWND untouched = reinterpret_cast<HWND>(1);
        viewWindow = view_->GetViewWindow(&untouched);
        EXPECT_EQ(untouched, reinterpret_cast<HWND>(1));
        EXPECT_HR(S_OK, pending->OnAuthSuccess(browser_->AuthObjectA(), browser_->AuthObjectB()));
    };
    browser_->onAuthenticate = [&](IAuthCallback* callback) {
        pending = ComPtr<IAuthCallback>(callback);
        PostMessageA(window_.Handle(), kRunInsideWait, 0, 0);
    };
    EXPECT_HR(S_OK, RunPass());
    pending.Reset();
    EXPECT_HR(E_FAIL, sameView);
    EXPECT_HR(E_FAIL, anotherView);
    EXPECT_HR(E_FAIL, viewWindow);
    EXPECT_EQ(browser_->AuthenticateCalls(), 1) << "no second pass started";
    EXPECT_EQ(window_.TakeCompletions(), 3) << "one for each refusal, one for the pass";
    EXPECT_TRUE(PassMutexIsFree());
}

// While the pass waits for authentication, another thread runs a pass with
// a browser and host window of its own, on `view`: it must find the mutex
// busy, and the running pass must keep its own browser and host window.
void ViewPassTest::ExpectBusyForAnotherThread(IKAEShellView* view) {
    HRESULT other = S_OK;
    int otherCompletions = -1;
    int otherAuthentications = -1;
    browser_->onAuthenticate = [&](IAuthCallback* callback) {
        std::thread([&] {
            CHostWindow window;
            const auto browser = MakeObject<CFakeBrowser>();
            browser->SetHostWindow(window.Handle());
            other = RunPass(view, browser.Get());
            otherCompletions = window.TakeCompletions();
            otherAuthentications = browser->AuthenticateCalls();
        }).join();
        EXPECT_HR(S_OK, callback->OnAuthSuccess(browser_->AuthObjectA(), browser_->AuthObjectB()));
    };
    EXPECT_HR(S_OK, RunPass());
    EXPECT_HR(E_FAIL, other);
    EXPECT_EQ(otherCompletions, 1);
    EXPECT_EQ(otherAuthentications, 0);
    EXPECT_EQ(window_.TakeCompletions(), 1);
    EXPECT_TRUE(PassMutexIsFree());
}

TEST_F(ViewPassTest, BusyForAnotherThreadWithItsOwnView) {
    const ComPtr<IKAEShellView> otherView = module_->MakeView();
    ExpectBusyForAnotherThread(otherView.Get());
}

TEST_F(ViewPassTest, BusyForAnotherThreadOnTheRunningView) {
    ExpectBusyForAnotherThread(view_.Get());
}

TEST_F(ViewPassTest, BusyForAnotherProcess) {
    int child = -1;
    browser_->onAuthenticate = [&](IAuthCallback* callback) {
        child = RunChild("second-view");
        EXPECT_HR(S_OK, callback->OnAuthSuccess(browser_->AuthObjectA(), browser_->AuthObjectB()));
    };
    EXPECT_HR(S_OK, RunPass());
    EXPECT_EQ(child, 0) << "the other process's pass: E_FAIL and one completion message";
    EXPECT_EQ(window_.TakeCompletions(), 1);
}

TEST_F(ViewPassTest, AbandonedMutexIsBusyOnceThenFree) {
    // Held open here, so the mutex outlives the process that dies owning it.
    const CHandle mutex(CreateMutexA(nullptr, FALSE, kPassMutexName));
    ASSERT_EQ(RunChild("hold-mutex"), 0);

    EXPECT_HR(E_FAIL, RunPass());
    EXPECT_EQ(window_.TakeCompletions(), 1);
    EXPECT_EQ(browser_->AuthenticateCalls(), 0);
    EXPECT_TRUE(PassMutexIsFree()) << "the abandoned mutex was given up, not kept by this thread";

    EXPECT_HR(S_OK, RunPass());
    EXPECT_EQ(window_.TakeCompletions(), 1);
}

TEST_F(ViewPassTest, GateEndsBeforeThePassObject) {
    struct Row {
        const char* name;
        bool withBrowser;
        bool withHostWindow;
        bool withAuthRequest;
        bool withStoreSetting;
        const char* storeFile;  // by its library name; NULL: the real one
        int completions;
    };
    const Row rows[] = {
        {"NULL browser", false, false, true, true, nullptr, 0},
        {"no host window", true, false, true, true, nullptr, 0},
        {"no store setting", true, true, true, false, nullptr, 1},
        {"store file that is no server", true, true, true, true, "tandil6.dll", 1},
        {"browser without IAuthRequest", true, true, false, true, nullptr, 1},
    };
    const std::string shell = "SOFTWARE\\Tessarine\\Shell";
    for (const Row& row : rows) {
        SetStoreSettings();
        if (!row.withStoreSetting)
            detail::DeleteRegistryValue(HKEY_LOCAL_MACHINE, shell.c_str(), "Resource");
        if (row.storeFile != nullptr)
            detail::SetRegistryText(HKEY_LOCAL_MACHINE, shell.c_str(), "Resource",
                                    BuiltFile(detail::LibraryFileName(row.storeFile)));
        const auto withAuth = MakeObject<CFakeBrowser>();
        const auto withoutAuth = MakeObject<CBrowserWithoutAuth>();
        const HWND host = row.withHostWindow ? window_.Handle() : nullptr;
        withAuth->SetHostWindow(host);
        withoutAuth->SetHostWindow(host);
        IKAEShellBrowser* browser = nullptr;
        if (row.withBrowser) {
            browser = row.withAuthRequest ? static_cast<IKAEShellBrowser*>(withAuth.Get())
                                          : static_cast<IKAEShellBrowser*>(withoutAuth.Get());
        }
        EXPECT_HR(E_FAIL, RunPass(view_.Get(), browser)) << row.name;
        EXPECT_EQ(window_.TakeCompletions(), row.completions) << row.name;
        EXPECT_EQ(withAuth->AuthenticateCalls(), 0) << row.name;
        EXPECT_TRUE(PassMutexIsFree()) << row.name;
    }
    SetStoreSettings();
    EXPECT_TRUE(ProvManagerNames().empty()) << "nothing written";
}

TEST_F(ViewPassTest, IdleViewSlots) {
    HWND untouched = reinterpret_cast<HWND>(1);
    EXPECT_HR(E_FAIL, view_->GetViewWindow(&untouched));
    EXPECT_EQ(untouched, reinterpret_cast<HWND>(1));
    EXPECT_HR(S_OK, view_->DestroyViewWindow());
    EXPECT_HR(E_NOTIMPL, view_->ViewSlot4(nullptr));
    EXPECT_HR(E_NOTIMPL, view_->ViewSlot5(nullptr));
    EXPECT_HR(E_NOTIMPL, view_->ViewSlot6(nullptr));
    EXPECT_HR(E_NOTIMPL, view_->ViewSlot7(nullptr));
    EXPECT_HR(E_NOTIMPL, view_->ViewSlot8());
    EXPECT_HR(E_NOTIMPL, view_->ViewSlot11(nullptr));
    EXPECT_HR(E_NOTIMPL, view_->ViewSlot12());
}

}  // namespace
