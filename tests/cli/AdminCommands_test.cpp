// The administrator's commands and the read-only views, run as processes in
// a fresh home: queue add, modify, delete and import, status, creds and
// events. The user's key is published as a pass publishes it: a key item in
// "ProvManager" with KEYTYPE USER and the public blob in PublicKey0, written
// through `wendaro store`; the test keeps the private blob to open what was
// queued.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "platform/Synch.h"
#include "platform/testing/ScopedTimeZone.h"
#include "tests/cli/CommandTesting.h"
#include "tests/support/KeyTesting.h"

namespace {

namespace fs = std::filesystem;
using namespace wendaro_testing;
using Bytes = std::vector<BYTE>;

// Mode 0600. The commands refuse password and import files that group or others may read, so a
// test file needs this mode unless its mode is the point.
constexpr fs::perms kPrivate = fs::perms::owner_read | fs::perms::owner_write;

// A ConfigKey of the sample template file that init writes.
constexpr char kKnownKey[] = "Ledger";

using keytest::FromHex;

// A fresh home per test, with helpers that queue instructions and read them back. Tests that queue
// without running a pass call PublishKey first, and Open works only after it, since it needs the
// private blob kept there.
class AdminCommandsTest : public WendaroHomeTest {
  protected:
    void SetUp() override {
        WendaroHomeTest::SetUp();
        // An ASSERT inside a helper returns from that helper alone; this wrapper makes its failure
        // end SetUp as well.
        ASSERT_NO_FATAL_FAILURE(InitHome());
        passwordFile_ = temporary_.Path() + "/password";
        // The second line shows that just the first is taken as the password: Open must give
        // "fil3-secret" and nothing after it.
        WriteFile(passwordFile_, "fil3-secret\nsecond line\n", kPrivate);
    }

    // Does the publishing half of a pass through the command line. It leaves the key as item 0 and
    // Counter at 1, so the first instruction queued afterwards becomes ProvItem1.
    void PublishKey() {
        ASSERT_NO_FATAL_FAILURE(keytest::OpenWithExportedPair(&keys_, nullptr, &privateBlob_));
        const std::string publicFile = temporary_.Path() + "/public.blob";
        // Built from pointer and length, because a key blob may hold zero bytes that would end a C
        // string early.
        WriteFile(publicFile,
                  std::string(reinterpret_cast<const char*>(keys_.PublicBlob()),
                              keys_.PublicBlobLength()),
                  kPrivate);
        // ProvManager maps the item name to its section, here of the same name, and the section
        // holds the key. Counter is one more than the highest item number, so it has to agree with
        // the items written here.
        const std::vector<std::string> writes[] = {
            {"ProvManager", "ProvItem0", "--text", "ProvItem0"},
            {"ProvItem0", "KEYTYPE", "--text", "USER"},
            {"ProvItem0", "ResultCode", "--text", "KEYS"},
            {"ProvItem0", "PublicKey0", "--file", publicFile},
            {"ProvManager", "Counter", "--u32", "1"},
        };
        // Each write is a process of its own; the ASSERT stops at the first that fails, so no test
        // goes on with half a key.
        for (const auto& write : writes) {
            std::vector<std::string> arguments = {"store", "set"};
            arguments.insert(arguments.end(), write.begin(), write.end());
            const Outcome outcome = Wendaro(arguments);
            ASSERT_EQ(0, outcome.code) << outcome.err;
        }
    }

    // `input` becomes the command's standard input, which matters for --password-stdin.
    Outcome Queue(const std::string& operation, std::vector<std::string> extra,
                  const std::string& input = "") {
        std::vector<std::string> arguments = {"queue", operation};
        arguments.insert(arguments.end(), extra.begin(), extra.end());
        return Wendaro(arguments, input);
    }

    // The bytes of one stored value, or nothing when the command fails, which is how tests see
    // that a value is absent.
    std::optional<Bytes> Value(const std::string& section, const std::string& name) {
        const Outcome got = Wendaro({"store", "get", section, name, "--hex"});
        if (got.code != 0) return std::nullopt;
        return FromHex(got.out.substr(0, got.out.size() - 1));
    }

    // The plaintext of the encrypted value `name` of an instruction section,
    // opened as a pass opens it.
    std::optional<std::string> Open(const std::string& section, const std::string& name) {
        // The encrypted key is stored in numbered pieces, INSTRUCTIONKEY0, INSTRUCTIONKEY1 and so
        // on. They are joined in order until a number is missing, so a gap would cut the key
        // short.
        Bytes key;
        for (int i = 0;; ++i) {
            const auto chunk = Value(section, "INSTRUCTIONKEY" + std::to_string(i));
            if (!chunk) break;
            key.insert(key.end(), chunk->begin(), chunk->end());
        }
        // `length` goes in as the encrypted size. The decrypted key is then taken from the same
        // buffer, and `length`, not key.size(), is what DecryptValue gets as its size.
        DWORD length = static_cast<DWORD>(key.size());
        if (key.empty() ||
            !keys_.DecryptWithKeyBlob(privateBlob_.data(), static_cast<DWORD>(privateBlob_.size()),
                                      key.data(), &length)) {
            return std::nullopt;
        }
        const auto csp = Value(section, "INSTRUCTIONCSP");
        // A character 3 anywhere in the stored provider name selects AES-256; a name without one,
        // or no name at all, selects triple DES. The value must be opened with the cipher that
        // queue used, or the test reads nothing useful.
        const ALG_ID cipher = csp && std::find(csp->begin(), csp->end(), '3') != csp->end()
                                  ? CALG_AES_256
                                  : CALG_3DES;
        auto value = Value(section, name);
        if (!value) return std::nullopt;
        // The value is decrypted in place too, and only the first valueLength bytes are returned,
        // so padding left behind them does not reach the comparison.
        DWORD valueLength = static_cast<DWORD>(value->size());
        if (!keys_.DecryptValue(key.data(), length, &valueLength, value->data(), cipher)) {
            return std::nullopt;
        }
        return std::string(value->begin(), value->begin() + valueLength);
    }

    // The items in the order of the listing. Output that is not JSON makes parse throw, which
    // fails the test.
    nlohmann::json Status() {
        const Outcome status = Wendaro({"status", "--json"});
        EXPECT_EQ(0, status.code) << status.err;
        return nlohmann::json::parse(status.out);
    }

    CKeyContainer keys_;
    // Filled by PublishKey alone. Where a real pass published the key, the test has no private
    // half and can check only what status shows.
    Bytes privateBlob_;
    std::string passwordFile_;
};

// With the agent: the first pass publishes the key, queue encrypts for it,
// and the next pass reads the instruction and writes its result into it.
TEST_F(AdminCommandsTest, APassPublishesTheKeyAndReadsWhatWasQueued) {
    // No PublishKey here: the key has to come from the agent, so that the whole round from pass to
    // queue to pass is tried.
    const Outcome first = Wendaro({"run", "--passphrase-file", passphraseFile_});
    ASSERT_EQ(0, first.code) << first.err;
    const Outcome add = Queue(
        "add", {"--config-key", kKnownKey, "--user-id", "alice", "--password-file", passwordFile_});
    ASSERT_EQ(0, add.code) << add.err;
    // The key took ProvItem0, so the first instruction is number 1.
    EXPECT_NE(std::string::npos, add.out.find("ProvItem1")) << add.out;
    const Outcome second = Wendaro({"run", "--passphrase-file", passphraseFile_});
    ASSERT_EQ(0, second.code) << second.err;

    const nlohmann::json items = Status();
    ASSERT_EQ(2u, items.size()) << items.dump();
    EXPECT_EQ("key", items[0]["kind"]);
    EXPECT_EQ("instruction", items[1]["kind"]);
    // A new instruction has state "0"; anything else shows that the pass has taken it up.
    EXPECT_NE("0", items[1]["state"]);  // read by the pass
    EXPECT_TRUE(items[1]["result"].is_string()) << items.dump();
    EXPECT_TRUE(items[1]["modified"].is_string()) << items.dump();
    const Outcome events = Wendaro({"events", "--json"});
    EXPECT_FALSE(nlohmann::json::parse(events.out).empty()) << events.out;
}

TEST_F(AdminCommandsTest, QueuedInstructionsShowInStatusAndOpenWithTheUsersKey) {
    ASSERT_NO_FATAL_FAILURE(PublishKey());
    // Exercises the optional fields as well; the trailing Z gives the time in UTC, so the expected
    // text does not hang on the machine's time zone.
    const Outcome add =
        Queue("add", {"--config-key", kKnownKey, "--config-name", "Mail", "--description",
                      "office mail", "--user-id", "alice", "--password-file", passwordFile_, "--at",
                      "2030-01-02 03:04:05Z"});
    ASSERT_EQ(0, add.code) << add.err;
    EXPECT_EQ(
        "queued ProvManager/ProvItem1 -> section ProvItem1: ADD Ledger, due "
        "2030-01-02 03:04:05.000Z\n",
        add.out);
    // Takes the other route for the password, standard input, and the other cipher, so that Open
    // is tried on triple DES too. The second line of input must be left out, as with the file.
    const Outcome modify = Queue(
        "modify",
        {"--config-key", kKnownKey, "--user-id", "alice", "--password-stdin", "--cipher", "3des"},
        "std1n-secret\nrest\n");
    ASSERT_EQ(0, modify.code) << modify.err;
    EXPECT_NE(std::string::npos, modify.out.find("ProvItem2")) << modify.out;
    // A delete may name an application that has no template.
    const Outcome remove = Queue("delete", {"--config-key", "gone.example", "--user-id", "alice"});
    ASSERT_EQ(0, remove.code) << remove.err;

    const nlohmann::json items = Status();
    ASSERT_EQ(4u, items.size()) << items.dump();
    EXPECT_EQ("key", items[0]["kind"]);
    EXPECT_EQ("USER", items[0]["keyType"]);
    const struct {
        const char* operation;
        const char* configKey;
    } expected[] = {{"ADD", kKnownKey}, {"MODIFY", kKnownKey}, {"DELETE", "gone.example"}};
    // Item 0 is the key, so the expected rows are one behind the listing: row 0, ADD, is items[1]
    // with number 1 and section ProvItem1.
    for (size_t i = 0; i < 3; ++i) {
        const nlohmann::json& item = items[i + 1];
        EXPECT_EQ(i + 1, item["number"]) << item.dump();
        EXPECT_EQ("ProvItem" + std::to_string(i + 1), item["section"]);
        EXPECT_EQ("instruction", item["kind"]);
        EXPECT_EQ(expected[i].operation, item["operation"]);
        EXPECT_EQ(expected[i].configKey, item["configKey"]);
        EXPECT_EQ("0", item["state"]);
        EXPECT_EQ("new", item["stateName"]);
        // nullptr compares equal to a JSON null, so the member is there but holds no result.
        EXPECT_EQ(nullptr, item["result"]) << "no result yet";
    }
    EXPECT_EQ("2030-01-02 03:04:05.000Z", items[1]["executionTime"]);
    EXPECT_EQ("Mail", items[1]["configName"]);
    // The text listing has a heading and one line per item.
    const Outcome text = Wendaro({"status"});
    ASSERT_EQ(0, text.code) << text.err;
    // One heading, one key and three instructions make five lines.
    EXPECT_EQ(5, std::count(text.out.begin(), text.out.end(), '\n')) << text.out;
    EXPECT_NE(std::string::npos, text.out.find("gone.example")) << text.out;

    // The secrets arrive as given: the first line of the file, of standard input.
    EXPECT_EQ("fil3-secret", Open("ProvItem1", "PASSWORD"));
    EXPECT_EQ("alice", Open("ProvItem1", "USERID"));
    EXPECT_EQ("std1n-secret", Open("ProvItem2", "PASSWORD"));
    // Asks for the raw value and not through Open, whose empty answer could also mean a failed
    // decryption. A delete must store no password at all.
    EXPECT_EQ(std::nullopt, Value("ProvItem3", "PASSWORD"));
    // Nothing secret is stored in the clear.
    for (const std::string section : {"ProvItem1", "ProvItem2"}) {
        const Outcome listed = Wendaro({"store", "list", section});
        // Both passwords end in "secret", so this one word finds either of them.
        EXPECT_EQ(std::string::npos, listed.out.find("secret")) << listed.out;
    }
}

TEST_F(AdminCommandsTest, ExecutionTimesArePrintedBackInUtc) {
    ASSERT_NO_FATAL_FAILURE(PublishKey());
    // Five hours behind UTC, no daylight saving: the child inherits it.
    detail::ScopedTimeZone zone("EST5");
    // Local times move five hours on: 08:00 becomes 13:00, and 20:30:15 becomes 01:30:15 of the
    // next day. With a Z the time is already UTC and stays as it is, milliseconds included.
    const struct {
        const char* at;
        const char* utc;
    } rows[] = {
        {"2026-03-01 08:00", "2026-03-01 13:00:00.000Z"},
        {"2026-03-01 20:30:15", "2026-03-02 01:30:15.000Z"},
        {"2026-03-01 08:00Z", "2026-03-01 08:00:00.000Z"},
        {"2026-03-01 08:00:01.250Z", "2026-03-01 08:00:01.250Z"},
    };
    for (const auto& row : rows) {
        // The rows queue into the same home one after another, so each gets a further item number;
        // only the time is checked.
        const Outcome add = Queue(
            "add", {"--config-key", kKnownKey, "--password-file", passwordFile_, "--at", row.at});
        ASSERT_EQ(0, add.code) << row.at << ": " << add.err;
        // The newline at the end makes sure that nothing follows the time, such as a second zone
        // mark.
        EXPECT_NE(std::string::npos, add.out.find(std::string("due ") + row.utc + "\n"))
            << row.at << ": " << add.out;
    }
}

// Each bad input gets its code and one line naming the fault, and the home
// stays byte for byte as it was.
TEST_F(AdminCommandsTest, BadInputIsRefusedAndChangesNothing) {
    // The key must be there first: without one, queue add is refused with code 8 as well, and a
    // row could pass for the wrong reason.
    ASSERT_NO_FATAL_FAILURE(PublishKey());
    const std::string shared = temporary_.Path() + "/shared-password";
    // Readable by others and otherwise in order, so its mode is the one fault. Its text is also
    // not the home's passphrase, which the last row uses.
    WriteFile(shared, "secret\n", kPrivate | fs::perms::others_read);
    const std::string badEntry = temporary_.Path() + "/bad-entry.json";
    // The first entry is good and only the second is bad. As the home must stay unchanged, one bad
    // entry has to stop the good ones before it too.
    WriteFile(badEntry,
              R"([{"operation": "add", "configKey": "Ledger", "password": "p1"},
                  {"operation": "add", "configKey": "No Such App", "password": "p2"}])",
              kPrivate);
    const std::string badTime = temporary_.Path() + "/bad-time.json";
    // Deletes need no known application, so the first two entries are valid and the message must
    // name the third, counting from 1.
    WriteFile(badTime,
              R"([{"operation": "delete", "configKey": "x"},
                  {"operation": "delete", "configKey": "y"},
                  {"operation": "add", "configKey": "Ledger", "at": "tomorrow"}])",
              kPrivate);
    const std::string unknownMember = temporary_.Path() + "/unknown-member.json";
    // A misspelt member has to be refused: if it were passed over, the instruction would be queued
    // without its password and nobody told.
    WriteFile(unknownMember, R"([{"operation": "add", "configKey": "Ledger", "pasword": "x"}])",
              kPrivate);
    const std::string notJson = temporary_.Path() + "/not-json.json";
    // Broken off after a password, so that the loop below can check that the error message does
    // not quote the file.
    WriteFile(notJson, R"([{"operation": "add", "password": "hunter2" )", kPrivate);
    // A number no double holds, and nesting deep enough to overflow any
    // recursion over it.
    const std::string hugeNumber = temporary_.Path() + "/huge-number.json";
    // The text before the number is 74 characters long and the number 8, which gives the byte 82
    // that the message names. Any edit before the number shifts it.
    WriteFile(
        hugeNumber,
        R"([{"operation": "add", "configKey": "Ledger", "password": "hunter2", "at": 1e999999}])",
        kPrivate);
    const std::string deep = temporary_.Path() + "/deep.json";
    // Opens and closes 50,000 arrays, far past the 16 levels allowed, so the reader has to stop
    // long before the bottom.
    WriteFile(deep, std::string(50000, '[') + std::string(50000, ']'), kPrivate);
    const std::string sharedImport = temporary_.Path() + "/shared.json";
    // Group may read this one, where the shared password file is open to others, so both kinds of
    // access are tried.
    WriteFile(sharedImport, R"([{"operation": "delete", "configKey": "x"}])",
              kPrivate | fs::perms::group_read);
    // Secret files must be the user's own and no links: the link names a
    // private file of the user's, the other files are private but another
    // user's (made only where the test runs as root).
    const std::string importFile = temporary_.Path() + "/import.json";
    WriteFile(importFile, R"([{"operation": "delete", "configKey": "x"}])", kPrivate);
    const std::string linkedPassword = temporary_.Path() + "/linked-password";
    const std::string linkedImport = temporary_.Path() + "/linked.json";
    // The targets are files that are accepted under their own names, so the link is the only
    // reason to refuse.
    fs::create_symlink(passwordFile_, linkedPassword);
    fs::create_symlink(importFile, linkedImport);
    const std::string theirPassword = temporary_.Path() + "/their-password";
    const std::string theirImport = temporary_.Path() + "/their.json";
    // Private like the user's own files, so that after the chown the owner is the one thing wrong.
    WriteFile(theirPassword, "secret\n", kPrivate);
    // copy_file carries the permissions over with the bytes, so the copy is 0600 like its source.
    fs::copy_file(importFile, theirImport);
    // Only root may give a file away. The number needs no account behind it, since the message
    // names the user by number.
    const bool root = ::geteuid() == 0;
    if (root) {
        for (const std::string& path : {theirPassword, theirImport}) {
            ASSERT_EQ(0, ::chown(path.c_str(), 54321, 54321)) << path;
        }
    }

    const std::vector<std::string> password = {"--password-file", passwordFile_};
    // Takes the first list by value, adds the second and returns it, so rows can share the
    // password arguments without changing them.
    auto with = [](std::vector<std::string> a, const std::vector<std::string>& b) {
        a.insert(a.end(), b.begin(), b.end());
        return a;
    };
    // Code 2 is for faults in the command line itself, 8 for input refused on its content or its
    // file, and 4 for a wrong passphrase. The same kind of bad time therefore gives 2 after --at
    // and 8 inside an import file.
    const struct {
        const char* name;
        std::vector<std::string> arguments;
        int code;
        const char* says;
    } rows[] = {
        {"unknown ConfigKey, add", with({"queue", "add", "--config-key", "No Such App"}, password),
         8, "unknown ConfigKey \"No Such App\""},
        {"unknown ConfigKey, modify",
         with({"queue", "modify", "--config-key", "No Such App"}, password), 8,
         "unknown ConfigKey"},
        {"a time that does not parse",
         with({"queue", "add", "--config-key", kKnownKey, "--at", "next monday"}, password), 2,
         "--at"},
        {"a date that does not exist",
         with({"queue", "add", "--config-key", kKnownKey, "--at", "2026-02-30 10:00"}, password), 2,
         "no date"},
        {"a password file others may read",
         {"queue", "add", "--config-key", kKnownKey, "--password-file", shared},
         8,
         "chmod 600"},
        {"a password on the command line",
         {"queue", "add", "--config-key", kKnownKey, "--password", "secret"},
         2,
         "--password"},
        {"an unknown cipher",
         with({"queue", "add", "--config-key", kKnownKey, "--cipher", "rc4"}, password), 2,
         "--cipher"},
        {"an import entry with an unknown ConfigKey", {"queue", "import", badEntry}, 8, "entry 2"},
        {"an import entry with a bad time", {"queue", "import", badTime}, 8, "entry 3"},
        {"an import entry with an unknown member",
         {"queue", "import", unknownMember},
         8,
         "\"pasword\""},
        {"an import file that is not JSON", {"queue", "import", notJson}, 8, "not valid JSON"},
        {"an import file with a number out of range",
         {"queue", "import", hugeNumber},
         8,
         "holds a number out of range (at byte 82)"},  // just past the number
        {"an import file nested 50,000 deep",
         {"queue", "import", deep},
         8,
         "deeper than 16 levels"},
        {"an import file others may read", {"queue", "import", sharedImport}, 8, "chmod 600"},
        {"a password file that is a link",
         {"queue", "add", "--config-key", kKnownKey, "--password-file", linkedPassword},
         8,
         "symbolic link"},
        {"a third-field file that is a link",
         with({"queue", "add", "--config-key", kKnownKey, "--third-file", linkedPassword},
              password),
         8, "symbolic link"},
        {"a fourth-field file that is a link",
         with({"queue", "modify", "--config-key", kKnownKey, "--fourth-file", linkedPassword},
              password),
         8, "symbolic link"},
        {"an import file that is a link", {"queue", "import", linkedImport}, 8, "symbolic link"},
        {"a password file of another user's",
         {"queue", "add", "--config-key", kKnownKey, "--password-file", theirPassword},
         8,
         "belongs to user 54321"},
        {"an import file of another user's",
         {"queue", "import", theirImport},
         8,
         "belongs to user 54321"},
        {"a wrong passphrase", {"creds", "--show-secrets", "--passphrase-file", shared}, 4, ""},
    };
    // One snapshot serves the whole loop, because no row may change anything. A row that did would
    // make the rows after it fail too, so look at the first failure.
    const auto before = FilesBelow(home_);
    for (const auto& row : rows) {
        // These rows are known by their expected text; reword the message in the table and this
        // comparison has to follow.
        const bool theirs = std::string(row.says) == "belongs to user 54321";
        if (theirs && !root) {
            // Leaves a note in the test report and goes on with the next row. GTEST_SKIP would
            // return from the test and drop the remaining rows.
            RecordProperty(row.name, "skipped: not root, no file can be given away");
            continue;
        }
        const Outcome outcome = Wendaro(row.arguments);
        EXPECT_EQ(row.code, outcome.code) << row.name << ": " << outcome.err;
        EXPECT_TRUE(IsOneLine(outcome.err)) << row.name << ": " << outcome.err;
        EXPECT_NE(std::string::npos, outcome.err.find(row.says)) << row.name << ": " << outcome.err;
        // The word is the password in two of the import files. An error may say where the fault is
        // but not repeat what the file holds there.
        EXPECT_EQ(std::string::npos, outcome.err.find("hunter2")) << row.name;
        // The same rule for the number that is out of range: its place is named, its text is not.
        EXPECT_EQ(std::string::npos, outcome.err.find("1e999999")) << row.name;
        EXPECT_EQ("", outcome.out) << row.name;
        EXPECT_EQ(before, FilesBelow(home_)) << row.name;
    }
}

// No PublishKey on purpose. Even a delete, which carries no password, is refused until there is a
// key.
TEST_F(AdminCommandsTest, NothingIsQueuedBeforeAPassHasPublishedAKey) {
    const auto before = FilesBelow(home_);
    const std::vector<std::string> commands[] = {
        {"queue", "add", "--config-key", kKnownKey, "--password-file", passwordFile_},
        {"queue", "delete", "--config-key", kKnownKey},
    };
    // The word after "queue" labels the failures.
    for (const auto& command : commands) {
        const std::string& operation = command[1];
        const Outcome outcome = Wendaro(command);
        EXPECT_EQ(8, outcome.code) << operation;
        EXPECT_EQ("wendaro: no provisioning key is published for this user yet: run a pass first\n",
                  outcome.err);
        EXPECT_EQ(before, FilesBelow(home_)) << operation;
    }
    // An empty store is no error for a view: status says so and succeeds.
    const Outcome empty = Wendaro({"status"});
    EXPECT_EQ(0, empty.code);
    EXPECT_EQ("no items in ProvManager\n", empty.out);
}

// A Counter that can count no further item is refused as such, and nothing
// is written.
TEST_F(AdminCommandsTest, ACounterThatCountsNoFurtherItemIsRefused) {
    ASSERT_NO_FATAL_FAILURE(PublishKey());
    // 2147483647 is the largest signed 32-bit number, so counting one more item would overflow it.
    // This replaces the 1 that PublishKey wrote.
    ASSERT_EQ(0, Wendaro({"store", "set", "ProvManager", "Counter", "--u32", "2147483647"}).code);
    // Two views are kept because a queued instruction leaves two traces: a new section, and a new
    // name and Counter in ProvManager.
    const Outcome sections = Wendaro({"store", "sections"});
    const Outcome before = Wendaro({"store", "list", "ProvManager"});
    const Outcome outcome = Queue("delete", {"--config-key", kKnownKey});
    EXPECT_EQ(8, outcome.code) << outcome.err;
    EXPECT_EQ("wendaro: ProvManager holds a Counter that no pass counts: nothing queued\n",
              outcome.err);
    EXPECT_EQ(before.out, Wendaro({"store", "list", "ProvManager"}).out);
    EXPECT_EQ(sections.out, Wendaro({"store", "sections"}).out);
}

TEST_F(AdminCommandsTest, AnImportQueuesEveryEntryInOrder) {
    ASSERT_NO_FATAL_FAILURE(PublishKey());
    const std::string file = temporary_.Path() + "/batch.json";
    // The second entry writes "Modify" and "ledger" in another case than the template and the
    // listing do, and must still be accepted. The third names an application without a template,
    // which a delete may.
    WriteFile(file, R"([
        {"operation": "add", "configKey": "Ledger", "userId": "bob", "password": "b0b",
         "cipher": "3des", "at": "2030-05-06 07:08Z"},
        {"operation": "Modify", "configKey": "ledger", "password": "n3w"},
        {"operation": "delete", "configKey": "gone.example", "userId": "bob"}])",
              kPrivate);
    const Outcome imported = Wendaro({"queue", "import", file});
    ASSERT_EQ(0, imported.code) << imported.err;
    // One line of output for each entry queued.
    EXPECT_EQ(3, std::count(imported.out.begin(), imported.out.end(), '\n')) << imported.out;
    const nlohmann::json items = Status();
    ASSERT_EQ(4u, items.size());
    EXPECT_EQ("ADD", items[1]["operation"]);
    EXPECT_EQ("2030-05-06 07:08:00.000Z", items[1]["executionTime"]);
    EXPECT_EQ("MODIFY", items[2]["operation"]);
    EXPECT_EQ("DELETE", items[3]["operation"]);
    // Entry 1 asks for triple DES and entry 2 names no cipher, so opening both shows that the
    // cipher is chosen per entry.
    EXPECT_EQ("b0b", Open("ProvItem1", "PASSWORD"));
    EXPECT_EQ("bob", Open("ProvItem1", "USERID"));
    EXPECT_EQ("n3w", Open("ProvItem2", "PASSWORD"));
    // The key and three instructions make 4, stored as a 32-bit number with its lowest byte first.
    EXPECT_EQ((Bytes{4, 0, 0, 0}), Value("ProvManager", "Counter"));
}

// Administrators queuing at once never take the same number: every
// instruction is there under a number of its own, and Counter counts them
// all with the key item.
TEST_F(AdminCommandsTest, ConcurrentAdministratorsLoseNoInstruction) {
    ASSERT_NO_FATAL_FAILURE(PublishKey());
    // Four administrators with ten instructions each make 40. Keep the product below 255: the
    // expected Counter further down is built from a single byte.
    constexpr int kAdministrators = 4;
    constexpr int kEach = 10;
    std::vector<std::thread> administrators;
    // One slot per thread, so no two threads write the same element and no lock is needed; the
    // main thread reads them after the joins.
    std::vector<int> failures(kAdministrators, 0);
    for (int a = 0; a < kAdministrators; ++a) {
        // `a` is copied because the loop goes on changing it while the thread runs. The rest is
        // taken by reference and outlives the threads, which are joined in this function.
        administrators.emplace_back([&, a] {
            for (int i = 0; i < kEach; ++i) {
                const std::string description = std::to_string(a) + "/" + std::to_string(i);
                const Outcome outcome =
                    Queue("add", {"--config-key", kKnownKey, "--description", description,
                                  "--password-file", passwordFile_});
                // Failures are counted here and checked after the joins, so a failing thread still
                // makes its remaining attempts.
                if (outcome.code != 0) ++failures[a];
            }
        });
    }
    for (std::thread& administrator : administrators) administrator.join();
    for (int a = 0; a < kAdministrators; ++a) EXPECT_EQ(0, failures[a]) << "administrator " << a;

    const nlohmann::json items = Status();
    // A set drops duplicates: if two instructions shared a number, its size would fall below the
    // count of instructions.
    std::set<unsigned> numbers;
    int instructions = 0;
    for (const nlohmann::json& item : items) {
        if (item["kind"] != "instruction") continue;
        ++instructions;
        numbers.insert(item["number"].get<unsigned>());
    }
    EXPECT_EQ(kAdministrators * kEach, instructions);
    EXPECT_EQ(static_cast<size_t>(kAdministrators * kEach), numbers.size());
    // 40 instructions and the key make 41, which fits the lowest byte and leaves the other three
    // zero.
    const BYTE expected = kAdministrators * kEach + 1;
    EXPECT_EQ((Bytes{expected, 0, 0, 0}), Value("ProvManager", "Counter"));
}

TEST_F(AdminCommandsTest, AQueueWaitsForARunningPassThenGivesUp) {
    ASSERT_NO_FATAL_FAILURE(PublishKey());
    // This thread plays the running pass, in the home that queue uses.
    ::setenv("WENDARO_HOME", home_.c_str(), 1);
    // Created without owning it, since the initial owner flag has no effect on a mutex that exists
    // already; the wait below takes it in either case.
    const HANDLE mutex = CreateMutexA(nullptr, FALSE, "ZubSetupMgrMutex");
    ASSERT_NE(nullptr, mutex);
    const DWORD waited = WaitForSingleObject(mutex, 60000);
    // An abandoned mutex is also owned by the thread whose wait reports it, so both answers mean
    // that this thread now holds it.
    ASSERT_TRUE(waited == WAIT_OBJECT_0 || waited == WAIT_ABANDONED);
    const auto before = FilesBelow(home_);
    // With --wait 0 the command gives up at once instead of holding up the test, and answers with
    // the busy code 7.
    const Outcome busy =
        Queue("add", {"--config-key", kKnownKey, "--password-file", passwordFile_, "--wait", "0"});
    EXPECT_EQ(7, busy.code) << busy.err;
    EXPECT_NE(std::string::npos, busy.err.find("nothing queued")) << busy.err;
    EXPECT_EQ(before, FilesBelow(home_));
    // A mutex can be released only by the thread that owns it, so this has to stay on the thread
    // that waited. It must also come before the next add, which would otherwise find the pass
    // still running.
    ASSERT_TRUE(ReleaseMutex(mutex));
    CloseHandle(mutex);
    const Outcome done =
        Queue("add", {"--config-key", kKnownKey, "--password-file", passwordFile_});
    EXPECT_EQ(0, done.code) << done.err;
}

TEST_F(AdminCommandsTest, AnObjectFolderOthersMayWriteStopsTheQueueWithItsCause) {
    ASSERT_NO_FATAL_FAILURE(PublishKey());
    const std::string folder = Path("run");
    fs::create_directory(folder);
    // Set in a step of its own, because the umask would take bits away from the mode of a newly
    // created folder, and the message names 0777.
    fs::permissions(folder, fs::perms::all);
    const auto before = FilesBelow(home_);
    const Outcome refused =
        Queue("add", {"--config-key", kKnownKey, "--password-file", passwordFile_});
    // Code 3 for a broken setup, not the 7 of a busy mutex: waiting longer would not help here.
    EXPECT_EQ(3, refused.code) << refused.err;
    EXPECT_EQ("wendaro: cannot take the pass mutex ZubSetupMgrMutex: the object folder " + folder +
                  " is writable by other users (mode 0777): named objects need a folder private "
                  "to its user: nothing queued\n",
              refused.err);
    EXPECT_EQ(before, FilesBelow(home_));

    // Mode 0700 on the same folder is enough to mend it; nothing needs to be made anew.
    fs::permissions(folder, fs::perms::owner_all);
    const Outcome queued =
        Queue("add", {"--config-key", kKnownKey, "--password-file", passwordFile_});
    EXPECT_EQ(0, queued.code) << queued.err;
}

TEST_F(AdminCommandsTest, CredsMaskSecretsUnlessThePassphraseIsGiven) {
    const std::string idFile = temporary_.Path() + "/id";
    // The length is given so that exactly these two bytes are stored. They are no printable text,
    // which is what the last check of this test needs.
    WriteFile(idFile, std::string("\x01\x02", 2), kPrivate);
    // Added to the secret fields only, so that they are stored protected under the home's
    // passphrase.
    const std::vector<std::string> right = {"--protect", "--passphrase-file", passphraseFile_};
    // Counter is 3 although two credentials are left: it is one past the highest number, and the
    // gap at 1 stands for a deleted one.
    const std::vector<std::vector<std::string>> writes = {
        {"AccessManager", "Counter", "--u32", "3"},
        {"CfgItem0", "ConfigKey", "--text", "Mail Client"},
        {"CfgItem0", "ConfigName", "--text", "Mail"},
        {"CfgItem0", "Description", "--text", "office"},
        {"CfgItem0", "IDName", "--hex", "616c696365"},  // alice, no terminator
        {"CfgItem0", "PassKey", "--hex", "7077"},
        {"CfgItem0", "Modified", "--hex",
         "ea070c0002001600"
         "0d002f0014007703"},
        // CfgItem1 was deleted.
        {"CfgItem2", "ConfigKey", "--text", "Bank"},
        {"CfgItem2", "IDName", "--file", idFile},
    };
    for (const auto& write : writes) {
        std::vector<std::string> arguments = {"store", "set"};
        arguments.insert(arguments.end(), write.begin(), write.end());
        const std::string name = write[1];
        // The other fields are written in the clear, and so creds can show them without a
        // passphrase.
        if (name == "IDName" || name == "PassKey") {
            arguments.insert(arguments.end(), right.begin(), right.end());
        }
        ASSERT_EQ(0, Wendaro(arguments).code) << write[0] << "/" << name;
    }

    const Outcome masked = Wendaro({"creds", "--json"});
    ASSERT_EQ(0, masked.code) << masked.err;
    const nlohmann::json hidden = nlohmann::json::parse(masked.out);
    // Two and not three: the missing CfgItem1 is passed over, not shown as an empty entry.
    ASSERT_EQ(2u, hidden.size()) << masked.out;
    EXPECT_EQ("CfgItem0", hidden[0]["section"]);
    EXPECT_EQ("Mail Client", hidden[0]["configKey"]);
    EXPECT_EQ("Mail", hidden[0]["configName"]);
    // A field that was never written is null, while the mask tells that a value exists without
    // showing it.
    EXPECT_EQ(nullptr, hidden[0]["url"]);
    EXPECT_EQ("********", hidden[0]["idName"]);
    EXPECT_EQ("********", hidden[0]["passKey"]);
    EXPECT_EQ(nullptr, hidden[0]["idOther1"]);
    EXPECT_EQ("2026-12-22 13:47:20", hidden[0]["modified"]);
    // Sections keep their numbers when one before them is gone, so position 1 in the list is
    // CfgItem2.
    EXPECT_EQ("CfgItem2", hidden[1]["section"]);
    EXPECT_EQ(std::string::npos, masked.out.find("alice"));
    // The text listing is made to pass the same test as the JSON, as either could leak a secret.
    const Outcome text = Wendaro({"creds"});
    EXPECT_EQ(std::string::npos, text.out.find("alice")) << text.out;
    EXPECT_NE(std::string::npos, text.out.find("IDName         ********")) << text.out;

    const Outcome shown =
        Wendaro({"creds", "--json", "--show-secrets", "--passphrase-file", passphraseFile_});
    ASSERT_EQ(0, shown.code) << shown.err;
    const nlohmann::json open = nlohmann::json::parse(shown.out);
    EXPECT_EQ("alice", open[0]["idName"]);
    EXPECT_EQ("pw", open[0]["passKey"]);
    // Bytes that are not printable text come out in hex with a prefix.
    EXPECT_EQ("hex:0102", open[1]["idName"]);
}

TEST_F(AdminCommandsTest, EventsShowTheLogNewestLast) {
    // A home without any events is no error: the text view prints nothing, and the JSON view an
    // empty array that a program can still parse.
    const Outcome none = Wendaro({"events"});
    EXPECT_EQ(0, none.code) << none.err;
    EXPECT_EQ("", none.out);
    EXPECT_EQ("[]\n", Wendaro({"events", "--json"}).out);

    std::string log;
    // Writes one JSON object per line, e1 to e3, dated 21 to 23 December, so the order of the
    // output can be told from both the day and the name.
    for (int i = 1; i <= 3; ++i) {
        log += R"({"time":"2026-12-2)" + std::to_string(i) +
               R"(T10:00:00.000Z","Type":"Info","Category":"Feature","Field1":"Wendaro,e)" +
               std::to_string(i) + "\"}\n";
    }
    WriteFile(Path("events.log"), log, kPrivate);
    // Two of three: the oldest, e1, is left out, and the two that remain stay in the order of the
    // log.
    const Outcome last = Wendaro({"events", "-n", "2"});
    ASSERT_EQ(0, last.code) << last.err;
    EXPECT_EQ(
        "2026-12-22T10:00:00.000Z  Info  Feature  Wendaro,e2\n"
        "2026-12-23T10:00:00.000Z  Info  Feature  Wendaro,e3\n",
        last.out);
    // Asking for more events than there are gives the three that exist.
    const Outcome json = Wendaro({"events", "--json", "-n", "5"});
    const nlohmann::json events = nlohmann::json::parse(json.out);
    ASSERT_EQ(3u, events.size());
    EXPECT_EQ("Wendaro,e1", events[0]["Field1"]);

    // --follow shows what is appended after it started.
    CWendaroProcess follow(
        {"--home", home_, "events", "--follow", "-n", "1", "--follow-limit", "1"});
    // The append must wait until e3 has been shown. Written earlier, e4 could already be the last
    // event when the command starts, and -n 1 would then show it in place of e3.
    ASSERT_TRUE(follow.WaitForOutput("Wendaro,e3\n"));
    // The stream is a temporary that closes at the end of the statement, so the whole line is in
    // the file before the test goes on.
    std::ofstream(Path("events.log"), std::ios::app)
        << R"({"time":"2026-12-24T10:00:00.000Z","Type":"Info","Category":"Feature","Field1":"Wendaro,e4"})"
        << "\n";
    // The limit of 1 ends the command after the one followed event; e3, printed because of -n 1,
    // does not count towards it. Without the limit this would wait for ever.
    const Outcome followed = follow.Finish();
    EXPECT_EQ(0, followed.code) << followed.err;
    EXPECT_EQ(
        "2026-12-23T10:00:00.000Z  Info  Feature  Wendaro,e3\n"
        "2026-12-24T10:00:00.000Z  Info  Feature  Wendaro,e4\n",
        followed.out);
}

TEST_F(AdminCommandsTest, EventsReportABrokenHome) {
    // A name without its closing quote at the end of the hive; reading events has to notice it
    // although the log itself is not touched.
    std::ofstream(Path("machine.reg"), std::ios::app) << "\"broken\n";
    const Outcome damaged = Wendaro({"events"});
    EXPECT_EQ(3, damaged.code);
    EXPECT_NE(std::string::npos, damaged.err.find("damaged registry hive")) << damaged.err;
    // With the whole home gone the exit code stays 3, so the message is what tells the two cases
    // apart.
    fs::remove_all(home_);
    const Outcome missing = Wendaro({"events"});
    EXPECT_EQ(3, missing.code);
    EXPECT_NE(std::string::npos, missing.err.find("no home")) << missing.err;
}

}  // namespace
