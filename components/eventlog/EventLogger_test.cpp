/*
 * Runs the event manager from its built server file: the tests make loggers and records through
 * the client helpers, fill a record, log it, and read the log back from disk. The fixture gives
 * each test a temporary home folder and takes any fixed clock away afterwards. Lines are compared
 * as raw text where the order of members matters and as parsed JSON elsewhere. The thread and
 * process tests share one check for whole lines, and the last test loads the server directly to
 * follow when it may be unloaded.
 */
#include "components/eventlog/EventLogger.h"

#include <gtest/gtest.h>
#ifndef _WIN32
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "components/eventlog/LogFile.h"
#include "components/eventlog/testdata/EventManagerClient.h"
#include "platform/InProcessServer.h"
#include "platform/Time.h"
#include "platform/testing/HResultTesting.h"
#include "platform/testing/PrivateFiles.h"
#include "platform/testing/RegistryTesting.h"
#include "platform/testing/TemporaryHome.h"

namespace {

namespace fs = std::filesystem;
using eventlog_testing::MakeLogger;
using eventlog_testing::MakeRecord;

// Binary mode keeps a CR that stands before a line's LF, so callers can notice one. A missing file
// gives an empty list, and a last line without an LF still counts.
std::vector<std::string> ReadLines(const std::string& path) {
    std::ifstream file(path, std::ios::binary);
    std::vector<std::string> lines;
    for (std::string line; std::getline(file, line);) lines.push_back(line);
    return lines;
}

class EventLoggerTest : public ::testing::Test {
  protected:
    // A fixed clock left in place would reach the tests that run next. TearDown also runs when an
    // ASSERT has ended the body early.
    void TearDown() override { detail::SetClockForTesting(nullptr); }

    // Points the log at `path` through the registry.
    static void SetLogFile(const std::string& path) {
        // Call this before MakeLogger: a logger takes its path when it is made and keeps it.
        detail::SetRegistryText(HKEY_LOCAL_MACHINE, eventlog::kEventManagerKey,
                                eventlog::kLogFileValue, path);
    }

    // The place LogFilePath falls back to when the registry names no file.
    std::string DefaultLog() const { return home_.Path() + "/events.log"; }

    detail::TemporaryHome home_;
};

// The clock is fixed so that the whole line can be compared as text, member order included;
// parsing into nlohmann::json would sort the keys and hide a wrong order.
TEST_F(EventLoggerTest, WritesTimeThenFieldsInTheOrderSet) {
    // 2024-05-01 09:30:00.123 UTC as a file time.
    SYSTEMTIME at{2024, 5, 0, 1, 9, 30, 0, 123};
    // The 0 in `at` is the day of the week, which the conversion ignores.
    FILETIME now{};
    ASSERT_TRUE(SystemTimeToFileTime(&at, &now));
    detail::SetClockForTesting(&now);

    ComPtr<IEventLogger> logger = MakeLogger();
    ComPtr<IEventRecord> record = MakeRecord();
    ASSERT_TRUE(logger && record);
    ASSERT_HR(S_OK, record->SetField("Type", "Info"));
    ASSERT_HR(S_OK, record->SetField("Category", "Feature"));
    ASSERT_HR(S_OK, record->SetField("Field1", "Wendaro,done K SUCCESS"));
    ASSERT_HR(S_OK, logger->LogRecord(record.Get(), 0));

    const std::vector<std::string> lines = ReadLines(DefaultLog());
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0], R"({"time":"2024-05-01T09:30:00.123Z","Type":"Info","Category":"Feature",)"
                        R"("Field1":"Wendaro,done K SUCCESS"})");
}

// Logs one record three times and changes it in between. The fields are read afresh on each call,
// so the second line has A as 3, still ahead of B, and the third has neither.
TEST_F(EventLoggerTest, OneLinePerRecordAndResetFieldsKeepTheirPlace) {
    ComPtr<IEventLogger> logger = MakeLogger();
    ComPtr<IEventRecord> record = MakeRecord();
    ASSERT_TRUE(logger && record);
    ASSERT_HR(S_OK, record->SetField("A", "1"));
    ASSERT_HR(S_OK, record->SetField("B", "2"));
    ASSERT_HR(S_OK, logger->LogRecord(record.Get(), 0));
    ASSERT_HR(S_OK, record->SetField("A", "3"));
    ASSERT_HR(S_OK, logger->LogRecord(record.Get(), 0));
    ASSERT_HR(S_OK, record->Clear());
    ASSERT_HR(S_OK, logger->LogRecord(record.Get(), 0));

    const std::vector<std::string> lines = ReadLines(DefaultLog());
    ASSERT_EQ(lines.size(), 3u);
    // Each line ends in a lone LF, so that the log reads the same on every
    // platform.
    for (const std::string& line : lines) EXPECT_EQ(line.back(), '}') << line;
    // ordered_json keeps the members as the line has them. The three are the time, A and B, and
    // the iterator starts on the time, so each increment reaches the next field.
    const auto second = nlohmann::ordered_json::parse(lines[1]);
    ASSERT_EQ(second.size(), 3u);
    auto it = second.begin();
    EXPECT_EQ((++it).key(), "A");
    EXPECT_EQ(it.value(), "3");
    EXPECT_EQ((++it).key(), "B");
    EXPECT_EQ(nlohmann::json::parse(lines[2]).size(), 1u) << "a cleared record logs only the time";

    // The cleared record counts as well: three successful calls give 3.
    ULONG count = 0;
    ASSERT_HR(S_OK, logger->GetRecordCount(&count));
    EXPECT_EQ(count, 3u);
}

// Each refusal must come before any file access, which the last check shows: the log has not even
// been created.
TEST_F(EventLoggerTest, RefusesWhatItCannotLogAndWritesNothing) {
    ComPtr<IEventLogger> logger = MakeLogger();
    ComPtr<IEventRecord> record = MakeRecord();
    ASSERT_TRUE(logger && record);
    // The logger writes a member of this name itself, so a field with it would appear twice in the
    // JSON object.
    EXPECT_EQ(record->SetField(kEventTimeField, "x"), E_INVALIDARG);
    EXPECT_EQ(record->SetField("", "x"), E_INVALIDARG);
    EXPECT_EQ(record->SetField(nullptr, "x"), E_POINTER);
    EXPECT_EQ(record->SetField("A", nullptr), E_POINTER);
    // Starts at 9 so that the 0 expected below can only come from the call.
    ULONG fields = 9;
    ASSERT_HR(S_OK, record->GetFieldCount(&fields));
    EXPECT_EQ(fields, 0u);
    // Pointers that are neither null nor valid show that GetField clears both by itself. Index 0
    // is already out of range, as the refused calls above have added no field.
    char* name = reinterpret_cast<char*>(1);
    char* value = reinterpret_cast<char*>(1);
    EXPECT_EQ(record->GetField(0, &name, &value), E_INVALIDARG);
    EXPECT_EQ(name, nullptr);
    EXPECT_EQ(value, nullptr);
    // One NULL out pointer: the other one is still cleared.
    name = reinterpret_cast<char*>(1);
    EXPECT_EQ(record->GetField(0, &name, nullptr), E_POINTER);
    EXPECT_EQ(name, nullptr);
    value = reinterpret_cast<char*>(1);
    EXPECT_EQ(record->GetField(0, nullptr, &value), E_POINTER);
    EXPECT_EQ(value, nullptr);

    EXPECT_EQ(logger->LogRecord(nullptr, 0), E_POINTER);
    EXPECT_EQ(logger->LogRecord(record.Get(), 1), E_INVALIDARG);
    EXPECT_FALSE(fs::exists(DefaultLog()));
}

// Neither folder exists beforehand, so the first write has to make both before it can create the
// file.
TEST_F(EventLoggerTest, CreatesMissingFoldersAndKeepsTheLogPrivate) {
    const std::string path = home_.Path() + "/logs/deeper/audit.log";
    SetLogFile(path);
    ComPtr<IEventLogger> logger = MakeLogger();
    ComPtr<IEventRecord> record = MakeRecord();
    ASSERT_TRUE(logger && record);

    // The string belongs to the caller, who frees it with CoTaskMemFree.
    char* reported = nullptr;
    ASSERT_HR(S_OK, logger->GetLogFile(&reported));
    EXPECT_STREQ(reported, path.c_str());
    CoTaskMemFree(reported);

    ASSERT_HR(S_OK, record->SetField("Type", "Info"));
    ASSERT_HR(S_OK, logger->LogRecord(record.Get(), 0));
    EXPECT_EQ(ReadLines(path).size(), 1u);
    EXPECT_TRUE(detail::IsPrivateFile(path));
    EXPECT_TRUE(detail::IsPrivateFolder(home_.Path() + "/logs/deeper"));
}

// Something in the log's place that a write must not go through: a folder,
// a link (to a file of the user's, or to none yet), or a FIFO that someone
// reads. Windows has folders of these (and Wine makes no links).
TEST_F(EventLoggerTest, NeverWritesThroughALinkOrIntoAnythingButAFile) {
    const std::string log = DefaultLog();
    const std::string target = home_.Path() + "/other.txt";
    // Mode 0644, wider than the log's own 0600: a write through the link that also tightened the
    // mode would show in the permissions.
    const fs::perms readable = fs::perms::owner_read | fs::perms::owner_write |
                               fs::perms::group_read | fs::perms::others_read;
#ifndef _WIN32
    // Holds a descriptor only during the FIFO row; -1 tells the loop that there is nothing to read
    // or close.
    int reader = -1;
#endif
    // Each row plants an obstacle at the log's path. LogRecord must then fail, and the link's
    // target must be just as the row left it.
    const struct {
        const char* name;
        std::function<void()> plant;
        bool targetExists;  // else it must not be made
    } rows[] = {
        {"a folder", [&] { fs::create_directory(log); }, false},
#ifndef _WIN32
        {"a link to a file of the user's",
         [&] {
             std::ofstream(target) << "kept\n";
             fs::permissions(target, readable);
             fs::create_symlink(target, log);
         },
         true},
        {"a link to no file yet", [&] { fs::create_symlink(target, log); }, false},
        {"a FIFO with a reader",
         [&] {
             // A failed ASSERT leaves only this lambda, not the test.
             ASSERT_EQ(::mkfifo(log.c_str(), 0600), 0);
             // O_NONBLOCK lets the read end open while there is no writer. With a reader present a
             // write to the FIFO could succeed, so the refusal has to come from the file's type.
             reader = ::open(log.c_str(), O_RDONLY | O_NONBLOCK);
             ASSERT_GE(reader, 0);
         },
         false},
#endif
    };
    // One logger serves all rows, since the path is resolved again at each write and so meets
    // whatever was planted after the logger was made.
    ComPtr<IEventLogger> logger = MakeLogger();
    ComPtr<IEventRecord> record = MakeRecord();
    ASSERT_TRUE(logger && record);
    ASSERT_HR(S_OK, record->SetField("Field1", "Wendaro,planted"));
    for (const auto& row : rows) {
        // remove_all takes away a folder, a link or a FIFO alike but does not follow a link, so
        // the target needs a removal of its own.
        fs::remove_all(log);
        fs::remove(target);
        row.plant();
        EXPECT_EQ(logger->LogRecord(record.Get(), 0), E_FAIL) << row.name;
        // For the link to no file, a target that exists now would have been created through the
        // link.
        ASSERT_EQ(row.targetExists, fs::exists(target)) << row.name;
        if (row.targetExists) {
            EXPECT_EQ(ReadLines(target), std::vector<std::string>{"kept"}) << row.name;
            EXPECT_EQ(fs::status(target).permissions() & fs::perms::all, readable) << row.name;
        }
#ifndef _WIN32
        if (reader >= 0) {
            char byte = 0;
            // A read gives 0 when no writer has the FIFO open and -1 when one has it open but sent
            // nothing; 1 would be a byte of the event.
            EXPECT_LE(::read(reader, &byte, 1), 0) << row.name << ": the FIFO got the event";
            ::close(reader);
            reader = -1;
        }
#endif
    }
}

// The record is left without fields: a line with the time alone is still written, here in a folder
// that has to be made first.
TEST_F(EventLoggerTest, RelativeLogFileIsTakenFromTheHomeFolder) {
    SetLogFile("sub/rel.log");
    ComPtr<IEventLogger> logger = MakeLogger();
    ComPtr<IEventRecord> record = MakeRecord();
    ASSERT_TRUE(logger && record);
    ASSERT_HR(S_OK, logger->LogRecord(record.Get(), 0));
    EXPECT_EQ(ReadLines(home_.Path() + "/sub/rel.log").size(), 1u);
}

TEST_F(EventLoggerTest, AnyFieldTextGivesOneValidJsonLine) {
    // `value` goes to SetField; `logged` is what parsing the line gives back, with the JSON
    // escapes already undone.
    struct Row {
        const char* name;
        std::string value;
        std::string logged;  // as UTF-8
    };
    // One bad sequence sends the whole text through code page 1252. The truncated row ends in E2
    // 82, which lacks its third byte, so E2 becomes C3 A2 and 82, a low quotation mark, becomes E2
    // 80 9A. In the control row the b is added separately, because a hex escape would take it as
    // another digit.
    const Row rows[] = {
        {"quotes and backslash", "say \"hi\" \\ there", "say \"hi\" \\ there"},
        {"line breaks", "one\ntwo\r\nthree", "one\ntwo\r\nthree"},
        {"control bytes", std::string("a\x01\x1F", 3) + "b", std::string("a\x01\x1F", 3) + "b"},
        {"utf-8 kept", "caf\xC3\xA9 \xE2\x82\xAC", "caf\xC3\xA9 \xE2\x82\xAC"},
        {"code page 1252", "caf\xE9 \x80", "caf\xC3\xA9 \xE2\x82\xAC"},
        {"undefined 1252 byte", "x\x81y", "x\xC2\x81y"},
        {"truncated utf-8", "ab\xE2\x82", "ab\xC3\xA2\xE2\x80\x9A"},
        {"overlong utf-8", "\xC0\xAF", "\xC3\x80\xC2\xAF"},
    };
    ComPtr<IEventLogger> logger = MakeLogger();
    ComPtr<IEventRecord> record = MakeRecord();
    ASSERT_TRUE(logger && record);
    for (const Row& row : rows) {
        ASSERT_HR(S_OK, record->SetField("Field1", row.value.c_str()));
        ASSERT_HR(S_OK, logger->LogRecord(record.Get(), 0));
    }
    const std::vector<std::string> lines = ReadLines(DefaultLog());
    // A line break written raw would split its record and give more lines than rows.
    ASSERT_EQ(lines.size(), std::size(rows));
    for (size_t i = 0; i < std::size(rows); ++i) {
        // With false as the third argument bad JSON gives a discarded value instead of an
        // exception, so the failure can name its row.
        const auto parsed = nlohmann::json::parse(lines[i], nullptr, false);
        ASSERT_FALSE(parsed.is_discarded()) << rows[i].name << ": " << lines[i];
        EXPECT_EQ(parsed.value("Field1", ""), rows[i].logged) << rows[i].name;
    }
}

// Every line of the log must be a whole record of one writer.
void ExpectWholeLines(const std::string& path, size_t expected, size_t fillerSize) {
    const std::vector<std::string> lines = ReadLines(path);
    ASSERT_EQ(lines.size(), expected);
    for (const std::string& line : lines) {
        const auto parsed = nlohmann::json::parse(line, nullptr, false);
        ASSERT_FALSE(parsed.is_discarded()) << line.substr(0, 80);
        const std::string field = parsed.value("Field1", "");
        // The filler has no comma, so it is all that follows the last one. For "a,7," and 5000
        // filler characters the size is 5004 and the last comma is at 3: 5004 - 3 - 1 = 5000. A
        // missing field gives 0, as npos wraps around.
        ASSERT_EQ(field.size() - field.rfind(',') - 1, fillerSize) << field.substr(0, 40);
    }
}

TEST_F(EventLoggerTest, ConcurrentThreadsWriteWholeLines) {
    constexpr int kRecords = 200;
    constexpr size_t kFiller = 5000;
    // Each thread makes its own logger and record, so the two meet only in the file. The long
    // filler gives a split or mixed write room to show.
    auto write = [&](const char* tag) {
        ComPtr<IEventLogger> logger = MakeLogger();
        ComPtr<IEventRecord> record = MakeRecord();
        ASSERT_TRUE(logger && record);
        const std::string filler(kFiller, 'y');
        for (int i = 0; i < kRecords; ++i) {
            const std::string text = std::string(tag) + "," + std::to_string(i) + "," + filler;
            ASSERT_HR(S_OK, record->SetField("Field1", text.c_str()));
            ASSERT_HR(S_OK, logger->LogRecord(record.Get(), 0));
        }
    };
    std::thread a(write, "a");
    std::thread b(write, "b");
    a.join();
    b.join();
    ExpectWholeLines(DefaultLog(), 2 * kRecords, kFiller);
}

TEST_F(EventLoggerTest, ConcurrentProcessesWriteWholeLines) {
    const std::string writer = detail::BuiltFile("event_writer");
    // Single quotes keep a path with spaces whole inside the double quotes of sh -c. Waiting for
    // each job by number passes on its exit code; a bare wait would return 0 even after a writer
    // had failed.
    const std::string command =
        "'" + writer + "' p 300 6000 & '" + writer + "' q 300 6000 & wait %1 && wait %2";
    ASSERT_EQ(std::system(("sh -c \"" + command + "\"").c_str()), 0);
    ExpectWholeLines(DefaultLog(), 600, 6000);
}

// The server loaded here is the same file the helpers use, so its answer also covers objects made
// through MakeLogger.
TEST(EventManagerServerTest, ServesItsTwoClassesAndStaysInUseWhileObjectsLive) {
    CInProcessServer server;
    ASSERT_EQ(server.Load(eventlog_testing::EventManagerPath().c_str()), ServerLoad::kLoaded);
    ASSERT_NE(server.Export<LPFNCANUNLOADNOW>("DllCanUnloadNow"), nullptr);

    void* object = reinterpret_cast<void*>(1);
    // IID_IUnknown names no class of the server and so serves as an unknown CLSID. The refusal
    // must clear the out pointer and leave nothing that keeps the server in use.
    EXPECT_EQ(server.GetClassObject(IID_IUnknown, IID_IClassFactory, &object),
              CLASS_E_CLASSNOTAVAILABLE);
    EXPECT_EQ(object, nullptr);
    EXPECT_EQ(server.CanUnloadNow(), S_OK);
    {
        ComPtr<IEventLogger> logger = MakeLogger();
        ASSERT_TRUE(logger);
        EXPECT_EQ(server.CanUnloadNow(), S_FALSE);
        ComPtr<IClassFactory> factory;
        ASSERT_HR(S_OK, server.GetFactory(CLSID_EventRecord, &factory));
        ComPtr<IUnknown> aggregated;
        // An outer object asks for aggregation, which kAggregatable = false rules out.
        EXPECT_EQ(
            factory->CreateInstance(logger.Get(), IID_IUnknown,
                                    reinterpret_cast<void**>(aggregated.ReleaseAndGetAddressOf())),
            CLASS_E_NOAGGREGATION);
        // The factory makes records, so the logger's interface is refused. A record left over from
        // this attempt would keep the last check from getting S_OK.
        ComPtr<IEventLogger> wrongClass;
        EXPECT_EQ(
            factory->CreateInstance(nullptr, IID_IEventLogger,
                                    reinterpret_cast<void**>(wrongClass.ReleaseAndGetAddressOf())),
            E_NOINTERFACE);
    }
    // The end of the block has released the logger and the factory, the last things that held the
    // server.
    EXPECT_EQ(server.CanUnloadNow(), S_OK);
}

}  // namespace
