/*
 * Runs the registry functions against real hive files in a scratch home folder and checks both
 * what the calls return and what the files then hold. A typical test plants machine.reg or
 * user.reg through WriteHive, or lets the first write make it, and then queries through a handle.
 * ReloadRegistryForTesting stands between the steps so that later answers come from the file and
 * not from memory; handles opened before it stay usable. Where the point is that a change on disk
 * is noticed unaided, the reload is left out. Two tests fork, so that separate processes share one
 * hive.
 */
#include "platform/Registry.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "platform/Home.h"
#include "platform/UniqueHandle.h"
#include "platform/registry/RegistryFile.h"
#include "platform/testing/HostileFiles.h"
#include "platform/testing/ScopedEnvironment.h"
#include "platform/testing/TemporaryHome.h"
#include "platform/text/Unicode.h"

namespace {

// Covers a default value, an expandable string, escaped quotes and backslashes in a name and in
// data, a key without values and an empty string. The expandable string spans three lines of 19,
// 25 and 8 bytes; the first break falls between the two bytes of one UTF-16 unit, so lines must be
// joined before units are formed. Its 52 bytes are 26 units, the size MachineValues expects from a
// narrow query.
const char kMachineSample[] =
    "Windows Registry Editor Version 5.00\n"
    "\n"
    "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Tessarine]\n"
    "@=\"Tessarine SSO\"\n"
    "\"InstallRoot\"=hex(2):25,00,50,00,72,00,6f,00,67,00,72,00,61,00,6d,00,46,00,69,\\\n"
    "  00,6c,00,65,00,73,00,25,00,5c,00,54,00,65,00,73,00,73,00,61,00,72,00,69,00,\\\n"
    "  6e,00,65,00,5c,00,00,00\n"
    "\"Name \\\"with\\\" quotes\"=\"say \\\"hi\\\" \\\\ back\"\n"
    "\"Path\"=\"C:\\\\Program Files\\\\Tessarine\"\n"
    "\n"
    "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Tessarine\\Extensions]\n"
    "\n"
    "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Tessarine\\Extensions\\EventManager]\n"
    "\"Path\"=\"\"\n"
    "\n"
    "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Tessarine\\Shell]\n"
    "\"Resource\"=\"C:\\\\Program Files\\\\Tessarine\\\\store.dll\"\n"
    "\n";

// Adds the kinds the machine sample lacks: dword values, and plain binary data continued over two
// lines (20 bytes, then 4). Several keys hold nothing but subkeys.
const char kUserSample[] =
    "Windows Registry Editor Version 5.00\n"
    "\n"
    "[HKEY_CURRENT_USER\\SOFTWARE\\Tessarine]\n"
    "\n"
    "[HKEY_CURRENT_USER\\SOFTWARE\\Tessarine\\Extensions]\n"
    "\n"
    "[HKEY_CURRENT_USER\\SOFTWARE\\Tessarine\\Extensions\\AccessManager]\n"
    "\"EntList\"=\"C:\\\\Tessarine\\\\apps.ini\"\n"
    "\n"
    "[HKEY_CURRENT_USER\\SOFTWARE\\Tessarine\\Extensions\\Provisioning]\n"
    "\n"
    "[HKEY_CURRENT_USER\\SOFTWARE\\Tessarine\\Extensions\\Provisioning\\Settings]\n"
    "\"ModifyNotExist\"=dword:00000001\n"
    "\n"
    "[HKEY_CURRENT_USER\\SOFTWARE\\Tessarine\\Shell]\n"
    "\"NDelDays\"=dword:0000001e\n"
    "\"SampleBinary\"=hex:00,0b,16,21,2c,37,42,4d,58,63,6e,79,84,8f,9a,a5,b0,bb,c6,d1,\\\n"
    "  dc,e7,f2,fd\n"
    "\n";

// The bytes the editor exports: UTF-16LE with a byte-order mark, CRLF.
std::string AsEditorExport(const std::string& utf8) {
    std::string crlf;
    // The samples use bare line feeds, so the carriage returns are put in before the conversion,
    // while each is still a single character.
    for (char c : utf8) crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);
    std::u16string units;
    // EXPECT and not ASSERT: a fatal assertion returns without a value, which a function that
    // returns a string cannot do.
    EXPECT_TRUE(detail::Utf8ToUtf16(crlf, &units));
    std::string bytes = "\xFF\xFE";
    // Low byte first, as the mark FF FE announces: 'W' (0x0057) becomes 57 00.
    for (char16_t unit : units) {
        bytes += static_cast<char>(unit & 0xFF);
        bytes += static_cast<char>(unit >> 8);
    }
    return bytes;
}

// A file that cannot be opened reads as an empty string, so a test that looks for text in it fails
// at its own check.
std::string ReadFile(const std::string& path) {
    std::ifstream file(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
}

// Opens a key for a test and closes it at the end of the scope.
class Key {
  public:
    // Creates the key and any missing parents, so a test that needs a key to be absent calls
    // RegOpenKeyExA instead. A constructor cannot use fatal assertions; the status is kept for the
    // test to check.
    Key(HKEY root, const char* path, REGSAM access = KEY_ALL_ACCESS) {
        status_ = RegCreateKeyExA(root, path, 0, nullptr, 0, access, nullptr, &key_, nullptr);
    }
    ~Key() {
        if (key_ != nullptr) RegCloseKey(key_);
    }
    Key(const Key&) = delete;
    Key& operator=(const Key&) = delete;
    HKEY get() const { return key_; }
    LSTATUS status() const { return status_; }

  private:
    // Null before the constructor's body runs, so the destructor has a defined value to test when
    // the create fails without storing a handle.
    HKEY key_ = nullptr;
    LSTATUS status_;
};

// Gives each test its own empty home folder. The members are built before SetUp and destroyed
// after TearDown, so both reloads run while the home setting still names this test's folder.
class RegistryTest : public ::testing::Test {
  protected:
    // The fixture is new for each test but the hives belong to the process, so whatever an earlier
    // test left cached is dropped before and after.
    void SetUp() override { detail::ReloadRegistryForTesting(); }
    void TearDown() override { detail::ReloadRegistryForTesting(); }
    // Plants a hive file as if another program had written it, going around the registry
    // functions. A failed assertion here ends only this helper and not the test that called it.
    void WriteHive(const char* name, const std::string& bytes) {
        ASSERT_TRUE(detail::EnsurePrivateDirectory(home_));
        // The stream is a temporary: it is flushed and closed at the end of this statement, before
        // the reload below.
        std::ofstream(home_ + "/" + name, std::ios::binary | std::ios::trunc) << bytes;
        detail::ReloadRegistryForTesting();
    }
    std::string Hive(const char* name) const { return home_ + "/" + name; }

    // Queries a value into a large buffer; returns its status.
    static LSTATUS Query(HKEY key, const char* name, DWORD* type, std::string* data) {
        std::vector<BYTE> buffer(4096);
        DWORD size = static_cast<DWORD>(buffer.size());
        const LSTATUS status = RegQueryValueExA(key, name, nullptr, type, buffer.data(), &size);
        // On failure `data` keeps what it held, so callers check the status first. A value over
        // 4096 bytes would fail with ERROR_MORE_DATA.
        if (status == ERROR_SUCCESS) data->assign(buffer.begin(), buffer.begin() + size);
        return status;
    }

    // The order of these three members matters: home_ is built from scratch_, and homeSetting_ is
    // given a pointer into home_. Reordering them would use a member before it is constructed.
    detail::TemporaryFolder scratch_;
    // The home, not made yet: writing a hive makes it.
    const std::string home_ = scratch_.Path() + "/home";
    const detail::ScopedEnvironment homeSetting_{"WENDARO_HOME", home_.c_str()};
};

// One value and what a narrow query must report for it. A null or empty `name` means the key's
// default value. The length of `data` is compared with the reported size, so strings carry their
// terminator here.
struct Expected {
    const char* key;
    const char* name;
    DWORD type;
    std::string data;
};

// Asks for each value twice, as callers do: first without a buffer for the type and size, then for
// the bytes. A key that does not open ends the whole check, while a wrong value is reported and
// the remaining rows still run.
void ExpectValues(HKEY root, const std::vector<Expected>& rows) {
    for (const Expected& row : rows) {
        HKEY key = nullptr;
        ASSERT_EQ(RegOpenKeyExA(root, row.key, 0, KEY_READ, &key), ERROR_SUCCESS) << row.key;
        DWORD type = 0;
        DWORD size = 0;
        EXPECT_EQ(RegQueryValueExA(key, row.name, nullptr, &type, nullptr, &size), ERROR_SUCCESS)
            << row.name;
        EXPECT_EQ(type, row.type) << row.name;
        EXPECT_EQ(size, row.data.size()) << row.name;
        // Filled with 0xAA so that bytes counted in the size but never written show up as a
        // mismatch. `size` still holds the first answer, so the call below is offered an exact fit
        // although the vector has one byte more.
        std::vector<BYTE> data(size + 1, 0xAA);
        EXPECT_EQ(RegQueryValueExA(key, row.name, nullptr, &type, data.data(), &size),
                  ERROR_SUCCESS)
            << row.name;
        EXPECT_EQ(std::string(data.begin(), data.begin() + size), row.data) << row.name;
        RegCloseKey(key);
    }
}

// The values of kMachineSample as ANSI bytes. The explicit lengths keep the terminating NUL, which
// std::string would otherwise drop: the default value has 13 characters and so 14 bytes. It is
// listed twice because an empty name and a null one must both reach it.
const std::vector<Expected>& MachineValues() {
    static const std::vector<Expected> rows = {
        {"SOFTWARE\\Tessarine", "", REG_SZ, std::string("Tessarine SSO\0", 14)},
        {"SOFTWARE\\Tessarine", nullptr, REG_SZ, std::string("Tessarine SSO\0", 14)},
        {"SOFTWARE\\Tessarine", "InstallRoot", REG_EXPAND_SZ,
         std::string("%ProgramFiles%\\Tessarine\\\0", 26)},
        {"SOFTWARE\\Tessarine", "Name \"with\" quotes", REG_SZ,
         std::string("say \"hi\" \\ back\0", 16)},
        {"SOFTWARE\\Tessarine", "Path", REG_SZ, std::string("C:\\Program Files\\Tessarine\0", 27)},
        {"SOFTWARE\\Tessarine\\Extensions\\EventManager", "Path", REG_SZ, std::string("\0", 1)},
        {"SOFTWARE\\Tessarine\\Shell", "Resource", REG_SZ,
         std::string("C:\\Program Files\\Tessarine\\store.dll\0", 37)},
    };
    return rows;
}

// The values of kUserSample. Dwords come back little-endian, so dword:0000001e is the bytes 1e 00
// 00 00. Binary data has no terminator, and as its first byte is zero the length of 24 has to be
// given.
const std::vector<Expected>& UserValues() {
    static const std::vector<Expected> rows = {
        {"SOFTWARE\\Tessarine\\Extensions\\AccessManager", "EntList", REG_SZ,
         std::string("C:\\Tessarine\\apps.ini\0", 22)},
        {"SOFTWARE\\Tessarine\\Extensions\\Provisioning\\Settings", "ModifyNotExist", REG_DWORD,
         std::string("\x01\0\0\0", 4)},
        {"SOFTWARE\\Tessarine\\Shell", "NDelDays", REG_DWORD, std::string("\x1e\0\0\0", 4)},
        {"SOFTWARE\\Tessarine\\Shell", "SampleBinary", REG_BINARY,
         std::string("\x00\x0b\x16\x21\x2c\x37\x42\x4d\x58\x63\x6e\x79\x84\x8f\x9a\xa5\xb0\xbb"
                     "\xc6\xd1\xdc\xe7\xf2\xfd",
                     24)},
    };
    return rows;
}

// Takes both samples through a full round trip: read as UTF-16 exports, rewritten by a small
// change to each hive, then read again from the new files against the same tables.
TEST_F(RegistryTest, ReadsEditorExportsAndWritesThemBack) {
    WriteHive("machine.reg", AsEditorExport(kMachineSample));
    WriteHive("user.reg", AsEditorExport(kUserSample));
    ExpectValues(HKEY_LOCAL_MACHINE, MachineValues());
    ExpectValues(HKEY_CURRENT_USER, UserValues());
    // A key without values must exist as well; a parser that made keys only on meeting a value
    // would lose it.
    HKEY empty = nullptr;
    ASSERT_EQ(
        RegOpenKeyExA(HKEY_LOCAL_MACHINE, "SOFTWARE\\Tessarine\\Extensions", 0, KEY_READ, &empty),
        ERROR_SUCCESS);
    RegCloseKey(empty);

    // A write rewrites each hive as UTF-8 text; reading it afresh gives the
    // same values.
    for (HKEY root : {HKEY_LOCAL_MACHINE, HKEY_CURRENT_USER}) {
        Key key(root, "SOFTWARE\\Tessarine");
        ASSERT_EQ(key.status(), ERROR_SUCCESS);
        const BYTE one[] = {1, 0, 0, 0};
        // One added value is enough, since a write formats the whole tree and not just the key
        // that changed.
        ASSERT_EQ(RegSetValueExA(key.get(), "Added", 0, REG_DWORD, one, 4), ERROR_SUCCESS);
    }
    const std::string machine = ReadFile(Hive("machine.reg"));
    // A match at position 0 also shows that the rewritten file has no byte-order mark and ends its
    // lines with a bare line feed.
    EXPECT_EQ(machine.rfind("Windows Registry Editor Version 5.00\n", 0), 0u);
    EXPECT_NE(machine.find("\n\"Path\"=\"C:\\\\Program Files\\\\Tessarine\"\n"), std::string::npos);
    // Expandable strings are still written as UTF-16 hex bytes inside the UTF-8 file. Only the
    // start is compared, which leaves open where long lines are broken.
    EXPECT_NE(machine.find("\"InstallRoot\"=hex(2):25,00,50,00,"), std::string::npos);
    EXPECT_NE(ReadFile(Hive("user.reg")).find("\n\"NDelDays\"=dword:0000001e\n"),
              std::string::npos);
    detail::ReloadRegistryForTesting();
    ExpectValues(HKEY_LOCAL_MACHINE, MachineValues());
    ExpectValues(HKEY_CURRENT_USER, UserValues());
    // The new value, looked up in another case than it was stored in.
    ExpectValues(HKEY_CURRENT_USER,
                 {{"software\\tessarine", "added", REG_DWORD, std::string("\x01\0\0\0", 4)}});

    // WriteHive made user.reg with whatever mode the umask gave. The registry write replaced it
    // with a new file, which is why it now has mode 0600.
    struct stat info {};
    ASSERT_EQ(stat(Hive("user.reg").c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    ASSERT_EQ(stat(home_.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0700u);
}

// In the older format text is in the ANSI code page and hex(2) holds one byte per character, here
// 9 bytes for 8 characters and the terminator. Entries take effect in file order: the first
// section makes Doomed as the parent of Deeper, and the later section with a minus sign removes
// both. A repeated header goes on with the same key, so "Gone" is set in one section and deleted
// in another.
TEST_F(RegistryTest, Regedit4SampleWithDeletions) {
    WriteHive("user.reg",
              "REGEDIT4\r\n\r\n"
              "[HKEY_CURRENT_USER\\SOFTWARE\\TessarineR4\\Doomed\\Deeper]\r\n\"v\"=\"x\"\r\n"
              "[HKEY_CURRENT_USER\\SOFTWARE\\TessarineR4]\r\n\"Gone\"=\"soon\"\r\n\r\n"
              "[HKEY_CURRENT_USER\\SOFTWARE\\TessarineR4]\r\n"
              "@=\"default text\"\r\n"
              "\"Path\"=\"C:\\\\Tessarine\\\\bin\"\r\n"
              "\"Expand\"=hex(2):25,54,45,4d,50,25,5c,78,00\r\n"
              "\"Count\"=dword:0000001e\r\n"
              "\"Quoted\"=\"a \\\"b\\\" c\"\r\n"
              "\"Caf\xE9\"=\"caf\xE9\"\r\n"
              "\r\n"
              "[-HKEY_CURRENT_USER\\SOFTWARE\\TessarineR4\\Doomed]\r\n"
              "\r\n"
              "[HKEY_CURRENT_USER\\SOFTWARE\\TessarineR4]\r\n"
              "\"Gone\"=-\r\n");
    // The last row asks for the name with \xC9 where the file has \xE9, so case folding has to
    // cover accented letters and not only ASCII. The data keeps its own case.
    ExpectValues(
        HKEY_CURRENT_USER,
        {{"SOFTWARE\\TessarineR4", nullptr, REG_SZ, std::string("default text\0", 13)},
         {"SOFTWARE\\TessarineR4", "Path", REG_SZ, std::string("C:\\Tessarine\\bin\0", 17)},
         {"SOFTWARE\\TessarineR4", "Expand", REG_EXPAND_SZ, std::string("%TEMP%\\x\0", 9)},
         {"SOFTWARE\\TessarineR4", "Count", REG_DWORD, std::string("\x1e\0\0\0", 4)},
         {"SOFTWARE\\TessarineR4", "Quoted", REG_SZ, std::string("a \"b\" c\0", 8)},
         {"SOFTWARE\\TessarineR4", "CAF\xC9", REG_SZ, std::string("caf\xE9\0", 5)}});
    HKEY key = nullptr;
    // The parent went together with the subkey it was made for.
    EXPECT_EQ(RegOpenKeyExA(HKEY_CURRENT_USER, "SOFTWARE\\TessarineR4\\Doomed", 0, KEY_READ, &key),
              ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(key, nullptr);
    ASSERT_EQ(RegOpenKeyExA(HKEY_CURRENT_USER, "SOFTWARE\\TessarineR4", 0, KEY_READ, &key),
              ERROR_SUCCESS);
    DWORD size = 0;
    EXPECT_EQ(RegQueryValueExA(key, "Gone", nullptr, nullptr, nullptr, &size),
              ERROR_FILE_NOT_FOUND);
    RegCloseKey(key);
}

// Accepts what a text editor may leave behind: a UTF-8 byte-order mark, comment lines starting
// with # or ;, DWORD in capitals and a continuation line with deeper indentation.
TEST_F(RegistryTest, HandEditedUtf8File) {
    WriteHive("machine.reg",
              "\xEF\xBB\xBFWindows Registry Editor Version 5.00\n"
              "# edited by hand\n"
              "[HKEY_LOCAL_MACHINE\\Software\\Tessarine]\n"
              "; the install folder\n"
              "\"Path\"=\"/opt/tessarine caf\xC3\xA9 \xE2\x82\xAC \xE6\x97\xA5\"\n"
              "\"Flags\"=DWORD:0000ABCD\n"
              "\"Blob\"=hex:01,02,\\\n"
              "     03\n");
    // Narrow queries answer in code page 1252. The accented letter becomes \xE9, the euro sign
    // \x80, and the last character, which has no place there, a question mark. That gives 23 bytes
    // and the terminator, 24 in all, from a longer UTF-8 text.
    ExpectValues(HKEY_LOCAL_MACHINE,
                 {{"SOFTWARE\\TESSARINE", "path", REG_SZ,
                   std::string("/opt/tessarine caf\xE9 \x80 ?\0", 24)},
                  {"SOFTWARE\\TESSARINE", "FLAGS", REG_DWORD, std::string("\xcd\xab\0\0", 4)},
                  {"SOFTWARE\\TESSARINE", "Blob", REG_BINARY, std::string("\x01\x02\x03", 3)}});
    // A write keeps the characters that code page 1252 lacks, and the
    // spelling of names set in another case.
    Key key(HKEY_LOCAL_MACHINE, "software\\tessarine");
    const BYTE two[] = {2, 0, 0, 0};
    // Matches the existing "Flags", so its data is replaced and no second value is added.
    ASSERT_EQ(RegSetValueExA(key.get(), "flags", 0, REG_DWORD, two, 4), ERROR_SUCCESS);
    const std::string file = ReadFile(Hive("machine.reg"));
    EXPECT_NE(file.find("[HKEY_LOCAL_MACHINE\\Software\\Tessarine]\n"), std::string::npos) << file;
    // The text lost a character only in the answer to the query. The tree holds it as UTF-16, so
    // writing the file back brings out the original.
    EXPECT_NE(file.find("\"Path\"=\"/opt/tessarine caf\xC3\xA9 \xE2\x82\xAC \xE6\x97\xA5\"\n"),
              std::string::npos)
        << file;
    EXPECT_NE(file.find("\"Flags\"=dword:00000002\n"), std::string::npos) << file;
}

// Pins down how RegQueryValueExA treats its buffer and its size argument, with string values
// stored with and without their terminator.
TEST_F(RegistryTest, QueryTable) {
    Key key(HKEY_CURRENT_USER, "SOFTWARE\\Tessarine");
    ASSERT_EQ(key.status(), ERROR_SUCCESS);
    const char path[] = "C:\\Program Files\\Tessarine";
    // The length passed for a string counts its terminator: 26 characters and the NUL.
    ASSERT_EQ(RegSetValueExA(key.get(), "Path", 0, REG_SZ, reinterpret_cast<const BYTE*>(path), 27),
              ERROR_SUCCESS);
    const char abcd[] = "abcd";  // stored as "abc", the byte after it not a NUL
    ASSERT_EQ(RegSetValueExA(key.get(), "NoNul", 0, REG_SZ, reinterpret_cast<const BYTE*>(abcd), 3),
              ERROR_SUCCESS);
    // Zero bytes of data may come with a null pointer.
    ASSERT_EQ(RegSetValueExA(key.get(), "Empty", 0, REG_SZ, nullptr, 0), ERROR_SUCCESS);
    ASSERT_EQ(
        RegSetValueExA(key.get(), nullptr, 0, REG_SZ, reinterpret_cast<const BYTE*>("dflt"), 5),
        ERROR_SUCCESS);
    const char cafe[] = "caf\xE9";
    ASSERT_EQ(RegSetValueExA(key.get(), "Cafe", 0, REG_SZ, reinterpret_cast<const BYTE*>(cafe), 5),
              ERROR_SUCCESS);
    const char expand[] = "%TEMP%\\x";
    ASSERT_EQ(RegSetValueExA(key.get(), "Expand", 0, REG_EXPAND_SZ,
                             reinterpret_cast<const BYTE*>(expand), 9),
              ERROR_SUCCESS);
    detail::ReloadRegistryForTesting();  // what follows is read back from the file

    // `bufferSize` is the room the call is told about; the real buffer has 64 bytes. `size` is
    // what the call must leave in the size argument. An empty `data` means that the buffer is not
    // checked.
    struct Row {
        const char* name;
        const char* value;
        bool withData;
        DWORD bufferSize;
        LSTATUS status;
        DWORD size;
        std::string data;  // the buffer's first bytes after the call, when checked
    };
    // A buffer that is too small still learns the needed size, 27, while a missing value leaves
    // the argument at 64. "NoNul" reports its stored 3 bytes; with room for 8 a NUL is put after
    // them, uncounted, but with room for exactly 3 the fourth byte stays 0x7F. "Empty" likewise
    // reports 0 and still gets a NUL. Expandable text comes back with its variable names as they
    // are.
    const Row rows[] = {
        {"size query", "Path", false, 0, ERROR_SUCCESS, 27, ""},
        {"exact buffer", "Path", true, 27, ERROR_SUCCESS, 27, std::string(path, 27)},
        {"one byte short", "Path", true, 26, ERROR_MORE_DATA, 27, ""},
        {"missing", "Nothing", true, 64, ERROR_FILE_NOT_FOUND, 64, ""},
        {"default by NULL", nullptr, true, 64, ERROR_SUCCESS, 5, std::string("dflt\0", 5)},
        {"default by empty", "", true, 64, ERROR_SUCCESS, 5, std::string("dflt\0", 5)},
        {"no terminator, room", "NoNul", true, 8, ERROR_SUCCESS, 3, std::string("abc\0", 4)},
        {"no terminator, exact", "NoNul", true, 3, ERROR_SUCCESS, 3, "abc\x7F"},
        {"empty", "Empty", true, 8, ERROR_SUCCESS, 0, std::string("\0", 1)},
        {"ansi", "Cafe", true, 8, ERROR_SUCCESS, 5, std::string("caf\xE9\0", 5)},
        {"unexpanded", "Expand", true, 64, ERROR_SUCCESS, 9, std::string("%TEMP%\\x\0", 9)},
    };
    for (const Row& row : rows) {
        // Bytes of 0x7F show which parts of the buffer the call left alone.
        std::vector<BYTE> buffer(64, 0x7F);
        DWORD size = row.bufferSize;
        DWORD type = 0;
        const LSTATUS status = RegQueryValueExA(key.get(), row.value, nullptr, &type,
                                                row.withData ? buffer.data() : nullptr, &size);
        EXPECT_EQ(status, row.status) << row.name;
        EXPECT_EQ(size, row.size) << row.name;
        EXPECT_EQ(std::string(buffer.begin(), buffer.begin() + row.data.size()), row.data)
            << row.name;
    }
    // A buffer without a size is refused, since its capacity is unknown.
    BYTE data[8];
    EXPECT_EQ(RegQueryValueExA(key.get(), "Path", nullptr, nullptr, data, nullptr),
              ERROR_INVALID_PARAMETER);
}

// Checks which handles are accepted and that the rights asked for when a handle is opened limit
// what it can do afterwards.
TEST_F(RegistryTest, HandlesAndAccess) {
    // Not a handle that any call here has returned. The calls must reject it as a number, without
    // treating it as an address.
    HKEY missing = reinterpret_cast<HKEY>(static_cast<ULONG_PTR>(0xDEAD0));
    HKEY opened = nullptr;
    DWORD size = 0;
    const BYTE one[] = {1, 0, 0, 0};
    EXPECT_EQ(RegOpenKeyExA(HKEY_CURRENT_USER, "SOFTWARE\\None", 0, KEY_READ, &opened),
              ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(RegCloseKey(missing), ERROR_INVALID_HANDLE);
    EXPECT_EQ(RegCloseKey(nullptr), ERROR_INVALID_HANDLE);
    EXPECT_EQ(RegQueryValueExA(missing, "x", nullptr, nullptr, nullptr, &size),
              ERROR_INVALID_HANDLE);
    EXPECT_EQ(RegSetValueExA(missing, "x", 0, REG_DWORD, one, 4), ERROR_INVALID_HANDLE);
    // Closing a root succeeds without effect: the create just below still uses it.
    EXPECT_EQ(RegCloseKey(HKEY_CURRENT_USER), ERROR_SUCCESS);

    DWORD disposition = 0;
    HKEY created = nullptr;
    // Makes two levels in one call. The disposition speaks of the last key in the path.
    ASSERT_EQ(RegCreateKeyExA(HKEY_CURRENT_USER, "SOFTWARE\\A\\B", 0, nullptr, 0, KEY_ALL_ACCESS,
                              nullptr, &created, &disposition),
              ERROR_SUCCESS);
    EXPECT_EQ(disposition, static_cast<DWORD>(REG_CREATED_NEW_KEY));
    ASSERT_EQ(RegSetValueExA(created, "x", 0, REG_DWORD, one, 4), ERROR_SUCCESS);
    EXPECT_EQ(RegCloseKey(created), ERROR_SUCCESS);
    // The handle died with the first close, and from then on each use reports it as invalid.
    EXPECT_EQ(RegCloseKey(created), ERROR_INVALID_HANDLE);
    EXPECT_EQ(RegQueryValueExA(created, "x", nullptr, nullptr, nullptr, &size),
              ERROR_INVALID_HANDLE);

    // KEY_READ lets the handle query, but setting, deleting and creating below it are each
    // refused, although the value and the key exist.
    ASSERT_EQ(RegOpenKeyExA(HKEY_CURRENT_USER, "software\\a\\b", 0, KEY_READ, &opened),
              ERROR_SUCCESS);
    EXPECT_EQ(RegQueryValueExA(opened, "X", nullptr, nullptr, nullptr, &size), ERROR_SUCCESS);
    EXPECT_EQ(RegSetValueExA(opened, "x", 0, REG_DWORD, one, 4), ERROR_ACCESS_DENIED);
    EXPECT_EQ(RegDeleteValueA(opened, "x"), ERROR_ACCESS_DENIED);
    HKEY sub = nullptr;
    EXPECT_EQ(RegCreateKeyExA(opened, "C", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &sub, nullptr),
              ERROR_ACCESS_DENIED);
    RegCloseKey(opened);

    // Naming an existing key in another case opens it. `disposition` still held the answer of the
    // first create, so this also shows that it is written again.
    ASSERT_EQ(RegCreateKeyExA(HKEY_CURRENT_USER, "Software\\a", 0, nullptr, 0, KEY_ALL_ACCESS,
                              nullptr, &created, &disposition),
              ERROR_SUCCESS);
    EXPECT_EQ(disposition, static_cast<DWORD>(REG_OPENED_EXISTING_KEY));
    // The rights come from this open alone. The parent handle has full access, yet the one opened
    // through it can only query.
    EXPECT_EQ(RegOpenKeyExA(created, "b", 0, KEY_QUERY_VALUE, &sub), ERROR_SUCCESS);
    EXPECT_EQ(RegDeleteValueA(sub, "x"), ERROR_ACCESS_DENIED);
    RegCloseKey(sub);
    // The reverse case: a handle that may set values can delete one but not read it. The second
    // delete finds nothing, which shows that the first took effect.
    ASSERT_EQ(RegOpenKeyExA(created, "B", 0, KEY_SET_VALUE, &sub), ERROR_SUCCESS);
    EXPECT_EQ(RegQueryValueExA(sub, "x", nullptr, nullptr, nullptr, &size), ERROR_ACCESS_DENIED);
    EXPECT_EQ(RegDeleteValueA(sub, "X"), ERROR_SUCCESS);
    EXPECT_EQ(RegDeleteValueA(sub, "x"), ERROR_FILE_NOT_FOUND);
    RegCloseKey(sub);
    RegCloseKey(created);
}

// The hive file is re-read on every call, so a key deeper than the file may
// hold would make the whole hive unreadable; creating it is refused.
TEST_F(RegistryTest, KeysNestAtMost512LevelsDeep) {
    // 500 levels: the first "k" and 499 more.
    std::string path = "k";
    for (int i = 1; i < 500; ++i) path += "\\k";
    const Key upper(HKEY_CURRENT_USER, path.c_str());
    ASSERT_EQ(upper.status(), ERROR_SUCCESS);
    // Another 12 levels, which bring the key to exactly 512 below the root. One more is refused.
    std::string rest = "k";
    for (int i = 1; i < 12; ++i) rest += "\\k";
    const Key deepest(upper.get(), rest.c_str());
    EXPECT_EQ(deepest.status(), ERROR_SUCCESS);
    // The limit counts from the root and not from the handle: this path has only 13 names of its
    // own but ends at level 513.
    const Key tooDeep(upper.get(), (rest + "\\k").c_str());
    EXPECT_EQ(tooDeep.status(), ERROR_INVALID_PARAMETER);
    // The same 513 levels in one call, so the limit does not depend on how the path is split.
    const Key tooDeepAtOnce(HKEY_CURRENT_USER, (path + "\\" + rest + "\\k").c_str());
    EXPECT_EQ(tooDeepAtOnce.status(), ERROR_INVALID_PARAMETER);

    detail::ReloadRegistryForTesting();
    HKEY opened = nullptr;
    // The parser has to accept the deepest key that a create allows, or a permitted key would make
    // the hive unreadable.
    EXPECT_EQ(RegOpenKeyExA(upper.get(), rest.c_str(), 0, KEY_READ, &opened), ERROR_SUCCESS);
    RegCloseKey(opened);
}

TEST_F(RegistryTest, MissingHiveIsEmptyAndCreatedOnFirstWrite) {
    HKEY key = nullptr;
    // A missing file counts as an empty hive, hence "not found" and not a read error. The next
    // check shows that reading does not create it.
    EXPECT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, "SOFTWARE", 0, KEY_READ, &key),
              ERROR_FILE_NOT_FOUND);
    EXPECT_FALSE(std::filesystem::exists(Hive("machine.reg")));
    Key created(HKEY_LOCAL_MACHINE, "SOFTWARE\\Tessarine");
    ASSERT_EQ(created.status(), ERROR_SUCCESS);
    // The exact text of a new hive. The parent was never named by itself but gets its own section,
    // ahead of its child.
    EXPECT_EQ(ReadFile(Hive("machine.reg")),
              "Windows Registry Editor Version 5.00\n\n[HKEY_LOCAL_MACHINE\\SOFTWARE]\n\n"
              "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Tessarine]\n\n");
    // Each root has its own file, and a write to one does not make the other.
    EXPECT_FALSE(std::filesystem::exists(Hive("user.reg")));
}

TEST_F(RegistryTest, MalformedHiveFailsAndIsNeverOverwritten) {
    const std::string bad =
        "Windows Registry Editor Version 5.00\n\n[HKEY_CURRENT_USER\\SOFTWARE]\n"
        "\"ok\"=dword:00000001\n\"broken\"=dword:xyz\n";
    WriteHive("user.reg", bad);
    HKEY key = nullptr;
    // The key was parsed before the bad line, but a hive is taken whole or not at all, so not even
    // that part is visible.
    EXPECT_EQ(RegOpenKeyExA(HKEY_CURRENT_USER, "SOFTWARE", 0, KEY_READ, &key), ERROR_BADDB);
    EXPECT_EQ(detail::LastHiveError(), Hive("user.reg") + ":5: dword data needs 1 to 8 hex digits");
    const BYTE one[] = {1, 0, 0, 0};
    // A write first re-reads the file and stops at the same error. Going on would replace the
    // user's text with a tree that lacks it.
    EXPECT_EQ(RegSetValueExA(HKEY_CURRENT_USER, "x", 0, REG_DWORD, one, 4), ERROR_BADDB);
    HKEY created = nullptr;
    EXPECT_EQ(RegCreateKeyExA(HKEY_CURRENT_USER, "New", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr,
                              &created, nullptr),
              ERROR_BADDB);
    EXPECT_EQ(ReadFile(Hive("user.reg")), bad);
    // The other hive is unaffected.
    Key machine(HKEY_LOCAL_MACHINE, "SOFTWARE");
    EXPECT_EQ(machine.status(), ERROR_SUCCESS);

    // Fixing the file by hand takes effect without a restart.
    std::string fixed = bad;
    // Makes the file five bytes longer, so its size alone marks it as changed even where the
    // timestamps are too coarse to differ.
    fixed.replace(fixed.find("xyz"), 3, "00000002");
    std::ofstream(Hive("user.reg"), std::ios::binary | std::ios::trunc) << fixed;
    // No reload comes first: the call itself must notice the new file and clear the earlier error.
    EXPECT_EQ(RegOpenKeyExA(HKEY_CURRENT_USER, "SOFTWARE", 0, KEY_READ, &key), ERROR_SUCCESS);
    RegCloseKey(key);
}

// Whatever sits at a hive's name, every call on the hive returns at once,
// fails and reads nothing of it (a FIFO once stalled every call, a link to
// /dev/zero read until memory ran out), and a write leaves it as it was. A
// link to a real hive is read through.
TEST_F(RegistryTest, HiveNamesThatLeadToNoHiveFailAtOnce) {
    // The planting helper works on a path inside the home folder, which the fixture has not made
    // yet.
    ASSERT_TRUE(detail::EnsurePrivateDirectory(home_));
    const std::string path = Hive("machine.reg");
    // Has to match the limit of the same name in RegistryHive.cpp, which is local to that file. If
    // only one is changed, the oversized row no longer tests the boundary.
    constexpr size_t kLargestHive = size_t{64} << 20;
    for (const detail::HostileFileRow& row : detail::kHostileFiles) {
        // By kind of file: something that is not a regular file cannot be read, an oversized file
        // counts as a damaged hive, and a link to a good hive works.
        const LSTATUS expected =
            detail::AnswerFor<LSTATUS>(row.kind, ERROR_CANTREAD, ERROR_BADDB, ERROR_SUCCESS);
        detail::PlantHostileFile(row.kind, path, kLargestHive, kMachineSample);
        detail::ReloadRegistryForTesting();
        struct stat planted {};
        // lstat describes the link itself and not its target, so the comparison further down
        // notices a link that was replaced.
        ASSERT_EQ(::lstat(path.c_str(), &planted), 0) << row.name;

        HKEY key = nullptr;
        EXPECT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, "SOFTWARE\\Tessarine", 0, KEY_READ, &key),
                  expected)
            << row.name;
        if (key != nullptr) RegCloseKey(key);
        if (expected == ERROR_BADDB) {
            // No line number follows the path, because the file is rejected by its size before any
            // line is parsed.
            EXPECT_EQ(detail::LastHiveError(),
                      path + ": larger than the 64 MiB a hive file may hold")
                << row.name;
        }
        if (expected != ERROR_SUCCESS) {
            const BYTE one[] = {1, 0, 0, 0};
            // The write fails with the same status as the read, since it has to refresh the tree
            // before it may change anything.
            EXPECT_EQ(RegSetValueExA(HKEY_LOCAL_MACHINE, "x", 0, REG_DWORD, one, 4), expected)
                << row.name;
            struct stat after {};
            // The same inode, type, permissions and size mean that the planted object was neither
            // replaced nor written to.
            ASSERT_EQ(::lstat(path.c_str(), &after), 0) << row.name;
            EXPECT_EQ(after.st_mode, planted.st_mode) << row.name;
            EXPECT_EQ(after.st_ino, planted.st_ino) << row.name;
            EXPECT_EQ(after.st_size, planted.st_size) << row.name;
        }
        detail::RemoveHostileFile(path);
    }
}

// A write never goes through a link or a second name planted beside the
// hive: a link at the hive's own name is replaced by the new file (the hive is
// read through it first), one at the temporary name is replaced too, and a
// link at the lock's name fails the write before anything is made.
TEST_F(RegistryTest, WritesNeverFollowPlantedLinks) {
    struct Row {
        const char* name;
        const char* suffix;  // appended to the hive's name
        bool hardLink;       // else a symbolic link
        bool victimExists;
        LSTATUS expected;
    };
    // The hard link is a separate case because O_NOFOLLOW does not stop it: only removing the name
    // and making a new file keeps the text out of the other one. In the last row the refused open
    // gives ELOOP, which is not among the permission errors and so becomes ERROR_CANTWRITE.
    const Row rows[] = {
        {"link at the hive's name", "", false, true, ERROR_SUCCESS},
        {"link at the temporary name", ".tmp", false, true, ERROR_SUCCESS},
        {"hard link at the temporary name", ".tmp", true, true, ERROR_SUCCESS},
        {"link at the lock's name to a missing file", ".lock", false, false, ERROR_CANTWRITE},
    };
    // Beside the home folder and not in it, so nothing but a followed link leads there.
    const std::string victim = std::filesystem::path(home_).parent_path().string() + "/victim";
    for (const Row& row : rows) {
        // Each row starts from a good hive, because the previous one may have replaced or removed
        // it.
        WriteHive("machine.reg", kMachineSample);
        const std::string planted = Hive("machine.reg") + row.suffix;
        // Frees the name for the link, since link and symlink fail on one that exists. With an
        // empty suffix this removes the hive just written, and the link then leads to a victim
        // with the same text. For the lock's name it removes the file left by earlier writes.
        std::filesystem::remove(planted);
        if (row.victimExists) std::ofstream(victim, std::ios::binary) << kMachineSample;
        if (row.hardLink) {
            ASSERT_EQ(::link(victim.c_str(), planted.c_str()), 0) << row.name;
        } else {
            ASSERT_EQ(::symlink(victim.c_str(), planted.c_str()), 0) << row.name;
        }
        detail::ReloadRegistryForTesting();

        const BYTE one[] = {1, 0, 0, 0};
        EXPECT_EQ(RegSetValueExA(HKEY_LOCAL_MACHINE, "x", 0, REG_DWORD, one, 4), row.expected)
            << row.name;
        if (row.victimExists) {
            // The added value must not appear in the victim, which still holds the plain sample.
            EXPECT_EQ(ReadFile(victim), kMachineSample) << row.name;
        } else {
            // Opening the lock through the dangling link with O_CREAT would have made this file.
            EXPECT_FALSE(std::filesystem::exists(victim)) << row.name;
        }
        // symlink_status does not follow links, so a link still standing at the hive's name fails
        // here even if it leads to a regular file.
        EXPECT_TRUE(
            std::filesystem::is_regular_file(std::filesystem::symlink_status(Hive("machine.reg"))))
            << row.name;
        if (row.expected == ERROR_SUCCESS) {
            // Reads the value back from the file, to show that the write went into the new hive
            // and was not merely kept in memory.
            detail::ReloadRegistryForTesting();
            DWORD type = 0;
            std::string data;
            EXPECT_EQ(Query(HKEY_LOCAL_MACHINE, "x", &type, &data), ERROR_SUCCESS) << row.name;
            EXPECT_EQ(data, std::string("\x01\0\0\0", 4)) << row.name;
        }
        // After a successful write the temporary name is already gone through the rename. Removing
        // a missing file is no error.
        std::filesystem::remove(planted);
        std::filesystem::remove(victim);
    }
}

TEST_F(RegistryTest, ReadersSeeOtherProcessesWritesAndDeletedKeys) {
    Key key(HKEY_CURRENT_USER, "SOFTWARE\\Shared");
    ASSERT_EQ(key.status(), ERROR_SUCCESS);
    DWORD size = 0;
    // Shows that the value is absent and leaves this process with a cached tree, which the child's
    // write then makes stale.
    EXPECT_EQ(RegQueryValueExA(key.get(), "FromChild", nullptr, nullptr, nullptr, &size),
              ERROR_FILE_NOT_FOUND);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        HKEY mine = nullptr;
        const BYTE seven[] = {7, 0, 0, 0};
        const bool ok = RegOpenKeyExA(HKEY_CURRENT_USER, "SOFTWARE\\Shared", 0, KEY_ALL_ACCESS,
                                      &mine) == ERROR_SUCCESS &&
                        RegSetValueExA(mine, "FromChild", 0, REG_DWORD, seven, 4) == ERROR_SUCCESS;
        // _exit and not exit or return: the child must not go on running the test program or its
        // cleanup, which belong to the parent. The exit status is its only report.
        _exit(ok ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_EQ(status, 0);
    std::string data;
    DWORD type = 0;
    // Without a reload the same handle finds the value, as the replaced file no longer matches the
    // one last read.
    EXPECT_EQ(Query(key.get(), "FromChild", &type, &data), ERROR_SUCCESS);
    EXPECT_EQ(data, std::string("\x07\0\0\0", 4));

    // Another process removes the key: the handle reports it.
    std::ofstream(Hive("user.reg") + ".new") << "Windows Registry Editor Version 5.00\n";
    // The rename puts the new file in place in one step, so a reader never meets a half-written
    // one.
    std::filesystem::rename(Hive("user.reg") + ".new", Hive("user.reg"));
    // The handle is still open but its key is gone, which is a different answer from a handle that
    // was closed or never valid.
    EXPECT_EQ(Query(key.get(), "FromChild", &type, &data), ERROR_KEY_DELETED);
    const BYTE one[] = {1, 0, 0, 0};
    // A write through such a handle must not bring the key back.
    EXPECT_EQ(RegSetValueExA(key.get(), "x", 0, REG_DWORD, one, 4), ERROR_KEY_DELETED);
}

// Three processes and two threads add 15 values each to one key, 75 in all. Every write replaces
// the whole file, so a writer that started from an old tree would wipe out another's values;
// re-reading under the lock prevents that, and a missing name at the end would reveal it.
TEST_F(RegistryTest, ConcurrentWritersLoseNothing) {
    constexpr int kProcesses = 3;
    constexpr int kValuesEach = 15;
    {
        // The key has to exist before the children open it. The scope closes this handle before
        // the forks.
        Key key(HKEY_CURRENT_USER, "SOFTWARE\\Race");
        ASSERT_EQ(key.status(), ERROR_SUCCESS);
    }
    std::vector<pid_t> children;
    for (int p = 0; p < kProcesses; ++p) {
        // The children are forked before any thread starts. A fork copies only the calling thread,
        // so a mutex held by another thread at that moment would stay locked in the child for
        // good.
        const pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            HKEY key = nullptr;
            bool ok = RegOpenKeyExA(HKEY_CURRENT_USER, "SOFTWARE\\Race", 0, KEY_ALL_ACCESS, &key) ==
                      ERROR_SUCCESS;
            for (int i = 0; ok && i < kValuesEach; ++i) {
                const std::string name = "p" + std::to_string(p) + "v" + std::to_string(i);
                // Each writer has its own range: process 2 ends at 214 and thread 0 starts at
                // 1000. A value stored under the wrong name is therefore noticed.
                const DWORD value = static_cast<DWORD>(p * 100 + i);
                ok = RegSetValueExA(key, name.c_str(), 0, REG_DWORD,
                                    reinterpret_cast<const BYTE*>(&value), 4) == ERROR_SUCCESS;
            }
            // A failed expectation in a child would not reach the parent's results, so the outcome
            // travels as the exit status.
            _exit(ok ? 0 : 1);
        }
        children.push_back(child);
    }
    // Threads of this process write at the same time.
    std::vector<std::thread> threads;
    for (int t = 0; t < 2; ++t) {
        // `t` is captured by value, since the loop changes it while the thread runs.
        threads.emplace_back([t] {
            for (int i = 0; i < kValuesEach; ++i) {
                // Opened anew for each value, so that opening and closing handles is part of the
                // race too.
                Key key(HKEY_CURRENT_USER, "SOFTWARE\\Race");
                const std::string name = "t" + std::to_string(t) + "v" + std::to_string(i);
                const DWORD value = static_cast<DWORD>(1000 + t * 100 + i);
                EXPECT_EQ(RegSetValueExA(key.get(), name.c_str(), 0, REG_DWORD,
                                         reinterpret_cast<const BYTE*>(&value), 4),
                          ERROR_SUCCESS);
            }
        });
    }
    // All writers must be done before the count below: the threads are joined here and the
    // children waited for next.
    for (std::thread& thread : threads) thread.join();
    for (pid_t child : children) {
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        EXPECT_EQ(status, 0);
    }
    detail::ReloadRegistryForTesting();
    HKEY key = nullptr;
    ASSERT_EQ(RegOpenKeyExA(HKEY_CURRENT_USER, "SOFTWARE\\Race", 0, KEY_READ, &key), ERROR_SUCCESS);
    // Captures `key` by reference and reads through the one handle opened above. `size` is set
    // anew on each call because the query overwrites it.
    auto expect = [&](const std::string& name, DWORD expected) {
        DWORD value = 0;
        DWORD size = sizeof value;
        EXPECT_EQ(RegQueryValueExA(key, name.c_str(), nullptr, nullptr,
                                   reinterpret_cast<BYTE*>(&value), &size),
                  ERROR_SUCCESS)
            << name;
        EXPECT_EQ(value, expected) << name;
    };
    for (int i = 0; i < kValuesEach; ++i) {
        for (int p = 0; p < kProcesses; ++p) {
            expect("p" + std::to_string(p) + "v" + std::to_string(i),
                   static_cast<DWORD>(p * 100 + i));
        }
        for (int t = 0; t < 2; ++t) {
            expect("t" + std::to_string(t) + "v" + std::to_string(i),
                   static_cast<DWORD>(1000 + t * 100 + i));
        }
    }
    RegCloseKey(key);
}

}  // namespace

namespace {

// Each refused row fails at a different point of ReadRegistryText or for a different type, and the
// accepted ones show where the text ends.
TEST_F(RegistryTest, ReadRegistryTextTakesOnlyNonEmptyStrings) {
    struct Row {
        const char* name;
        DWORD type;
        std::string data;
        bool read;
        const char* text;
    };
    // "zero bytes" is turned away by its size. "empty" has size 1, so it passes that test and
    // fails on its first character. The text without a terminator ends properly because the
    // reader's buffer has one zero byte more than the value. An expandable string is refused for
    // its type, although it is text.
    const Row rows[] = {
        {"text", REG_SZ, std::string("a/b\0", 4), true, "a/b"},
        {"without terminator", REG_SZ, "abc", true, "abc"},
        {"up to the first NUL", REG_SZ, std::string("ab\0cd\0", 6), true, "ab"},
        {"empty", REG_SZ, std::string("\0", 1), false, ""},
        {"zero bytes", REG_SZ, "", false, ""},
        {"expandable", REG_EXPAND_SZ, std::string("%X%\0", 4), false, ""},
        {"number", REG_DWORD, std::string("\x01\0\0\0", 4), false, ""},
    };
    Key key(HKEY_CURRENT_USER, "SOFTWARE\\Texts");
    ASSERT_EQ(key.status(), static_cast<LSTATUS>(ERROR_SUCCESS));
    // The row's name also serves as the value's name, so the rows do not overwrite each other.
    for (const Row& row : rows) {
        ASSERT_EQ(RegSetValueExA(key.get(), row.name, 0, row.type,
                                 reinterpret_cast<const BYTE*>(row.data.data()),
                                 static_cast<DWORD>(row.data.size())),
                  static_cast<LSTATUS>(ERROR_SUCCESS))
            << row.name;
        // A filled string shows that a refused value leaves the caller's text alone, so a default
        // set beforehand survives.
        std::string text = "untouched";
        EXPECT_EQ(detail::ReadRegistryText(key.get(), row.name, &text), row.read) << row.name;
        EXPECT_EQ(text, row.read ? row.text : "untouched") << row.name;
    }
    std::string text;
    EXPECT_FALSE(detail::ReadRegistryText(key.get(), "missing", &text));
}

// Follows one handle through a move to show that it is closed exactly once. It needs none of the
// fixture's helpers and sets up a home of its own.
TEST(RegistryKeyOwner, ClosesWhatItHoldsAndMovesOwnership) {
    detail::TemporaryHome home;
    HKEY raw = nullptr;
    {
        detail::CRegistryKey key;
        ASSERT_EQ(RegCreateKeyExA(HKEY_CURRENT_USER, "SOFTWARE\\Owned", 0, nullptr, 0,
                                  KEY_ALL_ACCESS, nullptr, key.Put(), nullptr),
                  static_cast<LSTATUS>(ERROR_SUCCESS));
        // A plain copy of the handle that owns nothing, kept so that it can be tried after both
        // owners are gone.
        raw = key.Get();
        detail::CRegistryKey moved(std::move(key));
        // The source must be empty after the move. Otherwise both destructors would close the same
        // handle at the end of the scope.
        EXPECT_EQ(key.Get(), nullptr);
        EXPECT_EQ(moved.Get(), raw);
    }
    // The handle is invalid now, so the owner did close it. An owner that forgot to would let this
    // call succeed.
    EXPECT_EQ(RegCloseKey(raw), static_cast<LSTATUS>(ERROR_INVALID_HANDLE)) << "closed once";
}

}  // namespace
