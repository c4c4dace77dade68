/*
 * Tests ownership, naming, sharing between processes and the folder rules of the mutex calls, with
 * a probe program as the second process. One suite runs the ownership checks on unnamed and named
 * mutexes alike; MutexTest works in a temporary home, and MutexObjectFolderTest prepares its homes
 * itself. A mutex is recursive, so a wait by its owner succeeds and tells nothing about whether it
 * is held; the tests therefore ask from another thread or from the probe.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/Home.h"
#include "platform/Loader.h"
#include "platform/Synch.h"
#include "platform/kernel/MutexMemory.h"
#include "platform/testing/BuiltFiles.h"
#include "platform/testing/ScopedEnvironment.h"
#include "platform/testing/TemporaryHome.h"

extern char** environ;

namespace {

using detail::ScopedEnvironment;

// Runs `work` on a thread of its own and returns its result once the thread
// has ended.
template <class Work>
auto OnOtherThread(Work work) {
    // Made before the thread starts, so the result type must be default-constructible. The join
    // comes before the read, and the thread's end is also what abandons a mutex that it still
    // holds.
    decltype(work()) result{};
    std::thread thread([&] { result = work(); });
    thread.join();
    return result;
}

// Tries the mutex without waiting and gives it back when it was free, so that asking does not
// change the state. WAIT_TIMEOUT means that another thread owns it.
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
    // The process id separates runs side by side, and the test's name separates tests within a
    // run. A parameterised test's name contains a slash, as in "OnlyTheOwnerReleases/Named", which
    // the mutex's file name escapes.
    const auto* test = ::testing::UnitTest::GetInstance()->current_test_info();
    return std::string("wendaro-test.") + std::to_string(getpid()) + "." + test->name() + "." +
           stem;
}

// The probe's exit code (see testdata/MutexProbe.cpp), -1 when it could not
// run. It runs in the home `home`, by default this process's.
int RunProbe(const std::string& name, const char* action,
             const std::optional<std::string>& home = std::nullopt) {
    std::string probe = detail::BuiltFile("kernel_mutex_probe");
    // Copies, because the argument array takes pointers to non-const characters; they must last
    // until posix_spawn has returned.
    std::string nameArgument = name;
    std::string actionArgument = action;
    char* arguments[] = {probe.data(), nameArgument.data(), actionArgument.data(), nullptr};
    std::vector<std::string> settings;
    for (char** setting = environ; *setting != nullptr; ++setting) {
        // With a home given, the inherited setting is left out, so that the one added below is the
        // only one the probe sees. Without one the environment is passed on as it stands.
        if (!home || !std::string_view(*setting).starts_with("WENDARO_HOME=")) {
            settings.emplace_back(*setting);
        }
    }
    if (home) settings.push_back("WENDARO_HOME=" + *home);
    std::vector<char*> environment;
    // Pointers are gathered only once settings is complete: growing the vector would move its
    // strings and could leave earlier pointers dangling.
    for (std::string& setting : settings) environment.push_back(setting.data());
    environment.push_back(nullptr);
    pid_t child = 0;
    if (posix_spawn(&child, probe.c_str(), nullptr, nullptr, arguments, environment.data()) != 0) {
        return -1;
    }
    int status = 0;
    // A probe ended by a signal has no exit code and counts as one that could not run.
    if (waitpid(child, &status, 0) != child || !WIFEXITED(status)) {
        return -1;
    }
    return WEXITSTATUS(status);
}

// The tests expect a sum: this value when the name already existed, plus the result of the probe's
// wait. So 11 is an existing mutex held elsewhere, 10 an existing one that it took, and 0 a new
// one that it took.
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
        // A failed create gives null, which is handed back for the caller to check but not kept
        // for closing.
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

// Named mutexes live in the home: every test has one of its own.
class MutexTest : public ::testing::Test {
  protected:
    std::string ObjectFolder() const { return home_.Path() + "/" + detail::kObjectFolderName; }
    std::string MutexFile(const std::string& name) const {
        // Asks the same function that Open uses, so the tests find the file whatever escaping or
        // hashing makes of the name.
        return ObjectFolder() + "/" + detail::MutexFileName(name);
    }
    // A new handle to the mutex `name`, kept until the test ends, and the
    // mutex taken by this thread; null when it cannot be had.
    HANDLE Hold(const std::string& name) {
        HANDLE mutex = handles_.Keep(CreateMutexA(nullptr, FALSE, name.c_str()));
        EXPECT_NE(mutex, nullptr) << detail::LastNamedObjectError();
        // Only WAIT_OBJECT_0 counts. A mutex that is held elsewhere or was abandoned also gives
        // null, which callers assert against.
        if (mutex == nullptr || WaitForSingleObject(mutex, 0) != WAIT_OBJECT_0) return nullptr;
        return mutex;
    }

    // Declared before handles_ and so destroyed after it: the handles are closed while the home
    // still exists.
    detail::TemporaryHome home_;
    Handles handles_;
};

bool Contains(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    // A file that cannot be opened reads as an empty string.
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The ownership rules hold alike for unnamed and named mutexes.
class MutexOwnershipTest : public ::testing::TestWithParam<bool> {
  protected:
    // The parameter picks the kind: true creates by name, false passes null for an unnamed mutex.
    HANDLE Create() {
        const std::string name = UniqueName("owned");
        return handles_.Keep(CreateMutexA(nullptr, FALSE, GetParam() ? name.c_str() : nullptr));
    }
    detail::TemporaryHome home_;
    Handles handles_;
};

// Two waits by the owner make a count of two. The first release leaves one, so another thread
// still times out; the second frees the mutex, and a third has nothing to release. The wait with
// INFINITE would hang here if the owner could not take the mutex again.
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
    // The error code is kept per thread, so it is read on the thread that made the call and
    // brought back together with the result.
    const auto [released, error] = OnOtherThread([mutex] {
        SetLastError(0);
        const BOOL result = ReleaseMutex(mutex);
        return std::pair<BOOL, DWORD>(result, GetLastError());
    });
    EXPECT_FALSE(released);
    EXPECT_EQ(error, ERROR_NOT_OWNER);
    // The failed release must have left the owner's count alone.
    EXPECT_EQ(TestFromOtherThread(mutex), WAIT_TIMEOUT);
    EXPECT_TRUE(ReleaseMutex(mutex));
}

TEST_P(MutexOwnershipTest, FiniteWaitOnAMutexHeldElsewhereTimesOut) {
    HANDLE mutex = Create();
    ASSERT_EQ(WaitForSingleObject(mutex, 0), WAIT_OBJECT_0);
    // A finite, non-zero time is a path of its own in MutexObject::Acquire, with an absolute
    // deadline, beside those for 0 and INFINITE.
    EXPECT_EQ(OnOtherThread([mutex] { return WaitForSingleObject(mutex, 20); }), WAIT_TIMEOUT);
    EXPECT_TRUE(ReleaseMutex(mutex));
}

// OnOtherThread joins before it returns, so the owner is gone when this thread waits. The old
// count of two is lost: the new owner starts at one and reaches two with the recursive wait, so
// two releases succeed and the third fails.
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
    // Not WAIT_ABANDONED: the abandonment is reported once, and afterwards this is an ordinary
    // free mutex.
    EXPECT_EQ(TestFromOtherThread(mutex), WAIT_OBJECT_0);
}

// The other thread's timeout shows that the creating thread owns the mutex without having waited.
// One release works and the next fails, so the initial count is one.
TEST_P(MutexOwnershipTest, InitialOwnerTakesANewMutex) {
    const std::string name = UniqueName("initial");
    HANDLE mutex = handles_.Keep(CreateMutexA(nullptr, TRUE, GetParam() ? name.c_str() : nullptr));
    ASSERT_NE(mutex, nullptr);
    EXPECT_EQ(TestFromOtherThread(mutex), WAIT_TIMEOUT);
    EXPECT_TRUE(ReleaseMutex(mutex));
    EXPECT_FALSE(ReleaseMutex(mutex));
}

// Bool() yields false and true, so each ownership test runs once per kind, with the kind as a
// readable suffix.
INSTANTIATE_TEST_SUITE_P(UnnamedAndNamed, MutexOwnershipTest, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "Named" : "Unnamed"; });

// Ownership belongs to the thread and not to the handle it waited through. While second keeps the
// object open, closing first leaves the count in place, and the release through second gives it
// back.
TEST_F(MutexTest, ClosingAHeldMutexKeepsItHeld) {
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

TEST_F(MutexTest, NamesOpenTheSameObject) {
    struct Row {
        const char* name;
        std::string first;
        std::string second;
        bool same;
    };
    // Beyond the system's limit for object names once escaped; such names
    // are hashed.
    const std::string longName(200, '%');
    // The long names stay below MAX_PATH before escaping, stem included, so they reach the hashing
    // and are not refused for their length.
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
        // Closed at the end of each round. The stem is the same for all rows, so "gate" from one
        // row must be free again before the next row expects to create it.
        Handles handles;
        const std::string stem = UniqueName("");
        // The prefix comes first, before the test's stem.
        auto withStem = [&stem](const std::string& name) {
            // The prefix has 6 characters, so substr(6) is what follows it. Behind the stem it
            // would no longer be at the front, and CreateMutexA would keep it as part of the name.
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
        // While a is held, a try of b times out if both are one mutex and succeeds if b is a
        // separate one.
        EXPECT_EQ(TestFromOtherThread(b), row.same ? WAIT_TIMEOUT : WAIT_OBJECT_0) << row.name;
        ReleaseMutex(a);
    }
}

// The handles are closed by hand because the moment of the last close is what is tested: the first
// close leaves second holding the name, and only the second close frees it.
TEST_F(MutexTest, NameIsFreeAgainAfterTheLastClose) {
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
    // access gives 0 for a path that exists, so a non-zero result means the file is gone.
    EXPECT_NE(access(MutexFile(name).c_str(), F_OK), 0) << "the last close removes its file";
}

TEST_F(MutexTest, NameLongerThanMaxPathFails) {
    // One over the limit is the shortest name refused; the length check lets exactly MAX_PATH
    // characters pass.
    const std::string name(MAX_PATH + 1, 'n');
    SetLastError(0);
    EXPECT_EQ(CreateMutexA(nullptr, FALSE, name.c_str()), nullptr);
    EXPECT_EQ(GetLastError(), ERROR_FILENAME_EXCED_RANGE);
}

TEST_F(MutexTest, AnotherProcessSeesTheSameMutex) {
    Handles handles;
    const std::string name = UniqueName("shared");
    HANDLE mutex = handles.Keep(CreateMutexA(nullptr, FALSE, name.c_str()));
    ASSERT_NE(mutex, nullptr);

    EXPECT_EQ(RunProbe(name, "try"), kProbeExisted + kProbeTaken) << "free: the probe takes it";
    // A probe that had ended without releasing would show here as WAIT_ABANDONED.
    ASSERT_EQ(WaitForSingleObject(mutex, 0), WAIT_OBJECT_0) << "and released it";
    EXPECT_EQ(RunProbe(name, "try"), kProbeExisted + kProbeTimeout) << "held here";
    EXPECT_TRUE(ReleaseMutex(mutex));
}

// The probe ends while owning the mutex. This process still maps the same file, so the dead
// owner's state survives the probe and the next wait reports it. That wait takes a count of one
// and the following one makes it two, hence the two releases.
TEST_F(MutexTest, ProcessEndingWhileHoldingAbandonsIt) {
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

TEST_F(MutexTest, NameOfEndedProcessesStartsFresh) {
    const std::string name = UniqueName("fresh");
    // The probe made the name, ended holding it, and nothing else had it
    // open: the next creator gets a new mutex, not an abandoned one.
    ASSERT_EQ(RunProbe(name, "hold"), kProbeTaken);
    // A process that ends drops its flock but does not remove the file. The missing lock is how
    // the next create recognises a leftover.
    EXPECT_EQ(access(MutexFile(name).c_str(), F_OK), 0) << "an ended process leaves its file";
    HANDLE mutex = CreateMutexA(nullptr, FALSE, name.c_str());
    ASSERT_NE(mutex, nullptr);
    EXPECT_EQ(GetLastError(), ERROR_SUCCESS);
    // Had the leftover been adopted as it was, this would be WAIT_ABANDONED.
    EXPECT_EQ(WaitForSingleObject(mutex, 0), WAIT_OBJECT_0);
    EXPECT_TRUE(ReleaseMutex(mutex));
    CloseHandle(mutex);
    EXPECT_NE(access(MutexFile(name).c_str(), F_OK), 0) << "reused, then removed at the close";
}

TEST_F(MutexTest, HomesNeverShareTheirObjects) {
    const std::string name = UniqueName("gate");
    HANDLE here = Hold(name);
    ASSERT_NE(here, nullptr);

    detail::TemporaryFolder other{"wendaro-other-home"};
    {
        ScopedEnvironment home("WENDARO_HOME", other.Path().c_str());
        // Kept beyond this block on purpose: the probe in the other home must find the object open
        // and give 10, while in the third home, where nothing has it open, it gives 0.
        HANDLE there = handles_.Keep(CreateMutexA(nullptr, FALSE, name.c_str()));
        ASSERT_NE(there, nullptr) << detail::LastNamedObjectError();
        EXPECT_EQ(GetLastError(), ERROR_SUCCESS) << "a new object in the other home";
        EXPECT_EQ(TestFromOtherThread(there), WAIT_OBJECT_0) << "not held: not the same object";
    }
    EXPECT_EQ(RunProbe(name, "try"), kProbeExisted + kProbeTimeout) << "this home: held here";
    EXPECT_EQ(RunProbe(name, "try", other.Path()), kProbeExisted + kProbeTaken)
        << "the other home: its own object, open here and free";
    detail::TemporaryFolder third{"wendaro-other-home"};
    EXPECT_EQ(RunProbe(name, "try", third.Path()), kProbeTaken) << "a third home: a new object";
    EXPECT_TRUE(ReleaseMutex(here));
}

// Reaches one home through a link and with extra slashes. Open names are keyed by the folder's
// device and inode and not by its path, so each spelling leads to the same object in this process
// and to the same file in the probe.
TEST_F(MutexTest, EverySpellingOfAHomeOpensItsObjects) {
    const std::string name = UniqueName("gate");
    HANDLE mutex = Hold(name);
    ASSERT_NE(mutex, nullptr);

    detail::TemporaryFolder links{"wendaro-other-home"};
    const std::string link = links.Path() + "/home";
    ASSERT_EQ(symlink(home_.Path().c_str(), link.c_str()), 0);
    for (const std::string& spelling : {link, home_.Path() + "//", link + "/"}) {
        ScopedEnvironment home("WENDARO_HOME", spelling.c_str());
        HANDLE same = handles_.Keep(CreateMutexA(nullptr, FALSE, name.c_str()));
        ASSERT_NE(same, nullptr) << spelling << ": " << detail::LastNamedObjectError();
        EXPECT_EQ(GetLastError(), ERROR_ALREADY_EXISTS) << spelling;
        EXPECT_EQ(TestFromOtherThread(same), WAIT_TIMEOUT) << spelling;
        EXPECT_EQ(RunProbe(name, "try", spelling), kProbeExisted + kProbeTimeout) << spelling;
    }
    EXPECT_TRUE(ReleaseMutex(mutex));
}

// Whatever is found in a mutex's place in the folder, with no process
// holding it, gives way to a new mutex; nothing it points to is touched.
TEST_F(MutexTest, WhatIsLeftOrPlantedInAMutexsPlaceIsReplaced) {
    // The target of the planted links. Had the create followed one, it would have resized or
    // overwritten this file, so its text is compared after each row.
    const std::string outside = home_.Path() + "/outside";
    const std::string kept = "not to be touched";
    struct Row {
        const char* name;
        std::function<int(const std::string&)> plant;  // 0 when planted
        bool needsRoot;
    };
    auto write = [](const std::string& path, const std::string& bytes) {
        std::ofstream(path, std::ios::binary) << bytes;
        // 0 when the file exists, which fits the rule that plant returns 0 on success.
        return access(path.c_str(), F_OK);
    };
    const Row rows[] = {
        {"a short garbage file", [&](const std::string& p) { return write(p, "garbage"); }, false},
        {"a file of a mutex's size and other bytes",
         [&](const std::string& p) {
             // The right size must not save the file: with no process holding it, it is replaced
             // before its size or contents are looked at.
             return write(p, std::string(sizeof(detail::MutexMemory), '\xff'));
         },
         false},
        {"a symbolic link to a file",
         [&](const std::string& p) { return symlink(outside.c_str(), p.c_str()); }, false},
        {"a symbolic link to nothing",
         [&](const std::string& p) {
             // Creating through this dangling link would make the file it names; the check near
             // the end of the loop looks for that file.
             return symlink((home_.Path() + "/made-through-the-link").c_str(), p.c_str());
         },
         false},
        {"a hard link to a file",
         [&](const std::string& p) { return link(outside.c_str(), p.c_str()); }, false},
        {"an empty folder", [](const std::string& p) { return mkdir(p.c_str(), 0700); }, false},
        {"a named pipe", [](const std::string& p) { return mkfifo(p.c_str(), 0600); }, false},
        {"a file of another user",
         [&](const std::string& p) {
             // The chain is 0 only when both steps worked: a 0 from write goes on to chown. Giving
             // a file to another user needs root, hence the flag.
             return write(p, std::string(sizeof(detail::MutexMemory), '\0')) ||
                    chown(p.c_str(), 4242, 4242);
         },
         true},
    };
    // The planting needs the folder before the first create would have made it.
    ASSERT_EQ(mkdir(ObjectFolder().c_str(), 0700), 0);
    std::string notRun;
    for (const Row& row : rows) {
        // Rows that need root are noted and passed over, so the others still run and the skip is
        // reported at the end.
        if (row.needsRoot && geteuid() != 0) {
            notRun += std::string(" ") + row.name + ";";
            continue;
        }
        write(outside, kept);
        // The name is the same in each round; it can be planted again because the previous round's
        // last close removed the file.
        const std::string name = UniqueName("planted");
        const std::string file = MutexFile(name);
        ASSERT_EQ(row.plant(file), 0) << row.name;

        HANDLE mutex = CreateMutexA(nullptr, FALSE, name.c_str());
        ASSERT_NE(mutex, nullptr) << row.name << ": " << detail::LastNamedObjectError();
        EXPECT_EQ(GetLastError(), ERROR_SUCCESS) << row.name << ": a new mutex";
        EXPECT_EQ(WaitForSingleObject(mutex, 0), WAIT_OBJECT_0) << row.name;
        EXPECT_EQ(RunProbe(name, "try"), kProbeExisted + kProbeTimeout)
            << row.name << ": the home's processes share it";
        EXPECT_TRUE(ReleaseMutex(mutex)) << row.name;
        struct stat status {};
        // lstat does not follow links, so a link still in place would fail the check for a regular
        // file.
        ASSERT_EQ(lstat(file.c_str(), &status), 0) << row.name;
        EXPECT_TRUE(S_ISREG(status.st_mode)) << row.name;
        EXPECT_EQ(status.st_uid, geteuid()) << row.name;
        EXPECT_EQ(status.st_nlink, 1u) << row.name;
        // 077 covers the rights of the group and of others; the new file may grant none of them,
        // whatever was planted.
        EXPECT_EQ(status.st_mode & 077, 0u) << row.name;
        EXPECT_EQ(ReadFile(outside), kept) << row.name;
        EXPECT_NE(access((home_.Path() + "/made-through-the-link").c_str(), F_OK), 0) << row.name;
        CloseHandle(mutex);
        EXPECT_NE(access(file.c_str(), F_OK), 0) << row.name << ": removed at the last close";
    }
    if (!notRun.empty()) GTEST_SKIP() << "needs root to plant:" << notRun;
}

TEST_F(MutexTest, WhatCannotGiveWayIsRefusedWithItsCause) {
    ASSERT_EQ(mkdir(ObjectFolder().c_str(), 0700), 0);

    // A folder with something in it is not removed.
    const std::string folderName = UniqueName("folder");
    const std::string folder = MutexFile(folderName);
    ASSERT_EQ(mkdir(folder.c_str(), 0700), 0);
    std::ofstream(folder + "/content") << "x";
    SetLastError(0);
    EXPECT_EQ(CreateMutexA(nullptr, FALSE, folderName.c_str()), nullptr);
    EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
    EXPECT_TRUE(Contains(detail::LastNamedObjectError(), folder)) << detail::LastNamedObjectError();

    // A file that some process holds as the platform holds its mutexes, but
    // with other contents, is used by nobody, and given way once let go.
    const std::string heldName = UniqueName("held");
    const std::string held = MutexFile(heldName);
    std::ofstream(held) << "garbage";
    // A flock belongs to the open file description, so this separate open counts against the
    // create just as another process's would.
    const int holder = open(held.c_str(), O_RDONLY);
    ASSERT_GE(holder, 0);
    ASSERT_EQ(flock(holder, LOCK_SH), 0);
    SetLastError(0);
    EXPECT_EQ(CreateMutexA(nullptr, FALSE, heldName.c_str()), nullptr);
    // The 7 bytes of "garbage" fail the size check, so this refusal comes before anything is
    // mapped.
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
    EXPECT_TRUE(Contains(detail::LastNamedObjectError(), held)) << detail::LastNamedObjectError();
    // Closing the only descriptor drops the lock, which turns the same file into a leftover that
    // the next create replaces.
    close(holder);
    HANDLE mutex = CreateMutexA(nullptr, FALSE, heldName.c_str());
    EXPECT_NE(mutex, nullptr) << detail::LastNamedObjectError();
    EXPECT_EQ(detail::LastNamedObjectError(), "") << "a success clears the cause";
    CloseHandle(mutex);
}

TEST_F(MutexTest, AFileRemovedBehindTheProcesssBackIsMadeAgain) {
    const std::string name = UniqueName("removed");
    HANDLE first = Hold(name);
    ASSERT_NE(first, nullptr);
    // Only the name goes: the first mutex lives on in its mapping, still held by this thread. Its
    // link count is now 0, so IsStillNamed is false and the next create makes a new file.
    ASSERT_EQ(unlink(MutexFile(name).c_str()), 0);

    // Another process would make a new one: so does this process.
    HANDLE second = handles_.Keep(CreateMutexA(nullptr, FALSE, name.c_str()));
    ASSERT_NE(second, nullptr) << detail::LastNamedObjectError();
    EXPECT_EQ(GetLastError(), ERROR_SUCCESS);
    ASSERT_EQ(WaitForSingleObject(second, 0), WAIT_OBJECT_0);
    EXPECT_EQ(RunProbe(name, "try"), kProbeExisted + kProbeTimeout);
    EXPECT_TRUE(ReleaseMutex(second));
    // first is still held here, so a probe that gets the mutex shows that the name now leads to
    // second's.
    EXPECT_EQ(RunProbe(name, "try"), kProbeExisted + kProbeTaken);
    EXPECT_TRUE(ReleaseMutex(first));
}

// The object folder and the home around it must be the user's alone:
// anything else is refused, saying which folder and why, and nothing is made
// through a link.
TEST(MutexObjectFolderTest, OnlyAFolderPrivateToTheUserIsUsed) {
    struct Row {
        const char* name;
        // Prepares the home; the object folder's path is given.
        std::function<int(const std::string& home, const std::string& folder)> prepare;
        DWORD error;  // ERROR_SUCCESS: used
        // A piece of the expected cause; empty for the rows that succeed.
        const char* cause;
        bool needsRoot;
    };
    // Lies outside the homes under test. The row with the link creates target in it, and the end
    // of the loop checks that nothing was made inside.
    detail::TemporaryFolder elsewhere{"wendaro-other-home"};
    const std::string target = elsewhere.Path() + "/target";
    std::string notRun;
    auto folderWithMode = [](mode_t mode) {
        return [mode](auto&, const std::string& folder) {
            // chmod sets the exact mode, because the umask takes bits away from what mkdir asks
            // for: under a umask of 022, 01777 would come out as 01755 and no longer be writable
            // by everyone.
            return mkdir(folder.c_str(), 0700) || chmod(folder.c_str(), mode);
        };
    };
    const Row rows[] = {
        {"a missing folder is made", [](auto&, auto&) { return 0; }, ERROR_SUCCESS, "", false},
        {"a private folder", folderWithMode(0700), ERROR_SUCCESS, "", false},
        {"readable by others", folderWithMode(0755), ERROR_SUCCESS, "", false},
        {"writable by everyone", folderWithMode(01777), ERROR_ACCESS_DENIED,
         "is writable by other users (mode 1777)", false},
        {"writable by the group", folderWithMode(0770), ERROR_ACCESS_DENIED,
         "is writable by other users (mode 0770)", false},
        {"a symbolic link to a private folder",
         [&](auto&, const std::string& folder) {
             // The target itself is private, so the refusal can only be about the link.
             return mkdir(target.c_str(), 0700) || symlink(target.c_str(), folder.c_str());
         },
         ERROR_ACCESS_DENIED, "is not a folder", false},
        {"a file",
         [](auto&, const std::string& folder) {
             std::ofstream(folder) << "x";
             return access(folder.c_str(), F_OK);
         },
         ERROR_ACCESS_DENIED, "is not a folder", false},
        {"of another user",
         [](auto&, const std::string& folder) {
             return mkdir(folder.c_str(), 0700) || chown(folder.c_str(), 4242, 4242);
         },
         ERROR_ACCESS_DENIED, "belongs to user 4242", true},
        {"in a home writable by everyone",
         [](const std::string& home, auto&) { return chmod(home.c_str(), 0777); },
         ERROR_ACCESS_DENIED, "is writable by other users (mode 0777)", false},
        {"in a home writable by its group",
         [](const std::string& home, auto&) { return chmod(home.c_str(), 0770); }, ERROR_SUCCESS,
         "", false},
        {"in a home of another user",
         [](const std::string& home, auto&) { return chown(home.c_str(), 4242, 4242); },
         ERROR_ACCESS_DENIED, "belongs to user 4242", true},
    };
    for (const Row& row : rows) {
        if (row.needsRoot && geteuid() != 0) {
            notRun += std::string(" ") + row.name + ";";
            continue;
        }
        detail::TemporaryHome home;
        const std::string folder = home.Path() + "/" + detail::kObjectFolderName;
        ASSERT_EQ(row.prepare(home.Path(), folder), 0) << row.name;
        // Needs no test name in it, as each row has a home of its own.
        const std::string name = std::string("wendaro-test.") + std::to_string(getpid());
        // With the umask at 0 nothing strips write rights from what the create makes, so the mode
        // check below sees the rights that the code itself asked for.
        const mode_t oldMask = ::umask(0);
        SetLastError(0);
        HANDLE mutex = CreateMutexA(nullptr, FALSE, name.c_str());
        ::umask(oldMask);
        const std::string cause = detail::LastNamedObjectError();
        EXPECT_EQ(mutex != nullptr, row.error == ERROR_SUCCESS) << row.name << ": " << cause;
        if (mutex != nullptr) {
            EXPECT_EQ(GetLastError(), ERROR_SUCCESS) << row.name;
            struct stat status {};
            EXPECT_EQ(lstat(folder.c_str(), &status), 0) << row.name;
            EXPECT_TRUE(S_ISDIR(status.st_mode)) << row.name;
            // 022 is the write right of the group and of others. Reading by others is accepted, as
            // the row with mode 0755 shows.
            EXPECT_EQ(status.st_mode & 022, 0u) << row.name;
            CloseHandle(mutex);
            continue;
        }
        EXPECT_EQ(GetLastError(), row.error) << row.name;
        EXPECT_TRUE(Contains(cause, row.cause)) << row.name << ": " << cause;
        // The folder at fault is the home or lies in it, so the home's path appears in the cause
        // either way.
        EXPECT_TRUE(Contains(cause, home.Path())) << row.name << ": " << cause;
        // Until the row with the link has run, target does not exist; is_directory is then false
        // and is_empty, which would throw for a missing path, is not called.
        EXPECT_FALSE(std::filesystem::is_directory(target) && !std::filesystem::is_empty(target))
            << row.name << ": nothing made through the link";
    }
    if (!notRun.empty()) GTEST_SKIP() << "needs root to prepare:" << notRun;
}

TEST(MutexObjectFolderTest, WithoutAHomeNamedMutexesFailAndSayWhy) {
    // With these three variables unset no home can be found, and the create must report that as
    // its cause.
    ScopedEnvironment home("WENDARO_HOME", nullptr);
    ScopedEnvironment data("XDG_DATA_HOME", nullptr);
    ScopedEnvironment user("HOME", nullptr);
    SetLastError(0);
    EXPECT_EQ(CreateMutexA(nullptr, FALSE, "gate"), nullptr);
    EXPECT_EQ(GetLastError(), ERROR_PATH_NOT_FOUND);
    EXPECT_EQ(detail::LastNamedObjectError(), detail::kNoHomeMessage);
    HANDLE unnamed = CreateMutexA(nullptr, FALSE, nullptr);
    EXPECT_NE(unnamed, nullptr) << "unnamed mutexes need no home";
    CloseHandle(unnamed);
}

TEST_F(MutexTest, BadHandlesFail) {
    HANDLE closed = CreateMutexA(nullptr, FALSE, nullptr);
    // The value is used again after the close. The test relies on the event created next getting a
    // different one.
    ASSERT_TRUE(CloseHandle(closed));
    HANDLE event = CreateEventA(nullptr, FALSE, FALSE, nullptr);
    struct Row {
        const char* name;
        HANDLE handle;
        // True for a handle that is good for other calls and wrong only for ReleaseMutex; the
        // failing wait and close are then not tried on it.
        bool waitable;
    };
    const Row rows[] = {
        {"NULL", nullptr, false},  {"INVALID_HANDLE_VALUE", INVALID_HANDLE_VALUE, false},
        {"closed", closed, false}, {"never handed out", reinterpret_cast<HANDLE>(0x7ff0), false},
        {"an event", event, true},
    };
    for (const Row& row : rows) {
        // Reset before each call, so that a code left by the previous check cannot satisfy the
        // next one.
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
