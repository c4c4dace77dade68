// The wendaro command run as a user runs it: the built executable beside
// this test, started with its own standard input, output and error (and for
// the prompt, a terminal of its own), each test in a fresh home.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <spawn.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "module/host/MemParser.h"
#include "platform/Loader.h"
#include "platform/Registry.h"
#include "platform/UniqueHandle.h"
#include "platform/testing/RegistryTesting.h"
#include "platform/testing/ScopedEnvironment.h"
#include "tests/cli/CommandTesting.h"

namespace {

namespace fs = std::filesystem;
using namespace wendaro_testing;

// Runs the command through helpers such as Init, InitHome, Wendaro and RunWendaro, then checks the
// Outcome they return: exit code, standard output and standard error. Many tests also look at what
// is left on disk, through file modes, a snapshot from FilesBelow taken before and after, or the
// registry read back in this process by CRegistryReader. The exit codes expected are 0 for
// success, 1 for something absent, 2 for a usage error, 3 for a broken installation, 4 for a
// refused or cancelled passphrase and 5 for a home that already exists. PromptTest adds a
// pseudo-terminal, because a typed passphrase cannot be tested over plain pipes.
class WendaroCommandTest : public WendaroHomeTest {};

// The registry as the module will read it, in `home`.
class CRegistryReader {
  public:
    // The member initializer sets WENDARO_HOME before the body runs, so the reload already sees
    // `home`. Build a reader only after the command that writes the hives has finished, and a new
    // one after each later run, or the values read may be those from before it.
    explicit CRegistryReader(const std::string& home) : home_("WENDARO_HOME", home.c_str()) {
        detail::ReloadRegistryForTesting();
    }
    // A destructor's body runs before its members are destroyed, so WENDARO_HOME still names
    // `home` during this reload.
    ~CRegistryReader() { detail::ReloadRegistryForTesting(); }

    // A key that cannot be opened and a value that cannot be read as text both give nullopt, so a
    // caller learns that there is no such text but not why. The value is asked for only once the
    // key is open.
    std::optional<std::string> Text(HKEY root, const char* key, const char* name) {
        detail::CRegistryKey open;
        std::string text;
        if (RegOpenKeyExA(root, key, 0, KEY_READ, open.Put()) != ERROR_SUCCESS ||
            !detail::ReadRegistryText(open.Get(), name, &text)) {
            return std::nullopt;
        }
        return text;
    }
    // `size` goes in as the room in `value`, four bytes. The type is checked last because a short
    // value of another type could also fit there, and its bytes would otherwise pass for a number.
    std::optional<DWORD> Number(HKEY root, const char* key, const char* name) {
        detail::CRegistryKey open;
        DWORD type = 0, value = 0, size = sizeof(value);
        if (RegOpenKeyExA(root, key, 0, KEY_READ, open.Put()) != ERROR_SUCCESS ||
            RegQueryValueExA(open.Get(), name, nullptr, &type, reinterpret_cast<BYTE*>(&value),
                             &size) != ERROR_SUCCESS ||
            type != REG_DWORD) {
            return std::nullopt;
        }
        return value;
    }

  private:
    detail::ScopedEnvironment home_;
};

TEST_F(WendaroCommandTest, InitMakesAPrivateHomeWithEveryRegistryValue) {
    const Outcome init = Init();
    ASSERT_EQ(0, init.code) << init.err;
    EXPECT_EQ("", init.err);
    // One line for each thing made.
    EXPECT_EQ(5, std::count(init.out.begin(), init.out.end(), '\n')) << init.out;

    // The folder must be exactly 0700 and the files in it exactly 0600: a bit more or a bit less
    // for anyone fails the comparison.
    EXPECT_EQ(fs::perms::owner_all, ModeOf(home_));
    for (const char* file : {"machine.reg", "user.reg", "store.db", "templates.ini"}) {
        ASSERT_TRUE(fs::exists(Path(file))) << file;
        EXPECT_EQ(fs::perms::owner_read | fs::perms::owner_write, ModeOf(Path(file))) << file;
    }

    // An empty name gives the build folder with its closing slash, so file names can be appended
    // directly. The first row expects the folder without that slash, hence the substr: "/build/"
    // becomes "/build".
    const std::string bin = BuiltFile("");
    CRegistryReader registry(home_);
    const struct {
        HKEY root;
        const char* key;
        const char* name;
        std::string text;
    } texts[] = {
        {HKEY_LOCAL_MACHINE, "SOFTWARE\\Tessarine", "Path", bin.substr(0, bin.size() - 1)},
        {HKEY_LOCAL_MACHINE, "SOFTWARE\\Tessarine\\Shell", "Resource", bin + "libwendaro_store.so"},
        {HKEY_LOCAL_MACHINE, "SOFTWARE\\Tessarine\\Shell", "Agent", bin + "wendaro"},
        {HKEY_LOCAL_MACHINE, "SOFTWARE\\Tessarine\\Extensions\\EventManager", "Path",
         bin + "libwendaro_events.so"},
        {HKEY_CURRENT_USER, "SOFTWARE\\Tessarine\\Extensions\\AccessManager", "EntList",
         Path("templates.ini")},
    };
    for (const auto& row : texts) {
        // A missing value turns into "<absent>", so the failure message shows what was expected
        // next to it and no empty optional is dereferenced.
        EXPECT_EQ(row.text, registry.Text(row.root, row.key, row.name).value_or("<absent>"))
            << row.key << "\\" << row.name;
    }
    // Comparing optionals makes an absent value, or one that is not a REG_DWORD, fail in the same
    // way as a wrong number.
    EXPECT_EQ(std::optional<DWORD>(1),
              registry.Number(HKEY_CURRENT_USER,
                              "SOFTWARE\\Tessarine\\Extensions\\Provisioning\\Settings",
                              "ModifyNotExist"));
    EXPECT_EQ(std::optional<DWORD>(30),
              registry.Number(HKEY_CURRENT_USER, "SOFTWARE\\Tessarine\\Shell", "NDelDays"));
    // The event log's file is left to its default.
    EXPECT_FALSE(registry.Text(HKEY_LOCAL_MACHINE, "SOFTWARE\\Tessarine\\Extensions\\EventManager",
                               "LogFile"));
}

// The sample template file, read by the support library's parser as a pass
// reads it: every group the top level names exists and lists templates that
// exist, with the field entries of the group's type; the four types are all
// there.
TEST_F(WendaroCommandTest, TheSampleTemplateFileHasOneApplicationOfEachType) {
    InitHome();
    CRegistryReader registry(home_);  // the support library is found through its Path
    CMemParser parser(kIniIgnoreCase);
    ASSERT_EQ(1, parser.LoadFile(Path("templates.ini").c_str(), nullptr));
    // Asking for the root of nullptr gives the entries at the top level of the file; asking with a
    // name, as below, gives that section.
    const auto top = parser.Root(nullptr);
    ASSERT_TRUE(top);
    const struct {
        const char* group;
        const char* firstField;
    } types[] = {{"*Other Apps", "IDCtrl"},
                 {"*Web Site", nullptr},
                 {"*Mainframe", "IDField"},
                 {"*Other Webs", "IDField"}};
    // Counts templates by the text of the type's group name, since the key is a std::string and
    // not the pointer in the table.
    std::map<std::string, int> templatesOfType;
    for (const IniEntry entry : *top) {
        // Only a top-level entry whose value starts with '*' stands for a group. Its name is then
        // the name of the group's own section, which must exist.
        if (entry.value[0] != '*') continue;
        const auto group = parser.Root(entry.name);
        ASSERT_TRUE(group) << entry.name;
        for (const auto& type : types) {
            // The match is on a part of the name, so a group may carry more text around its type.
            // A group that matches no type is passed over here, though its section was still
            // required above.
            if (std::strstr(entry.name, type.group) == nullptr) continue;
            for (const IniEntry listed : *group) {
                // In a group it is the value of an entry, not its name, that leads to the
                // template's section.
                const auto templateSection = parser.Root(listed.value);
                ASSERT_TRUE(templateSection) << listed.value;
                EXPECT_NE(nullptr, templateSection->Lookup("AppSubType")) << listed.value;
                // The web site type has nullptr here because no field entry is required of it; its
                // templates are only checked for AppSubType.
                if (type.firstField != nullptr) {
                    EXPECT_NE(nullptr, templateSection->Lookup(type.firstField)) << listed.value;
                }
                ++templatesOfType[type.group];
            }
        }
    }
    // operator[] creates a count of 0 for a type that was not met, so a missing type fails as 0
    // against 1 instead of being skipped.
    for (const auto& type : types) EXPECT_EQ(1, templatesOfType[type.group]) << type.group;
}

TEST_F(WendaroCommandTest, InitLeavesAnExistingHomeAloneWithoutForce) {
    // Any one of the four files, even an empty one, must be enough for init to stop, so each is
    // tried alone in an otherwise empty folder.
    for (const char* present : {"machine.reg", "user.reg", "store.db", "templates.ini"}) {
        fs::remove_all(home_);
        fs::create_directory(home_);
        WriteFile(Path(present), "", fs::perms::owner_read | fs::perms::owner_write);
        // Taken after the file is planted and before init runs, so a file that init adds or
        // changes shows up as a difference.
        const auto before = FilesBelow(home_);
        const Outcome init = Init();
        EXPECT_EQ(5, init.code) << present;
        EXPECT_TRUE(IsOneLine(init.err)) << init.err;
        EXPECT_NE(std::string::npos, init.err.find("--force")) << init.err;
        EXPECT_EQ(before, FilesBelow(home_)) << present;
    }
}

TEST_F(WendaroCommandTest, InitWithForceRewritesTheSettingsAndKeepsThePassphrase) {
    InitHome();
    // A value is protected under the first passphrase before init runs again. Reading it back at
    // the end is what shows that the passphrase was kept.
    ASSERT_EQ(0, Wendaro({"store", "set", "S", "P", "--text", "secret", "--protect",
                          "--passphrase-file", passphraseFile_})
                     .code);
    {
        CRegistryReader registry(home_);
        // The reader above has pointed this process at the test's home, so these two writes go
        // into its hives. The inner scope ends before the command is started, and a second reader
        // is made afterwards to see what the command wrote.
        detail::SetRegistryNumber(HKEY_CURRENT_USER, "SOFTWARE\\Tessarine\\Shell", "NDelDays", 7);
        // Another agent program listed by an administrator stays listed.
        detail::SetRegistryText(HKEY_LOCAL_MACHINE, "SOFTWARE\\Tessarine\\Shell", "Agent",
                                "/opt/other/agent");
    }
    WriteFile(Path("templates.ini"), "changed", fs::perms::owner_read | fs::perms::owner_write);
    // The file is readable by its owner alone, as a passphrase file with rights for group or
    // others is refused.
    const std::string other = temporary_.Path() + "/other";
    WriteFile(other, "another passphrase\n", fs::perms::owner_read);

    // A different passphrase is given on purpose: init has to succeed, say that the old one was
    // kept and not switch to this one.
    const Outcome init = Wendaro({"init", "--force", "--passphrase-file", other});
    ASSERT_EQ(0, init.code) << init.err;
    EXPECT_NE(std::string::npos, init.out.find("kept")) << init.out;
    EXPECT_NE("changed", ReadFile(Path("templates.ini")));
    {
        CRegistryReader registry(home_);
        // The 7 written above has to be back at the default of 30.
        EXPECT_EQ(std::optional<DWORD>(30),
                  registry.Number(HKEY_CURRENT_USER, "SOFTWARE\\Tessarine\\Shell", "NDelDays"));
        // Agent is a list separated by semicolons. Unlike NDelDays it is not simply reset: the
        // entry already there stays first and the built executable is added after it.
        EXPECT_EQ("/opt/other/agent;" + BuiltFile("wendaro"),
                  registry.Text(HKEY_LOCAL_MACHINE, "SOFTWARE\\Tessarine\\Shell", "Agent")
                      .value_or("<absent>"));
    }
    const Outcome old =
        Wendaro({"store", "get", "S", "P", "--protect", "--passphrase-file", passphraseFile_});
    EXPECT_EQ(0, old.code) << old.err;
    EXPECT_EQ("secret\n", old.out);
    // Exit code 4 shows that the passphrase passed to the second init did not become a valid one
    // beside the first.
    EXPECT_EQ(4, Wendaro({"store", "get", "S", "P", "--protect", "--passphrase-file", other}).code);
}

TEST_F(WendaroCommandTest, UnsafePassphraseFilesAreRefused) {
    const std::string folder = temporary_.Path() + "/folder";
    fs::create_directory(folder);
    const std::string fifo = temporary_.Path() + "/fifo";
    // With mode 0600 the permissions give no reason to refuse it, so the refusal must come from
    // its being a FIFO. Nobody writes to it, so a command that opened it for reading in the
    // ordinary blocking way would hang here.
    ASSERT_EQ(0, ::mkfifo(fifo.c_str(), 0600));
    // Each row adds a single bit to owner_read, for example 0400 with 0040 gives 0440, so every
    // bit has to be enough for a refusal by itself.
    const struct {
        const char* name;
        fs::perms mode;
    } modes[] = {
        {"group may read", fs::perms::owner_read | fs::perms::group_read},
        {"group may write", fs::perms::owner_read | fs::perms::group_write},
        {"others may read", fs::perms::owner_read | fs::perms::others_read},
        {"others may write", fs::perms::owner_read | fs::perms::others_write},
    };
    std::vector<std::pair<std::string, std::string>> files;
    for (const auto& row : modes) {
        const std::string path = temporary_.Path() + "/" + row.name;
        // The content is a usable passphrase, so only the mode can be the cause of the refusal.
        WriteFile(path, std::string(kPassphrase) + "\n", row.mode);
        files.emplace_back(row.name, path);
    }
    files.emplace_back("a folder", folder);
    files.emplace_back("a FIFO", fifo);
    // A link could name a file that someone else chose; a file of another
    // user's (only root can make one here) holds a passphrase they chose.
    const std::string privateFile = temporary_.Path() + "/private";
    // The target would be accepted if it were named directly; the link itself is what has to be
    // refused.
    WriteFile(privateFile, std::string(kPassphrase) + "\n", fs::perms::owner_read);
    const std::string link = temporary_.Path() + "/link";
    fs::create_symlink(privateFile, link);
    files.emplace_back("a link to a private file", link);
    if (::geteuid() == 0) {
        const std::string theirs = temporary_.Path() + "/theirs";
        WriteFile(theirs, std::string(kPassphrase) + "\n", fs::perms::owner_read);
        // Only root may give a file away, hence the check of the effective user. The mode stays
        // 0400, so the owner is the one thing that differs from an acceptable file.
        ASSERT_EQ(0, ::chown(theirs.c_str(), 54321, 54321));
        files.emplace_back("a private file of another user's", theirs);
    } else {
        // Leaves a note in the test's recorded properties, so that a run without this case can be
        // told from one that covered it.
        RecordProperty("another user's file", "skipped: not root, no file can be given away");
    }
    for (const auto& [name, path] : files) {
        // The refusal must come before anything is created. As the home must still be absent after
        // each row, the next one starts from the same state and the rows need no clean-up.
        const Outcome init = Wendaro({"init", "--passphrase-file", path});
        EXPECT_EQ(4, init.code) << name;
        EXPECT_TRUE(IsOneLine(init.err)) << name << ": " << init.err;
        EXPECT_NE(std::string::npos, init.err.find(path)) << name << ": " << init.err;
        EXPECT_FALSE(fs::exists(home_)) << name;
    }
}

TEST_F(WendaroCommandTest, StoreValuesRoundTrip) {
    InitHome();
    const std::string bytesFile = temporary_.Path() + "/bytes";
    // The length is given because the middle byte is NUL; without it the string would end after
    // the first byte.
    WriteFile(bytesFile, std::string("\x01\x00\xfe", 3), fs::perms::owner_read);
    // Text is stored with a closing NUL, so "h\xc3\xa9llo w" becomes eight bytes and then 00, and
    // empty text is the single byte 00. In these rows a plain get prints text where the only NUL
    // is the last byte, and hex otherwise: 6869 has none and 680000 has two. Counters are four
    // bytes, lowest first, so 258, which is 0x0102, is stored as 02010000.
    const struct {
        const char* name;
        std::vector<std::string> set;
        std::string hex;
        std::string shown;  // get without --hex
    } rows[] = {
        {"text", {"--text", "h\xc3\xa9llo w"}, "68c3a96c6c6f207700", "h\xc3\xa9llo w\n"},
        {"empty text", {"--text", ""}, "00", "\n"},
        {"hex", {"--hex", "00FF10"}, "00ff10", "00ff10\n"},
        {"no bytes", {"--hex", ""}, "", "\n"},
        {"text-like bytes without NUL", {"--hex", "6869"}, "6869", "6869\n"},
        {"two NULs", {"--hex", "680000"}, "680000", "680000\n"},
        {"counter", {"--u32", "258"}, "02010000", "02010000\n"},
        {"largest counter", {"--u32", "4294967295"}, "ffffffff", "ffffffff\n"},
        {"file", {"--file", bytesFile}, "0100fe", "0100fe\n"},
    };
    for (const auto& row : rows) {
        std::vector<std::string> set = {"store", "set", "Sec", row.name};
        set.insert(set.end(), row.set.begin(), row.set.end());
        const Outcome written = Wendaro(set);
        ASSERT_EQ(0, written.code) << row.name << ": " << written.err;
        EXPECT_EQ("", written.out) << row.name;
        const Outcome hex = Wendaro({"store", "get", "Sec", row.name, "--hex"});
        EXPECT_EQ(0, hex.code) << row.name;
        // The hex form shows the exact bytes, including the closing NUL that the plain form leaves
        // out, and is in lower case even when the input was not.
        EXPECT_EQ(row.hex + "\n", hex.out) << row.name;
        EXPECT_EQ(row.shown, Wendaro({"store", "get", "Sec", row.name}).out) << row.name;
    }
    // Out of range counters and malformed hex are usage errors that write nothing.
    for (const std::vector<std::string>& bad : {std::vector<std::string>{"--u32", "4294967296"},
                                                {"--u32", "-1"},
                                                {"--hex", "abc"},
                                                {"--hex", "zz"},
                                                {"--text", "a", "--hex", "00"},
                                                {}}) {
        // The same name is used for every bad row, and it must still be absent after each.
        // 4294967296 is one more than the largest counter accepted above, and the last, empty row
        // leaves the command without any value option.
        std::vector<std::string> set = {"store", "set", "Sec", "Bad"};
        set.insert(set.end(), bad.begin(), bad.end());
        const Outcome refused = Wendaro(set);
        EXPECT_EQ(2, refused.code) << refused.err;
        EXPECT_TRUE(IsOneLine(refused.err)) << refused.err;
        EXPECT_EQ(1, Wendaro({"store", "get", "Sec", "Bad"}).code);
    }
}

TEST_F(WendaroCommandTest, ProtectedValuesNeedTheRightPassphrase) {
    InitHome();
    const std::string wrong = temporary_.Path() + "/wrong";
    WriteFile(wrong, "wrong\n", fs::perms::owner_read);
    const std::vector<std::string> right = {"--protect", "--passphrase-file", passphraseFile_};
    // Takes its first list by value, so the copy can be extended and returned while the list
    // passed as `b` stays usable for the next call.
    auto with = [](std::vector<std::string> a, const std::vector<std::string>& b) {
        a.insert(a.end(), b.begin(), b.end());
        return a;
    };

    ASSERT_EQ(0, Wendaro(with({"store", "set", "S", "P", "--text", "s3cret"}, right)).code);
    // Without the passphrase a protected value is not shown.
    const Outcome hidden = Wendaro({"store", "get", "S", "P"});
    EXPECT_EQ(4, hidden.code);
    EXPECT_EQ("", hidden.out);
    EXPECT_TRUE(IsOneLine(hidden.err)) << hidden.err;
    // Listing without the passphrase still gives the name and the fact that the value is
    // protected, but nothing of its content.
    EXPECT_EQ("P = (protected)\n", Wendaro({"store", "list", "S"}).out);

    const Outcome shown = Wendaro(with({"store", "get", "S", "P"}, right));
    EXPECT_EQ(0, shown.code) << shown.err;
    EXPECT_EQ("s3cret\n", shown.out);
    // The passphrase from a descriptor: here standard input.
    const Outcome fromInput =
        Wendaro({"store", "get", "S", "P", "--protect", "--passphrase-fd", "0"},
                std::string(kPassphrase) + "\n");
    EXPECT_EQ("s3cret\n", fromInput.out) << fromInput.err;

    // A wrong passphrase reads nothing and writes nothing.
    const auto before = FilesBelow(home_);
    const Outcome refusedSet = Wendaro(
        {"store", "set", "S", "P", "--text", "other", "--protect", "--passphrase-file", wrong});
    EXPECT_EQ(4, refusedSet.code);
    EXPECT_NE(std::string::npos, refusedSet.err.find("wrong passphrase")) << refusedSet.err;
    const Outcome refusedGet =
        Wendaro({"store", "get", "S", "P", "--protect", "--passphrase-file", wrong});
    // The same exit code as for the refused set, with nothing on standard output: a script reading
    // the output cannot mistake the failure for a value.
    EXPECT_EQ(4, refusedGet.code);
    EXPECT_EQ("", refusedGet.out);
    // End of input before any passphrase is a cancel, told apart from a wrong one.
    const Outcome cancelled =
        Wendaro({"store", "get", "S", "P", "--protect", "--passphrase-fd", "0"});
    // No input is passed, so descriptor 0 is at its end at once. The exit code is the same as for
    // a wrong passphrase, and only the message tells the two apart.
    EXPECT_EQ(4, cancelled.code);
    EXPECT_EQ(std::string::npos, cancelled.err.find("wrong")) << cancelled.err;
    // One comparison covers the refused set, the refused get and the cancelled get, since the
    // snapshot was taken before the first of them.
    EXPECT_EQ(before, FilesBelow(home_));
    EXPECT_EQ("s3cret\n", Wendaro(with({"store", "get", "S", "P"}, right)).out);
}

TEST_F(WendaroCommandTest, AbsentValuesAndSectionsExitOneSilently) {
    InitHome();
    ASSERT_EQ(0, Wendaro({"store", "set", "S", "A", "--text", "a"}).code);
    // Every row has at least three words, which the failure message relies on when it prints
    // arguments[1] and arguments[2].
    const std::vector<std::string> absent[] = {
        {"store", "get", "S", "Missing"}, {"store", "get", "Missing", "A"},
        {"store", "list", "Missing"},     {"store", "delete", "S", "Missing"},
        {"store", "delete", "Missing"},   {"store", "get", "S", "a"},  // names keep their case
    };
    for (const auto& arguments : absent) {
        const Outcome outcome = Wendaro(arguments);
        // Absence has an exit code of its own and no message, so a caller can test for a value
        // without having to discard any error text.
        EXPECT_EQ(1, outcome.code) << arguments[1] << " " << arguments[2];
        EXPECT_EQ("", outcome.out);
        EXPECT_EQ("", outcome.err);
    }
}

TEST_F(WendaroCommandTest, DeleteRemovesOneValueOrTheSection) {
    InitHome();
    for (const char* name : {"A", "B"}) {
        ASSERT_EQ(0, Wendaro({"store", "set", "S", name, "--u32", "1"}).code);
        ASSERT_EQ(0, Wendaro({"store", "set", "T", name, "--u32", "1"}).code);
    }
    EXPECT_EQ(0, Wendaro({"store", "delete", "S", "A"}).code);
    // S must keep B after losing A. The counter 1 is stored lowest byte first, hence 01000000.
    EXPECT_EQ("B = hex:01000000\n", Wendaro({"store", "list", "S"}).out);
    EXPECT_EQ(0, Wendaro({"store", "delete", "T"}).code);
    // T held two values and was deleted without naming either, so it must be gone from the list of
    // sections and not remain there empty.
    EXPECT_EQ("S\n", Wendaro({"store", "sections"}).out);
}

// --home is taken before the command, after it, and between a command and
// its subcommand; the process's own $WENDARO_HOME names another folder, so
// only a --home that was taken finds the store.
TEST_F(WendaroCommandTest, HomeIsTakenBeforeOrAfterTheCommand) {
    InitHome();
    ASSERT_EQ(0, Wendaro({"store", "set", "Sec", "Name", "--text", "v"}).code);
    const struct {
        const char* name;
        std::vector<std::string> arguments;
        const char* out;
    } rows[] = {
        {"before", {"--home", home_, "status"}, "no items in ProvManager\n"},
        {"after", {"status", "--home", home_}, "no items in ProvManager\n"},
        {"after a subcommand", {"store", "get", "Sec", "Name", "--home", home_}, "v\n"},
        {"between a command and its subcommand", {"store", "--home", home_, "sections"}, "Sec\n"},
        {"among a subcommand's arguments", {"store", "get", "--home", home_, "Sec", "Name"}, "v\n"},
    };
    for (const auto& row : rows) {
        // Naming the home twice is a usage error, as checked below, so this call must pass the
        // arguments as they are: the row's own --home is the only one.
        const Outcome outcome = RunWendaro(row.arguments);
        EXPECT_EQ(0, outcome.code) << row.name << ": " << outcome.err;
        EXPECT_EQ(row.out, outcome.out) << row.name;
    }
    // Both name the same folder, and it is still refused: the repetition itself is the error, not
    // a conflict between the two values.
    const Outcome twice = RunWendaro({"--home", home_, "status", "--home", home_});
    EXPECT_EQ(2, twice.code);
    EXPECT_TRUE(IsOneLine(twice.err)) << twice.err;
}

// The top-level help fits one terminal screen (24 lines of 80 columns):
// usage as "wendaro", every command with its summary on one line, and the
// exit codes in brief; the details stay in each command's help, which says
// "wendaro COMMAND" and ends with that command's exit codes.
TEST(WendaroHelpTest, TheTopLevelHelpFitsAScreenAndEachCommandHasItsOwn) {
    const Outcome help = RunWendaro({"--help"});
    ASSERT_EQ(0, help.code) << help.err;
    // Position 0 means that the text begins with this; finding it further down would not do.
    EXPECT_EQ(0u, help.out.find("wendaro: ")) << help.out;
    EXPECT_NE(std::string::npos, help.out.find("\nUsage: wendaro [OPTIONS] SUBCOMMAND\n"))
        << help.out;
    EXPECT_NE(std::string::npos, help.out.find("\nExit codes: 0 success, 1 absent,")) << help.out;
    // At most 23 line ends are allowed, which leaves the last of 24 rows for the shell's next
    // prompt.
    EXPECT_LT(std::count(help.out.begin(), help.out.end(), '\n'), 24) << help.out;
    std::istringstream lines(help.out);
    for (std::string line; std::getline(lines, line);) {
        // This counts bytes, so a character of several bytes uses up more than one of the 80.
        EXPECT_LE(line.size(), 80u) << line;
    }
    const char* const commands[] = {"init",   "run",   "queue", "status",   "creds",
                                    "events", "store", "demo",  "selfcheck"};
    for (const char* command : commands) {
        // The line break, the indent of two spaces and the closing space tie the match to the
        // start of a list entry, so a command's name inside some summary does not count.
        const std::string listed = std::string("\n  ") + command + " ";
        const size_t at = help.out.find(listed);
        ASSERT_NE(std::string::npos, at) << command << " is not listed:\n" << help.out;
        // The search starts one past `at` because the match itself begins with a line break, which
        // would otherwise be found again.
        const size_t end = help.out.find('\n', at + 1);
        // compare gives 0 when the next line starts with four spaces, which would be the
        // continuation of a summary too long for its line.
        EXPECT_NE(0, help.out.compare(end + 1, 4, "    ")) << command << ": a summary of one line";

        const Outcome own = RunWendaro({command, "--help"});
        EXPECT_EQ(0, own.code) << command;
        EXPECT_NE(std::string::npos, own.out.find(std::string("Usage: wendaro ") + command))
            << own.out;
        EXPECT_NE(std::string::npos, own.out.find("\nExit codes:\n  0  success\n")) << own.out;
    }
    const Outcome nested = RunWendaro({"queue", "import", "--help"});
    EXPECT_NE(std::string::npos, nested.out.find("Usage: wendaro queue import")) << nested.out;
    EXPECT_NE(std::string::npos, nested.out.find("\n  [{\"operation\": \"add\"")) << nested.out;
}

TEST_F(WendaroCommandTest, JsonListingsParse) {
    InitHome();
    // The section name holds quotes, and the value a quote and a backslash, so output pasted
    // together without escaping would not parse.
    ASSERT_EQ(0, Wendaro({"store", "set", "Sec \"1\"", "T", "--text", "x\"y\\"}).code);
    // These bytes end in a single NUL as stored text does, but 0xff cannot occur in UTF-8, so the
    // listing has to give them as hex.
    ASSERT_EQ(0, Wendaro({"store", "set", "Sec \"1\"", "H", "--hex", "ff00"}).code);
    ASSERT_EQ(0, Wendaro({"store", "set", "Sec \"1\"", "P", "--text", "p", "--protect",
                          "--passphrase-file", passphraseFile_})
                     .code);
    ASSERT_EQ(0, Wendaro({"store", "set", "Other", "V", "--u32", "1"}).code);

    const Outcome sections = Wendaro({"store", "sections", "--json"});
    ASSERT_EQ(0, sections.code) << sections.err;
    // Arrays compare in order. Other was created last and must come first, so the sections are
    // expected sorted by name.
    EXPECT_EQ(nlohmann::json::parse(sections.out), nlohmann::json({"Other", "Sec \"1\""}));

    const Outcome list = Wendaro({"store", "list", "Sec \"1\"", "--json"});
    ASSERT_EQ(0, list.code) << list.err;
    const nlohmann::json parsed = nlohmann::json::parse(list.out);
    EXPECT_EQ("Sec \"1\"", parsed["section"]);
    // Whole objects are compared, so P may carry no "text" or "hex" member while it is locked. The
    // values were set as T, H, P and are expected in the order H, P, T.
    const nlohmann::json expected = nlohmann::json::parse(R"([
        {"name": "H", "hex": "ff00"},
        {"name": "P", "protected": true},
        {"name": "T", "text": "x\"y\\"}])");
    EXPECT_EQ(expected, parsed["values"]);

    const Outcome open = Wendaro({"store", "list", "Sec \"1\"", "--json", "--protect",
                                  "--passphrase-file", passphraseFile_});
    // Index 1 is P in that sorted order; with the passphrase given its text takes the place of the
    // protected mark.
    EXPECT_EQ("p", nlohmann::json::parse(open.out)["values"][1]["text"]);
}

// Each broken installation gives its exit code and one clear line, and no
// command changes a byte of the home.
TEST_F(WendaroCommandTest, BrokenInstallationsAreReportedAndLeftAsTheyWere) {
    const struct {
        const char* name;
        // Does the damage to a home that was complete and held one value just before.
        std::function<void(const std::string& home)> breakIt;
        const char* says;
        bool initToo;  // init --force must refuse it as well
    } rows[] = {
        {"no home", [](const std::string& home) { fs::remove_all(home); }, "no home", false},
        {"damaged user hive",
         [](const std::string& home) {
             std::ofstream(home + "/user.reg", std::ios::app) << "\"broken\n";
         },
         "damaged registry hive", true},
        {"damaged machine hive",
         [](const std::string& home) {
             WriteFile(home + "/machine.reg", "not a hive\n",
                       fs::perms::owner_read | fs::perms::owner_write);
         },
         "damaged registry hive", true},
        {"not a database",
         [](const std::string& home) {
             // This replaces the whole file with two 4096-byte blocks of a letter, so not even the
             // header that starts an SQLite file is there.
             WriteFile(home + "/store.db", std::string(8192, 'x'),
                       fs::perms::owner_read | fs::perms::owner_write);
         },
         "store.db", true},
        {"truncated database",
         [](const std::string& home) { fs::resize_file(home + "/store.db", 4096); }, "store.db",
         true},
        // Read-only commands must not make an empty store of it (init may).
        {"empty database", [](const std::string& home) { fs::resize_file(home + "/store.db", 0); },
         "store.db: empty", false},
        // SQLite reports this over two lines; the error is one.
        {"damaged page",
         [](const std::string& home) {
             // Opened for both reading and writing so that the file is changed in place; opening
             // it for output alone would empty it first.
             std::fstream file(home + "/store.db", std::ios::binary | std::ios::in | std::ios::out);
             // SQLite counts pages from 1, so with pages of 4096 bytes page 2 begins at offset
             // 4096. The count is the two-byte number at offset 3 of that page's header.
             file.seekp(4096 + 3);  // the cell count of page 2, a table's root
             // The length is explicit because the first byte is NUL. The number is stored high
             // byte first, so it reads as 0x0050, or 80 cells.
             file.write("\x00\x50", 2);
         },
         "damaged credential store database", true},
        {"no database", [](const std::string& home) { fs::remove(home + "/store.db"); }, "no store",
         false},
    };
    const std::vector<std::string> commands[] = {
        {"store", "sections"},
        {"store", "list", "S"},
        {"store", "get", "S", "A"},
        {"store", "set", "S", "A", "--text", "b"},
        {"store", "delete", "S"},
        {"status"},
        {"creds"},
        {"queue", "delete", "--config-key", "x"},
    };
    for (const auto& row : rows) {
        // Every row starts from a newly made home, so the damage of one does not add to that of
        // the next.
        fs::remove_all(home_);
        InitHome();
        ASSERT_EQ(0, Wendaro({"store", "set", "S", "A", "--text", "a"}).code);
        row.breakIt(home_);
        // Taken after the damage, as the damaged state is what the commands must leave untouched.
        // One snapshot serves the whole row, because each command has to leave the home equal to
        // it.
        const auto before = FilesBelow(home_);
        // A copy for each row, so that init is added only where it must refuse. In the other rows
        // init may make what is absent or empty, and a success would break the checks below.
        std::vector<std::vector<std::string>> run(std::begin(commands), std::end(commands));
        if (row.initToo) {
            run.push_back({"init", "--force", "--passphrase-file", passphraseFile_});
        }
        for (const auto& command : run) {
            const Outcome outcome = Wendaro(command);
            // The command's words up to its first option ("status", "store get").
            std::string what = row.name;
            for (size_t i = 0; i < command.size() && command[i][0] != '-'; ++i) {
                what += (i == 0 ? ", " : " ") + command[i];
            }
            EXPECT_EQ(3, outcome.code) << what << ": " << outcome.err;
            EXPECT_TRUE(IsOneLine(outcome.err)) << what << ": " << outcome.err;
            EXPECT_NE(std::string::npos, outcome.err.find(row.says)) << what << ": " << outcome.err;
            EXPECT_EQ("", outcome.out) << what;
            EXPECT_EQ(before, FilesBelow(home_)) << what;
        }
    }
}

// The prompt on a terminal of the command's own: the test plays the user at
// the other end, answering each prompt once it appears.
class PromptTest : public WendaroCommandTest {
  protected:
    struct Typed {
        // Stays -1 when the run could not be set up, which no expected exit code equals, so the
        // calling test fails as well.
        int code = -1;
        std::string screen;  // everything the terminal showed
        std::string err;
    };

    // Runs init with the terminal, typing `answers[i]` at the i-th prompt.
    Typed InitAtTerminal(const std::vector<std::string>& answers) {
        Typed typed;
        // O_NOCTTY keeps the terminal from becoming the controlling one of the test process; it is
        // meant for the child. The other side can be opened only after grantpt and unlockpt.
        const int master = ::posix_openpt(O_RDWR | O_NOCTTY);
        if (master < 0 || ::grantpt(master) != 0 || ::unlockpt(master) != 0) {
            ADD_FAILURE() << "no pseudo-terminal: " << std::strerror(errno);
            return typed;
        }
        // Copied at once, since ptsname returns a buffer that later calls may overwrite.
        const std::string slave = ::ptsname(master);
        // Standard error gets a pipe instead of the terminal, so the error line can be checked
        // apart from the prompts.
        int err[2];
        if (::pipe(err) != 0) return typed;
        // The arguments are prepared before the fork, which leaves the child with little more than
        // system calls to make before it becomes the command.
        std::vector<std::string> arguments = {BuiltFile("wendaro"), "--home", home_, "init"};
        std::vector<char*> argv = Argv(arguments);
        const pid_t pid = ::fork();
        if (pid == 0) {
            // A session of its own, with the terminal as its controlling one.
            ::setsid();
            // The terminal can be made the controlling one only by a session leader that has none
            // yet, so setsid has to come first. Exit codes 99 and 98 mark a failed set-up and a
            // failed exec; they are outside the codes these tests expect of the command. _exit
            // leaves without running the test process's exit handlers in its copy.
            const int tty = ::open(slave.c_str(), O_RDWR);
            if (tty < 0 || ::ioctl(tty, TIOCSCTTY, 0) != 0) ::_exit(99);
            ::dup2(tty, 0);
            ::dup2(tty, 1);
            ::dup2(err[1], 2);
            ::close(master);
            ::close(err[0]);
            ::execv(argv[0], argv.data());
            ::_exit(98);
        }
        ::close(err[1]);
        for (const std::string& answer : answers) {
            // Counted before waiting, so that each answer needs one more prompt than is already on
            // the screen. Typing ahead could put the characters on the screen, because a terminal
            // echoes them on arrival if echo is still on.
            const size_t prompts = CountPrompts(typed.screen);
            if (!ReadUntil(master, &typed.screen,
                           [&] { return CountPrompts(typed.screen) > prompts; })) {
                // The command has ended or gone silent, so the answers left over have no prompt to
                // go to.
                break;
            }
            (void)!::write(master, answer.data(), answer.size());
        }
        // The condition is never met, so this reads on until the command closes the terminal or
        // stays silent too long. It collects the rest of the screen for the checks.
        ReadUntil(master, &typed.screen, [] { return false; });
        ::close(master);
        // Standard error is read only now, so until then whatever the command writes there has to
        // fit in the pipe's buffer. The parent's copy of the writing end was closed earlier, as
        // the pipe could not reach its end while that was open.
        Drain({err[0]}, {&typed.err}, kSilenceLimitMs);
        typed.code = Wait(pid);
        return typed;
    }

  private:
    // Both prompts, "New passphrase: " and "Repeat the passphrase: ", end in the text searched
    // for, so one search counts either of them.
    static size_t CountPrompts(const std::string& screen) {
        size_t count = 0;
        for (size_t at = screen.find("passphrase: "); at != std::string::npos;
             at = screen.find("passphrase: ", at + 1)) {
            ++count;
        }
        return count;
    }
    // Reads the terminal until `done` or until the other side is gone.
    template <typename Done>
    static bool ReadUntil(int master, std::string* screen, Done done) {
        // The condition is tested before each read, on everything received so far, so a prompt
        // that arrives split over two chunks is still found.
        while (!done()) {
            pollfd polled{master, POLLIN, 0};
            // The limit of 30 seconds applies to each wait and starts again whenever something
            // arrives. A closed terminal also ends the wait, and the read below then reports it.
            if (::poll(&polled, 1, 30000) <= 0) return false;
            char chunk[512];
            const ssize_t got = ::read(master, chunk, sizeof(chunk));
            if (got <= 0) return false;  // EIO: the command closed the terminal
            screen->append(chunk, static_cast<size_t>(got));
        }
        return true;
    }
};

TEST_F(PromptTest, ANewPassphraseIsTypedTwiceWithoutEcho) {
    // \x7f is the erase key: it takes back the second s of "pass", leaving "pas", and "zphrase"
    // makes it "paszphrase", the same as the second answer. The z also ends the hex escape, as it
    // is not a hex digit. \r is what the Enter key sends.
    const Typed typed = InitAtTerminal({"pass\x7fzphrase\r", "paszphrase\r"});
    ASSERT_EQ(0, typed.code) << typed.err << typed.screen;
    EXPECT_NE(std::string::npos, typed.screen.find("New passphrase: "));
    EXPECT_NE(std::string::npos, typed.screen.find("Repeat the passphrase: "));
    // With echo on, the typed line would end in this text. The prompts do not match it, because a
    // colon follows the word there.
    EXPECT_EQ(std::string::npos, typed.screen.find("phrase\r")) << typed.screen;
    EXPECT_EQ(std::string::npos, typed.screen.find("pass\x7f")) << typed.screen;
    // The erased character is gone: the passphrase is the one typed the second time.
    const std::string file = temporary_.Path() + "/typed";
    WriteFile(file, "paszphrase\n", fs::perms::owner_read);
    // A protected set is refused with a wrong passphrase, so its success shows that init took the
    // edited line and not the raw keys.
    ASSERT_EQ(0, Wendaro({"store", "set", "S", "P", "--text", "x", "--protect", "--passphrase-file",
                          file})
                     .code);
}

// Each row types only as many answers as the command should ask for, so the single-answer rows
// expect it to stop at the first prompt. \x03 and \x04 are the characters that Ctrl-C and Ctrl-D
// send.
TEST_F(PromptTest, ACancelledOrMistypedPromptMakesNothing) {
    const struct {
        const char* name;
        std::vector<std::string> answers;
        const char* says;
    } rows[] = {
        {"Ctrl-C at the first prompt", {"pass\x03"}, "cancelled"},
        {"Ctrl-C at the second prompt", {"passphrase\r", "pa\x03"}, "cancelled"},
        {"Ctrl-D on an empty line", {"\x04"}, "cancelled"},
        {"the two differ", {"passphrase\r", "passphrasf\r"}, "differ"},
        {"empty", {"\r"}, "empty"},
    };
    for (const auto& row : rows) {
        const Typed typed = InitAtTerminal(row.answers);
        EXPECT_EQ(4, typed.code) << row.name << ": " << typed.err;
        EXPECT_TRUE(IsOneLine(typed.err)) << row.name << ": " << typed.err;
        EXPECT_NE(std::string::npos, typed.err.find(row.says)) << row.name << ": " << typed.err;
        // Nothing may be created before the passphrase is settled. This also keeps the rows
        // independent, as the next one again starts without a home.
        EXPECT_FALSE(fs::exists(home_)) << row.name;
    }
}

}  // namespace
