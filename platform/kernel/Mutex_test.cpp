#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <thread>

#include "platform/Loader.h"
#include "platform/Synch.h"
#include "platform/kernel/MutexMemory.h"

extern char** environ;

namespace {

// Runs `work` on a thread of its own and returns its result once the thread
// has ended.
template <class Work>
auto OnOtherThread(Work work) {
    decltype(work()) result{};
    std::thread thread([&] { result = work(); });
    thread.join();
    return result;
}

DWORD TestFromOtherThread(HANDLE mutex) {
    return OnOtherThread([mutex] {
        const DWORD result = WaitForSingleObject(mutex, 0);
        if (result == WAIT_OBJECT_0) {
            ReleaseMutex(mutex);
        }
        return result;
    });
}

// A name that no other test run uses.
std::string UniqueName(const char* stem) {
    const auto* test = ::testing::UnitTest::GetInstance()->current_test_info();
    return std::string("wendaro-test.") + std::to_string(getpid()) + "." + test->name() + "." +
           stem;
}

// The probe's exit code (see testdata/MutexProbe.cpp), -1 when it could not
// run.
int RunProbe(const std::string& name, const char* action) {
    char path[4096];
    const std::string executable(path, GetModuleFileNameA(nullptr, path, sizeof(path)));
    std::string probe = executable.substr(0, executable.rfind('/')) + "/kernel_mutex_probe";
    std::string nameArgument = name;
    std::string actionArgument = action;
    char* arguments[] = {probe.data(), nameArgument.data(), actionArgument.data(), nullptr};
    pid_t child = 0;
    if (posix_spawn(&child, probe.c_str(), nullptr, nullptr, arguments, environ) != 0) {
        return -1;
    }
    int status = 0;
    if (waitpid(child, &status, 0) != child || !WIFEXITED(status)) {
        return -1;
    }
    return WEXITSTATUS(status);
}

constexpr int kProbeExisted = 10;
constexpr int kProbeTaken = 0;
constexpr int kProbeTimeout = 1;
constexpr int kProbeAbandoned = 2;

// Closes its handles at the end of a test, so that a failed check leaks no
// named object into later tests.
class Handles {
  public:
    Handles() = default;
    ~Handles() {
        for (HANDLE handle : handles_) {
            CloseHandle(handle);
        }
    }
    Handles(const Handles&) = delete;
    Handles& operator=(const Handles&) = delete;

    HANDLE Keep(HANDLE handle) {
        if (handle != nullptr) {
            handles_.push_back(handle);
        }
        return handle;
    }
    void Close(HANDLE handle) {
        std::erase(handles_, handle);
        CloseHandle(handle);
    }

  private:
    std::vector<HANDLE> handles_;
};

// The ownership rules hold alike for unnamed and named mutexes.
class MutexOwnershipTest : public ::testing::TestWithParam<bool> {
  protected:
    HANDLE Create() {
        const std::string name = UniqueName("owned");
        return handles_.Keep(CreateMutexA(nullptr, FALSE, GetParam() ? name.c_str() : nullptr));
    }
    Handles handles_;
};

TEST_P(MutexOwnershipTest, EachWaitOfTheOwnerNeedsItsRelease) {
    HANDLE mutex = Create();
    ASSERT_NE(mutex, nullptr);
    EXPECT_EQ(WaitForSingleObject(mutex, 0), WAIT_OBJECT_0);
    EXPECT_EQ(WaitForSingleObject(mutex, INFINITE), WAIT_OBJECT_0);
    EXPECT_EQ(TestFromOtherThread(mutex), WAIT_TIMEOUT);
    EXPECT_TRUE(ReleaseMutex(mutex));
    EXPECT_EQ(TestFromOtherThread(mutex), WAIT_TIMEOUT) << "one count is still held";
    EXPECT_TRUE(ReleaseMutex(mutex));
    SetLastError(0);
    EXPECT_FALSE(ReleaseMutex(mutex)) << "released once more than taken";
    EXPECT_EQ(GetLastError(), ERROR_NOT_OWNER);
    EXPECT_EQ(TestFromOtherThread(mutex), WAIT_OBJECT_0);
}

TEST_P(MutexOwnershipTest, OnlyTheOwnerReleases) {
    HANDLE mutex = Create();
    ASSERT_EQ(WaitForSingleObject(mutex, 0), WAIT_OBJECT_0);
    const auto [released, error] = OnOtherThread([mutex] {
        SetLastError(0);
        const BOOL result = ReleaseMutex(mutex);
        return std::pair<BOOL, DWORD>(result, GetLastError());
    });
    EXPECT_FALSE(released);
    EXPECT_EQ(error, ERROR_NOT_OWNER);
    EXPECT_EQ(TestFromOtherThread(mutex), WAIT_TIMEOUT);
    EXPECT_TRUE(ReleaseMutex(mutex));
}

TEST_P(MutexOwnershipTest, FiniteWaitOnAMutexHeldElsewhereTimesOut) {
    HANDLE mutex = Create();
    ASSERT_EQ(WaitForSingleObject(mutex, 0), WAIT_OBJECT_0);
    EXPECT_EQ(OnOtherThread([mutex] { return WaitForSingleObject(mutex, 20); }), WAIT_TIMEOUT);
    EXPECT_TRUE(ReleaseMutex(mutex));
}

TEST_P(MutexOwnershipTest, ThreadEndingWhileHoldingAbandonsItToTheNextWaiter) {
    HANDLE mutex = Create();
    ASSERT_NE(mutex, nullptr);
    ASSERT_EQ(OnOtherThread([mutex] {
                  // Taken twice: abandonment hands over a count of one.
                  WaitForSingleObject(mutex, 0);
                  return WaitForSingleObject(mutex, 0);
              }),
              WAIT_OBJECT_0);

    EXPECT_EQ(WaitForSingleObject(mutex, INFINITE), WAIT_ABANDONED);
    EXPECT_EQ(TestFromOtherThread(mutex), WAIT_TIMEOUT) << "the waiter owns it now";
    EXPECT_EQ(WaitForSingleObject(mutex, 0), WAIT_OBJECT_0) << "later waits are recursion";
    EXPECT_TRUE(ReleaseMutex(mutex));
    EXPECT_TRUE(ReleaseMutex(mutex));
    EXPECT_FALSE(ReleaseMutex(mutex));
    EXPECT_EQ(TestFromOtherThread(mutex), WAIT_OBJECT_0);
}

TEST_P(MutexOwnershipTest, InitialOwnerTakesANewMutex) {
    const std::string name = UniqueName("initial");
    HANDLE mutex = handles_.Keep(CreateMutexA(nullptr, TRUE, GetParam() ? name.c_str() : nullptr));
    ASSERT_NE(mutex, nullptr);
    EXPECT_EQ(TestFromOtherThread(mutex), WAIT_TIMEOUT);
    EXPECT_TRUE(ReleaseMutex(mutex));
    EXPECT_FALSE(ReleaseMutex(mutex));
}

INSTANTIATE_TEST_SUITE_P(UnnamedAndNamed, MutexOwnershipTest, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "Named" : "Unnamed"; });

TEST(MutexTest, ClosingAHeldMutexKeepsItHeld) {
    Handles handles;
    const std::string name = UniqueName("closed");
    HANDLE first = CreateMutexA(nullptr, FALSE, name.c_str());
    ASSERT_NE(first, nullptr);
    ASSERT_EQ(WaitForSingleObject(first, 0), WAIT_OBJECT_0);
    HANDLE second = handles.Keep(CreateMutexA(nullptr, FALSE, name.c_str()));
    ASSERT_EQ(GetLastError(), ERROR_ALREADY_EXISTS);

    EXPECT_TRUE(CloseHandle(first));
    EXPECT_EQ(TestFromOtherThread(second), WAIT_TIMEOUT);
    EXPECT_EQ(RunProbe(name, "try"), kProbeExisted + kProbeTimeout);
    EXPECT_TRUE(ReleaseMutex(second)) << "ownership stayed with the thread";
    EXPECT_EQ(TestFromOtherThread(second), WAIT_OBJECT_0);
}

TEST(MutexTest, NamesOpenTheSameObject) {
    struct Row {
        const char* name;
        std::string first;
        std::string second;
        bool same;
    };
    // Beyond the system's limit for object names once escaped; such names
    // are hashed.
    const std::string longName(200, '%');
    const Row rows[] = {
        {"same name", "gate", "gate", true},
        {"Local prefix", "Local\\gate", "gate", true},
        {"letter case", "gate", "GATE", false},
        {"other name", "gate", "gate2", false},
        {"bytes that are escaped", "a/b c%", "a/b c%", true},
        {"escaped and plain differ", "a%2Fb", "a/b", false},
        {"long name", longName, longName, true},
        {"long names differ", longName, longName + "x", false},
    };
    for (const Row& row : rows) {
        Handles handles;
        const std::string stem = UniqueName("");
        // The prefix comes first, before the test's stem.
        auto withStem = [&stem](const std::string& name) {
            return name.starts_with("Local\\") ? "Local\\" + stem + name.substr(6) : stem + name;
        };
        const std::string first = withStem(row.first);
        const std::string second = withStem(row.second);
        HANDLE a = handles.Keep(CreateMutexA(nullptr, FALSE, first.c_str()));
        ASSERT_NE(a, nullptr) << row.name;
        EXPECT_EQ(GetLastError(), ERROR_SUCCESS) << row.name;
        HANDLE b = handles.Keep(CreateMutexA(nullptr, FALSE, second.c_str()));
        ASSERT_NE(b, nullptr) << row.name;
        EXPECT_EQ(GetLastError(), row.same ? ERROR_ALREADY_EXISTS : ERROR_SUCCESS) << row.name;
        EXPECT_NE(a, b) << row.name << ": every create gives a handle of its own";
        ASSERT_EQ(WaitForSingleObject(a, 0), WAIT_OBJECT_0);
        EXPECT_EQ(TestFromOtherThread(b), row.same ? WAIT_TIMEOUT : WAIT_OBJECT_0) << row.name;
        ReleaseMutex(a);
    }
}

TEST(MutexTest, NameIsFreeAgainAfterTheLastClose) {
    const std::string name = UniqueName("free");
    HANDLE first = CreateMutexA(nullptr, FALSE, name.c_str());
    ASSERT_NE(first, nullptr);
    HANDLE second = CreateMutexA(nullptr, FALSE, name.c_str());
    ASSERT_EQ(GetLastError(), ERROR_ALREADY_EXISTS);
    EXPECT_TRUE(CloseHandle(first));
    EXPECT_TRUE(CloseHandle(second));

    HANDLE again = CreateMutexA(nullptr, FALSE, name.c_str());
    ASSERT_NE(again, nullptr);
    EXPECT_EQ(GetLastError(), ERROR_SUCCESS);
    CloseHandle(again);
    EXPECT_NE(access(("/dev/shm" + detail::MutexObjectName(name)).c_str(), F_OK), 0)
        << "the last close unlinks the shared object";
}

TEST(MutexTest, NameLongerThanMaxPathFails) {
    const std::string name(MAX_PATH + 1, 'n');
    SetLastError(0);
    EXPECT_EQ(CreateMutexA(nullptr, FALSE, name.c_str()), nullptr);
    EXPECT_EQ(GetLastError(), ERROR_FILENAME_EXCED_RANGE);
}

TEST(MutexTest, AnotherProcessSeesTheSameMutex) {
    Handles handles;
    const std::string name = UniqueName("shared");
    HANDLE mutex = handles.Keep(CreateMutexA(nullptr, FALSE, name.c_str()));
    ASSERT_NE(mutex, nullptr);

    EXPECT_EQ(RunProbe(name, "try"), kProbeExisted + kProbeTaken) << "free: the probe takes it";
    ASSERT_EQ(WaitForSingleObject(mutex, 0), WAIT_OBJECT_0) << "and released it";
    EXPECT_EQ(RunProbe(name, "try"), kProbeExisted + kProbeTimeout) << "held here";
    EXPECT_TRUE(ReleaseMutex(mutex));
}

TEST(MutexTest, ProcessEndingWhileHoldingAbandonsIt) {
    Handles handles;
    const std::string name = UniqueName("abandoned");
    HANDLE mutex = handles.Keep(CreateMutexA(nullptr, FALSE, name.c_str()));
    ASSERT_NE(mutex, nullptr);

    ASSERT_EQ(RunProbe(name, "hold"), kProbeExisted + kProbeTaken);
    EXPECT_EQ(WaitForSingleObject(mutex, 0), WAIT_ABANDONED);
    EXPECT_EQ(WaitForSingleObject(mutex, 0), WAIT_OBJECT_0);
    EXPECT_TRUE(ReleaseMutex(mutex));
    EXPECT_TRUE(ReleaseMutex(mutex));
    EXPECT_EQ(RunProbe(name, "try"), kProbeExisted + kProbeTaken);
}

TEST(MutexTest, NameOfEndedProcessesStartsFresh) {
    const std::string name = UniqueName("fresh");
    // The probe made the name, ended holding it, and nothing else had it
    // open: the next creator gets a new mutex, not an abandoned one.
    ASSERT_EQ(RunProbe(name, "hold"), kProbeTaken);
    HANDLE mutex = CreateMutexA(nullptr, FALSE, name.c_str());
    ASSERT_NE(mutex, nullptr);
    EXPECT_EQ(GetLastError(), ERROR_SUCCESS);
    EXPECT_EQ(WaitForSingleObject(mutex, 0), WAIT_OBJECT_0);
    EXPECT_TRUE(ReleaseMutex(mutex));
    CloseHandle(mutex);
}

TEST(MutexTest, BadHandlesFail) {
    HANDLE closed = CreateMutexA(nullptr, FALSE, nullptr);
    ASSERT_TRUE(CloseHandle(closed));
    HANDLE event = CreateEventA(nullptr, FALSE, FALSE, nullptr);
    struct Row {
        const char* name;
        HANDLE handle;
        bool waitable;
    };
    const Row rows[] = {
        {"NULL", nullptr, false},  {"INVALID_HANDLE_VALUE", INVALID_HANDLE_VALUE, false},
        {"closed", closed, false}, {"never handed out", reinterpret_cast<HANDLE>(0x7ff0), false},
        {"an event", event, true},
    };
    for (const Row& row : rows) {
        SetLastError(0);
        EXPECT_FALSE(ReleaseMutex(row.handle)) << row.name;
        EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE) << row.name;
        if (row.waitable) {
            continue;
        }
        SetLastError(0);
        EXPECT_EQ(WaitForSingleObject(row.handle, 0), WAIT_FAILED) << row.name;
        EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE) << row.name;
        SetLastError(0);
        EXPECT_FALSE(CloseHandle(row.handle)) << row.name;
        EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE) << row.name;
    }
    CloseHandle(event);
}

}  // namespace
