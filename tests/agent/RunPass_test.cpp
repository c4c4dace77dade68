// wendaro run with the real module, each test in a fresh home made by
// wendaro init: the first pass publishes the user's key, which an outside
// encrypter can use; the second finds it and asks for nothing; the answer
// inside Authenticate and from another thread both complete a pass; a wrong
// passphrase fails the pass and writes nothing to the store or the hives;
// two passes at once in one home give one pass and one busy, and passes in
// two homes never meet; an object folder that others may write stops the
// pass and says why.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/Crypt.h"
#include "platform/Synch.h"
#include "platform/UniqueHandle.h"
#include "platform/testing/TemporaryHome.h"
#include "tests/support/KeyTesting.h"
#include "tests/support/WendaroProcess.h"

namespace {

using namespace test_support;
using child_process::FilesBelow;

namespace fs = std::filesystem;

constexpr char kPassphrase[] = "correct horse";
constexpr int kPassphraseDescriptor = 3;  // --passphrase-fd 3
constexpr int kExitSetup = 3;
constexpr int kExitAuthentication = 4;
constexpr int kExitBusy = 7;

using keytest::FromHex;

class RunPassTest : public ::testing::Test {
  protected:
    void SetUp() override {
        home_ = temporary_.Path() + "/home";
        passphraseFile_ = MakePassphraseFile("passphrase", kPassphrase);
        const Finished init = MakeHome(home_, passphraseFile_, kPassphrase);
        ASSERT_EQ(0, init.code) << init.err;
    }

    std::string MakePassphraseFile(const char* name, const std::string& text) {
        const std::string path = temporary_.Path() + "/" + name;
        child_process::WriteFile(path, text + "\n", fs::perms::owner_read);
        return path;
    }
    std::vector<std::string> Arguments(std::vector<std::string> arguments) const {
        arguments.insert(arguments.begin(), {"--home", home_});
        return arguments;
    }
    Finished Wendaro(std::vector<std::string> arguments) {
        return RunWendaro(Arguments(std::move(arguments)));
    }
    nlohmann::json RunJson(std::vector<std::string> extra, int expectedCode) {
        std::vector<std::string> arguments = {"run", "--json", "--passphrase-file",
                                              passphraseFile_};
        arguments.insert(arguments.end(), extra.begin(), extra.end());
        const Finished run = Wendaro(arguments);
        EXPECT_EQ(expectedCode, run.code) << run.out << run.err;
        return nlohmann::json::parse(run.out, nullptr, false);
    }
    // The files a failed pass must leave alone.
    std::map<std::string, std::string> StoreAndHives() {
        std::map<std::string, std::string> files = FilesBelow(home_);
        std::erase_if(files, [](const auto& file) {
            const std::string name = fs::path(file.first).filename().string();
            return name != "store.db" && name != "store.db-wal" && name != "machine.reg" &&
                   name != "user.reg";
        });
        return files;
    }

    detail::TemporaryHome temporary_;
    std::string home_;
    std::string passphraseFile_;
};

TEST_F(RunPassTest, TheFirstPassPublishesAKeyThatEncryptsAndTheSecondFindsIt) {
    const nlohmann::json first = RunJson({}, 0);
    ASSERT_TRUE(first.is_object());
    EXPECT_EQ("S_OK", first["result"]);
    EXPECT_TRUE(first["completionMessage"].get<bool>());
    EXPECT_EQ(1, first["authentication"]["requests"]);
    EXPECT_EQ("succeeded", first["authentication"]["outcome"]);
    ASSERT_TRUE(first["key"].is_object()) << first.dump();
    EXPECT_TRUE(first["key"]["published"].get<bool>());
    EXPECT_TRUE(first["moduleUnloadable"].get<bool>());
    EXPECT_TRUE(first["agentObjectsReleased"].get<bool>());
    const std::string item = first["key"]["item"];

    // The public blob as the administrator's side reads it.
    const Finished type = Wendaro({"store", "get", item, "KEYTYPE"});
    EXPECT_EQ("USER\n", type.out) << type.err;
    const Finished blob = Wendaro({"store", "get", item, "PublicKey0", "--hex"});
    ASSERT_EQ(0, blob.code) << blob.err;
    const std::vector<BYTE> publicKey = FromHex(blob.out.substr(0, blob.out.find('\n')));
    EXPECT_EQ(first["key"]["publicKeyBytes"], publicKey.size());
    CCryptProvider provider;
    ASSERT_TRUE(CryptAcquireContextA(provider.Put(), nullptr, MS_ENHANCED_PROV_A, PROV_RSA_FULL,
                                     CRYPT_VERIFYCONTEXT));
    CCryptKey key;
    ASSERT_TRUE(CryptImportKey(provider.Get(), publicKey.data(),
                               static_cast<DWORD>(publicKey.size()), 0, 0, key.Put()))
        << GetLastError();
    BYTE block[128] = "an instruction key";
    DWORD length = 19;
    EXPECT_TRUE(CryptEncrypt(key.Get(), 0, TRUE, 0, block, &length, sizeof(block)))
        << GetLastError();
    EXPECT_EQ(128u, length);

    const nlohmann::json second = RunJson({}, 0);
    ASSERT_TRUE(second.is_object());
    EXPECT_EQ("S_OK", second["result"]);
    EXPECT_EQ(0, second["authentication"]["requests"]);
    EXPECT_EQ(item, second["key"]["item"]);
    EXPECT_FALSE(second["key"]["published"].get<bool>());
}

TEST_F(RunPassTest, TheStepsShowTheKeyPublishedAndTheAuthentication) {
    const Finished run = Wendaro({"run", "--passphrase-file", passphraseFile_});
    ASSERT_EQ(0, run.code) << run.err;
    for (const char* line :
         {"key        none published yet", "auth       asked (mode 1)", "auth       succeeded",
          "key        published ProvItem0", "pass       S_OK, completion message received",
          "summary    result S_OK (ok)"}) {
        EXPECT_NE(std::string::npos, run.out.find(line)) << line << "\n" << run.out;
    }
}

TEST_F(RunPassTest, BothWaysOfAnsweringCompleteAPass) {
    const struct {
        const char* name;
        std::vector<std::string> options;
    } rows[] = {{"inside Authenticate", {}}, {"from another thread", {"--answer-from-thread"}}};
    for (const auto& row : rows) {
        fs::remove_all(home_);
        ASSERT_EQ(0, MakeHome(home_, passphraseFile_, kPassphrase).code) << row.name;
        const nlohmann::json run = RunJson(row.options, 0);
        ASSERT_TRUE(run.is_object()) << row.name;
        EXPECT_EQ("succeeded", run["authentication"]["outcome"]) << row.name;
        EXPECT_TRUE(run["key"].is_object() && run["key"]["published"].get<bool>()) << row.name;
    }
}

TEST_F(RunPassTest, AWrongPassphraseFailsAndWritesNothing) {
    const std::string wrong = MakePassphraseFile("wrong", "not it");
    const auto before = StoreAndHives();
    const Finished run = Wendaro({"run", "--passphrase-file", wrong});
    EXPECT_EQ(kExitAuthentication, run.code) << run.out;
    EXPECT_EQ("wendaro: wrong passphrase\n", run.err);
    EXPECT_EQ(before, StoreAndHives());
}

TEST_F(RunPassTest, TwoPassesAtOnceGiveOnePassAndOneBusy) {
    CWendaroProcess first(Arguments({"run", "--passphrase-fd", "3"}), {kPassphraseDescriptor});
    // The first pass holds the pass mutex while it waits for the passphrase.
    ASSERT_TRUE(first.WaitForLine("auth       asked"));
    const Finished second = Wendaro({"run", "--passphrase-file", passphraseFile_});
    first.Feed(kPassphraseDescriptor, std::string(kPassphrase) + "\n");
    const Finished done = first.Finish();
    EXPECT_EQ(kExitBusy, second.code) << second.out << second.err;
    EXPECT_EQ("wendaro: another pass is running (it holds the pass mutex)\n", second.err);
    EXPECT_EQ(0, done.code) << done.out << done.err;
}

TEST_F(RunPassTest, APassInAnotherHomeNeverFindsThisOneBusy) {
    const std::string otherHome = temporary_.Path() + "/other";
    ASSERT_EQ(0, MakeHome(otherHome, passphraseFile_, kPassphrase).code);
    CWendaroProcess first(Arguments({"run", "--passphrase-fd", "3"}), {kPassphraseDescriptor});
    ASSERT_TRUE(first.WaitForLine("auth       asked"));
    const Finished other =
        RunWendaro({"--home", otherHome, "run", "--passphrase-file", passphraseFile_});
    first.Feed(kPassphraseDescriptor, std::string(kPassphrase) + "\n");
    const Finished done = first.Finish();
    EXPECT_EQ(0, other.code) << other.out << other.err;
    EXPECT_EQ(0, done.code) << done.out << done.err;
}

TEST_F(RunPassTest, AnObjectFolderOthersMayWriteStopsThePassWithItsCause) {
    const std::string folder = home_ + "/run";
    ASSERT_EQ(0, mkdir(folder.c_str(), 0700));
    ASSERT_EQ(0, chmod(folder.c_str(), 0777));
    const auto before = StoreAndHives();
    const Finished run = Wendaro({"run", "--passphrase-file", passphraseFile_});
    EXPECT_EQ(kExitSetup, run.code) << run.out;
    EXPECT_EQ("wendaro: cannot open the pass mutex ZubSetupMgrMutex: the object folder " + folder +
                  " is writable by other users (mode 0777): named objects need a folder private "
                  "to its user\n",
              run.err);
    EXPECT_EQ(before, StoreAndHives());

    ASSERT_EQ(0, chmod(folder.c_str(), 0700));
    const Finished mended = Wendaro({"run", "--passphrase-file", passphraseFile_});
    EXPECT_EQ(0, mended.code) << mended.out << mended.err;
}

// A pass that finds the pass mutex abandoned (its owner ended holding it)
// answers busy and releases it: the run says so and exits busy, and the next
// run is a pass.
TEST_F(RunPassTest, AnAbandonedPassMutexIsBusyOnceAndSaysWhy) {
    // The mutex of the home the runs use; the handle keeps it in existence
    // after its owner is gone, as a waiting administrator's would.
    ::setenv("WENDARO_HOME", home_.c_str(), 1);
    CHandle mutex(CreateMutexA(nullptr, FALSE, "ZubSetupMgrMutex"));
    ASSERT_TRUE(mutex);
    std::thread owner([&mutex] { ASSERT_EQ(WAIT_OBJECT_0, WaitForSingleObject(mutex.Get(), 0)); });
    owner.join();  // ends holding it

    const Finished busy = Wendaro({"run", "--passphrase-file", passphraseFile_});
    EXPECT_EQ(kExitBusy, busy.code) << busy.out << busy.err;
    EXPECT_EQ(
        "wendaro: the pass mutex was abandoned (the pass that held it ended without "
        "releasing it), and the module answered busy; it is free now: run again\n",
        busy.err);
    const Finished next = Wendaro({"run", "--passphrase-file", passphraseFile_});
    EXPECT_EQ(0, next.code) << next.out << next.err;
}

// The child processes of this one, by pid, from /proc.
std::vector<pid_t> Children() {
    std::vector<pid_t> children;
    for (const auto& entry : fs::directory_iterator("/proc")) {
        const std::string name = entry.path().filename().string();
        if (name.find_first_not_of("0123456789") != std::string::npos) continue;
        std::ifstream stat(entry.path() / "stat");
        std::string line;
        std::getline(stat, line);
        // pid (command) state ppid ...; the command may hold spaces.
        const size_t close = line.rfind(')');
        if (close == std::string::npos) continue;
        std::istringstream rest(line.substr(close + 1));
        std::string state;
        pid_t parent = 0;
        if (rest >> state >> parent && parent == ::getpid()) children.push_back(std::stoi(name));
    }
    return children;
}

// The soft and hard core file limits /proc shows for `pid`.
std::string CoreLimits(pid_t pid) {
    std::ifstream limits("/proc/" + std::to_string(pid) + "/limits");
    for (std::string line; std::getline(limits, line);) {
        if (line.rfind("Max core file size", 0) != 0) continue;
        std::istringstream fields(line.substr(std::strlen("Max core file size")));
        std::string soft, hard;
        fields >> soft >> hard;
        return soft + " " + hard;
    }
    return "";
}

// A pass holds the passphrase: while it waits for it, the process may dump
// no core, although it was started with an unlimited core file size.
TEST_F(RunPassTest, APassKeepsItsSecretsOutOfCoreFiles) {
    rlimit before{};
    ASSERT_EQ(0, ::getrlimit(RLIMIT_CORE, &before));
    const auto restore = MakeScopeExit([&before] { (void)::setrlimit(RLIMIT_CORE, &before); });
    rlimit unlimited{RLIM_INFINITY, RLIM_INFINITY};
    if (::setrlimit(RLIMIT_CORE, &unlimited) != 0) {
        unlimited.rlim_max = 0;
        ASSERT_EQ(0, ::getrlimit(RLIMIT_CORE, &unlimited));
        unlimited.rlim_cur = unlimited.rlim_max;
        ASSERT_EQ(0, ::setrlimit(RLIMIT_CORE, &unlimited));
    }
    if (unlimited.rlim_cur == 0) GTEST_SKIP() << "core files are off for this user already";
    CWendaroProcess pass(Arguments({"run", "--passphrase-fd", "3"}), {kPassphraseDescriptor});
    ASSERT_TRUE(pass.WaitForLine("auth       asked"));
    const std::vector<pid_t> children = Children();
    ASSERT_EQ(1u, children.size());
    EXPECT_EQ("0 0", CoreLimits(children[0]));
    pass.Feed(kPassphraseDescriptor, std::string(kPassphrase) + "\n");
    EXPECT_EQ(0, pass.Finish().code);
}

}  // namespace
