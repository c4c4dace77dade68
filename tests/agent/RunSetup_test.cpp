// wendaro run on installations that cannot run a pass (broken, or not set up
// for one): each gives the setup exit code with one line on standard error
// saying what is wrong, prints no step of a pass, and leaves every file of
// the home as it was.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>

#include "platform/testing/TemporaryHome.h"
#include "tests/support/WendaroProcess.h"

namespace {

using namespace test_support;
using child_process::FilesBelow;

namespace fs = std::filesystem;

// The home is made with this passphrase and the runs get it too, so a refusal comes from what a
// row broke and not from a wrong passphrase.
constexpr char kPassphrase[] = "correct horse";

// HelpListsTheExitCodes looks for the same number in the help text; change both together.
constexpr int kExitSetup = 3;

// Mode 0600, so that a rewritten file differs from what init left in its bytes and is no more open
// to others.
constexpr fs::perms kPrivate = fs::perms::owner_read | fs::perms::owner_write;

// `bytes` in place of what the file at `path` holds.
void Overwrite(const std::string& path, const std::string& bytes) {
    child_process::WriteFile(path, bytes, kPrivate);
}

// Gives each test a complete home that could run a pass, for the test to break. The passphrase
// file lies beside the home, not in it, so it outlives the removal of the home and stays out of
// the comparisons of its files.
class RunSetupTest : public ::testing::Test {
  protected:
    void SetUp() override {
        home_ = temporary_.Path() + "/home";
        passphraseFile_ = temporary_.Path() + "/passphrase";
        child_process::WriteFile(passphraseFile_, std::string(kPassphrase) + "\n",
                                 fs::perms::owner_read);
        const Finished init = MakeHome(home_, passphraseFile_, kPassphrase);
        // A fatal failure in SetUp keeps the test body from running, so no row is judged on a home
        // that was never whole.
        ASSERT_EQ(0, init.code) << init.err;
    }

    detail::TemporaryHome temporary_;
    std::string home_;
    std::string passphraseFile_;
};

// Every row starts from the same whole home, breaks one thing, runs once and is checked for exit
// code, message, output and unchanged files. A new row needs only its way of breaking the home and
// the two pieces of the message.
TEST_F(RunSetupTest, ABrokenInstallationIsASetupErrorThatChangesNothing) {
    const struct {
        const char* name;
        // Returns the path to pass as --home: the broken home itself, except in the first row,
        // which names a folder that does not exist and leaves the real home whole.
        std::function<std::string(const std::string& home)> breakHome;  // gives the --home
        const char* start;     // standard error begins with this
        const char* contains;  // and names this
    } rows[] = {
        {"no home", [](const std::string& home) { return home + "/missing"; },
         "wendaro: no home at ", "/missing: run wendaro init"},
        {"damaged machine hive",
         [](const std::string& home) {
             // The key line stops before its closing bracket, so the header is right and the fault
             // lies in the body.
             Overwrite(home + "/machine.reg", "Windows Registry Editor Version 5.00\n\n[HKEY_\n");
             return home;
         },
         "wendaro: ", "machine.reg"},
        {"damaged user hive",
         [](const std::string& home) {
             // Appended, so what init wrote stays valid and only the last line, a name without its
             // closing quote, is at fault.
             std::ofstream(home + "/user.reg", std::ios::app) << "\"dangling\n";
             return home;
         },
         "wendaro: ", "user.reg"},
        {"damaged database",
         [](const std::string& home) {
             // Present and not empty, which keeps this case apart from the missing and the empty
             // database below.
             Overwrite(home + "/store.db", std::string(4096, 'x'));
             return home;
         },
         "wendaro: ", "store.db"},
        {"no database",
         [](const std::string& home) {
             fs::remove(home + "/store.db");
             return home;
         },
         "wendaro: no store at ", "store.db: run wendaro init"},
        // Checked before the module writes anything (its key folder).
        {"an empty database",
         [](const std::string& home) {
             Overwrite(home + "/store.db", "");
             return home;
         },
         "wendaro: ", "store.db: empty, not a credential store database"},
        // A home not set up for a pass: a pass would fail every instruction
        // for good, for want of the settings or the templates.
        {"no user hive",
         [](const std::string& home) {
             fs::remove(home + "/user.reg");
             return home;
         },
         "wendaro: the home is not set up for a pass: ", "user.reg is missing"},
        {"an empty user hive",
         [](const std::string& home) {
             Overwrite(home + "/user.reg", "");
             return home;
         },
         "wendaro: the home is not set up for a pass: ", "user.reg (a registry hive) is empty"},
        {"no machine hive",
         [](const std::string& home) {
             fs::remove(home + "/machine.reg");
             return home;
         },
         "wendaro: the home is not set up for a pass: ", "machine.reg is missing"},
        {"a user hive that names no template file",
         [](const std::string& home) {
             // Cuts the one line out with its newline, hence the + 1, and leaves the rest of the
             // hive well formed. Were the entry not there, erase would throw std::out_of_range and
             // fail the test instead of running an unbroken home.
             std::string hive = child_process::ReadFile(home + "/user.reg");
             const size_t entry = hive.find("\"EntList\"=");
             hive.erase(entry, hive.find('\n', entry) + 1 - entry);
             Overwrite(home + "/user.reg", hive);
             return home;
         },
         "wendaro: the home is not set up for a pass: ", "names no application template file"},
        {"no template file",
         [](const std::string& home) {
             fs::remove(home + "/templates.ini");
             return home;
         },
         "wendaro: the home is not set up for a pass: ", "templates.ini is missing"},
        {"an empty template file",
         [](const std::string& home) {
             Overwrite(home + "/templates.ini", "");
             return home;
         },
         "wendaro: the home is not set up for a pass: ",
         "templates.ini (the application template file) is empty"},
        {"a template file that cannot be read",
         [](const std::string& home) {
             fs::remove(home + "/templates.ini");
             // A folder under the file's name exists but cannot be read as a file, and that holds
             // for root too, whom permission bits would not stop.
             fs::create_directory(home + "/templates.ini");
             return home;
         },
         "wendaro: cannot use ", "templates.ini: not a regular file"},
    };
    const std::string pristine = temporary_.Path() + "/pristine";
    // Copying a finished home back for each row spares a run of init per row.
    fs::copy(home_, pristine, fs::copy_options::recursive);
    for (const auto& row : rows) {
        // The old home must go first: fs::copy fails on files that exist already, and a folder or
        // file left by the last row would spoil the next.
        fs::remove_all(home_);
        fs::copy(pristine, home_, fs::copy_options::recursive);
        const std::string home = row.breakHome(home_);
        // Taken after the breaking, so the comparison below shows only what the run itself
        // changed.
        const auto before = FilesBelow(home_);
        const Finished run =
            RunWendaro({"--home", home, "run", "--passphrase-file", passphraseFile_});
        EXPECT_EQ(kExitSetup, run.code) << row.name << ": " << run.err;
        // rfind from position 0 can match nowhere but at the start, so 0 means that the message
        // begins with this text.
        EXPECT_EQ(0u, run.err.rfind(row.start, 0)) << row.name << ": " << run.err;
        EXPECT_NE(std::string::npos, run.err.find(row.contains)) << row.name << ": " << run.err;
        // The first newline is the last character. An empty message would also pass here, since
        // size() - 1 wraps round to npos, but the check of its start has failed by then.
        EXPECT_EQ(run.err.size() - 1, run.err.find('\n')) << row.name << ": one line";
        EXPECT_EQ(std::string::npos, run.out.find("pass ")) << row.name << ": " << run.out;
        EXPECT_EQ(before, FilesBelow(home_)) << row.name;
    }
}

// The codes run returns, and none that only other commands return.
TEST_F(RunSetupTest, HelpListsTheExitCodes) {
    // Help is asked for without --home, so it has to work without an installation.
    const Finished help = RunWendaro({"run", "--help"});
    EXPECT_EQ(0, help.code);
    // The leading newline ties each code to the start of a line, so a digit inside a sentence does
    // not count.
    for (const char* line :
         {"\n  0  success\n", "\n  2  usage", "\n  3  setup:", "\n  4  authentication failed",
          "\n  6  the pass failed", "\n  7  busy: another pass holds the pass mutex"}) {
        EXPECT_NE(std::string::npos, help.out.find(line)) << line << "\n" << help.out;
    }
    // Code 8, for one, is what the queue commands give for refused input.
    for (const char* line : {"\n  1  ", "\n  5  ", "\n  8  "}) {
        EXPECT_EQ(std::string::npos, help.out.find(line)) << line << "\n" << help.out;
    }
}

}  // namespace
