// The agent's host side of a pass against a stand-in module
// (testdata/TestView.cpp) that keeps the view's contract without
// provisioning: the answer inside Authenticate and from another thread, each
// way authentication ends, a view that asks nothing, one that posts no
// completion message, and a second pass while the first holds the mutex.
#include "agent/AgentHost.h"

#include <gtest/gtest.h>
#include <unistd.h>
#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#endif

#include <cstdlib>
#include <future>
#include <string>
#include <thread>

#include "agent/AgentBrowser.h"
#include "components/store/StoreTesting.h"
#include "platform/Home.h"
#include "platform/Loader.h"
#include "platform/UniqueHandle.h"
#include "platform/testing/BuiltFiles.h"
#include "platform/testing/ScopedEnvironment.h"
#include "platform/testing/TemporaryHome.h"

namespace agent {
namespace {

constexpr char kPassphrase[] = "correct horse";

// A pipe whose read end is the passphrase descriptor.
class CPassphrasePipe {
  public:
#ifdef _WIN32
    CPassphrasePipe() { EXPECT_EQ(0, ::_pipe(fds_, 4096, _O_BINARY)); }
#else
    CPassphrasePipe() { EXPECT_EQ(0, ::pipe(fds_)); }
#endif
    ~CPassphrasePipe() {
        Close();
        ::close(fds_[0]);
    }
    CPassphrasePipe(const CPassphrasePipe&) = delete;
    CPassphrasePipe& operator=(const CPassphrasePipe&) = delete;

    int ReadEnd() const { return fds_[0]; }
    // Writes `text` and closes the write end (small: the pipe holds it whole).
    void WriteAndClose(const std::string& text) {
        if (!text.empty()) {
            EXPECT_EQ(ssize_t(text.size()), ::write(fds_[1], text.data(), text.size()));
        }
        Close();
    }

  private:
    void Close() {
        if (fds_[1] >= 0) ::close(fds_[1]);
        fds_[1] = -1;
    }
    int fds_[2] = {-1, -1};
};

int LastAnswer(HMODULE view) {
    FARPROC proc = GetProcAddress(view, "TestViewLastAnswer");
    return reinterpret_cast<int (*)()>(reinterpret_cast<void (*)()>(proc))();
}

class AgentHostTest : public ::testing::Test {
  protected:
    void SetUp() override {
        database_ = detail::HomePath("store.db");
        ASSERT_TRUE(store::testing::CreateLowCostVerifier(database_, kPassphrase));
        options_.module = detail::BuiltFile(detail::LibraryFileName("agent_test_view.dll"));
    }
    void TearDown() override { detail::SetEnvironment("WENDARO_TEST_VIEW", nullptr); }

    detail::TemporaryHome home_;
    HomeStore Store() const {
        HomeStore store;
        store.file.databasePath = database_;
        return store;
    }

    std::string database_;
    AgentOptions options_;
};

TEST_F(AgentHostTest, EachWayAPassEnds) {
    const std::string right = std::string(kPassphrase) + "\n";
    const struct {
        const char* name;
        const char* view;  // WENDARO_TEST_VIEW
        bool fromThread;
        std::string input;
        RunOutcome outcome;
        HRESULT result;
        int requests;
        AuthOutcome auth;
        int lastAnswer;  // 1 inside Authenticate, 2 during the view's wait
        bool completion;
    } rows[] = {
        {"answer inside Authenticate", "", false, right, RunOutcome::kOk, S_OK, 1,
         AuthOutcome::kSucceeded, 1, true},
        {"answer from another thread", "", true, right, RunOutcome::kOk, S_OK, 1,
         AuthOutcome::kSucceeded, 2, true},
        {"wrong passphrase", "", false, "wrong\n", RunOutcome::kAuthFailed, E_FAIL, 1,
         AuthOutcome::kFailed, 1, true},
        {"wrong passphrase from another thread", "", true, "wrong\n", RunOutcome::kAuthFailed,
         E_FAIL, 1, AuthOutcome::kFailed, 2, true},
        {"end of input cancels", "", false, "", RunOutcome::kAuthFailed, E_FAIL, 1,
         AuthOutcome::kCancelled, 1, true},
        {"view that asks nothing", "noauth", false, right, RunOutcome::kOk, S_OK, 0,
         AuthOutcome::kNotAsked, 0, true},
        {"view that posts nothing", "silent", false, right, RunOutcome::kPassFailed, E_FAIL, 0,
         AuthOutcome::kNotAsked, 0, false},
    };
    for (const auto& row : rows) {
        detail::SetEnvironment("WENDARO_TEST_VIEW", row.view);
        CPassphrasePipe pipe;
        pipe.WriteAndClose(row.input);
        options_.passphrase.descriptor = pipe.ReadEnd();
        options_.answerFromThread = row.fromThread;
        // Held here too, so that the view's record of its last answer
        // outlives the agent's FreeLibrary.
        const CLibrary view(LoadLibraryA(options_.module.c_str()));
        ASSERT_TRUE(view) << detail::LastLoadError();
        CStepLog log(nullptr);
        PassReport report;
        RunHostedPass(options_, Store(), &log, &report);
        EXPECT_EQ(row.lastAnswer, LastAnswer(view.Get())) << row.name;
        EXPECT_EQ(row.outcome, report.outcome) << row.name << ": " << report.message;
        EXPECT_EQ(row.result, report.result) << row.name;
        EXPECT_EQ(row.requests, report.authRequests) << row.name;
        EXPECT_EQ(row.auth, report.auth) << row.name;
        EXPECT_EQ(row.completion, report.completionReceived) << row.name;
        EXPECT_TRUE(report.agentObjectsReleased) << row.name;
        EXPECT_TRUE(report.moduleUnloadable) << row.name;
    }
}

TEST_F(AgentHostTest, ASecondPassWhileTheFirstWaitsForThePassphraseIsBusy) {
    CPassphrasePipe held;
    // Set when the first pass asks for the passphrase (true), or when it
    // ended without asking (false), so that the test never waits for good.
    std::promise<bool> asked;
    std::future<bool> firstAsked = asked.get_future();
    PassReport first;
    std::thread firstPass([&] {
        AgentOptions options = options_;
        options.passphrase.descriptor = held.ReadEnd();
        bool signalled = false;
        CStepLog log([&](const std::string& line) {
            if (!signalled && line.rfind("auth", 0) == 0 &&
                line.find("asked") != std::string::npos) {
                signalled = true;
                asked.set_value(true);
            }
        });
        RunHostedPass(options, Store(), &log, &first);
        if (!signalled) asked.set_value(false);
    });
    if (!firstAsked.get()) {
        firstPass.join();
        FAIL() << "the first pass never asked for the passphrase: " << first.message;
    }

    CPassphrasePipe unused;
    AgentOptions options = options_;
    options.passphrase.descriptor = unused.ReadEnd();
    CStepLog log(nullptr);
    PassReport second;
    RunHostedPass(options, Store(), &log, &second);
    held.WriteAndClose(std::string(kPassphrase) + "\n");
    firstPass.join();

    EXPECT_EQ(RunOutcome::kBusy, second.outcome) << second.message;
    EXPECT_EQ(E_FAIL, second.result);
    EXPECT_TRUE(second.completionReceived);
    EXPECT_EQ(0, second.authRequests);
    EXPECT_EQ(RunOutcome::kOk, first.outcome) << first.message;
    EXPECT_EQ(AuthOutcome::kSucceeded, first.auth);
}

}  // namespace
}  // namespace agent
