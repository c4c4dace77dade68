/*
 * Checks how GetPrivateProfileSectionNamesA lists the section names of an INI file: each name ends
 * in a NUL, and one more NUL closes the list. Tests on the fixture write their own INI files, call
 * the function with a chosen buffer size and compare the result, the bytes and, for unreadable
 * files, the last error. A complete list returns its length without the closing NUL; a cut one
 * returns the size less two. The tests outside the fixture check which folder a file name leads
 * to.
 */
#include "platform/Profile.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <tuple>
#include <vector>

#include "platform/testing/TemporaryHome.h"

namespace {

// Gives each test its own scratch folder: the test library builds a new fixture object for every
// test, so the file numbers start at 0 again too.
class ProfileTest : public ::testing::Test {
  protected:
    // Binary mode lets \n and \r\n reach the file exactly as the test spells them. The stream is a
    // temporary that closes at the end of its statement, so the file is complete before its path
    // is returned.
    std::string Write(const std::string& content) {
        const std::string path = folder_ + "/file" + std::to_string(files_++) + ".ini";
        std::ofstream(path, std::ios::binary) << content;
        return path;
    }

    // Must stay above folder_, which is initialized from it; members are built in the order of
    // declaration.
    detail::TemporaryFolder scratch_;
    const std::string folder_ = scratch_.Path();

  private:
    int files_ = 0;
};

// The names of a complete list, which ends with an empty name.
std::vector<std::string> Names(const char* buffer) {
    std::vector<std::string> names;
    // Each step passes one name and its NUL. For First and Second, p stands at 0, 6 and 13, where
    // the empty name ends the loop. Without that closing NUL the loop would read on past the list.
    for (const char* p = buffer; *p != '\0'; p += names.back().size() + 1) names.emplace_back(p);
    return names;
}

// `count` names of 26 characters: "Section_00_abcdefghijklmno".
std::string ManySections(int count) {
    std::string content;
    for (int i = 0; i < count; ++i) {
        char name[32];
        // Two digits keep the length at 26 only while i is below 100. With its NUL, each name
        // takes 27 bytes of the list.
        std::snprintf(name, sizeof name, "Section_%02d_abcdefghijklmno", i);
        content.append("[").append(name).append("]\r\nkey=value\r\n");
    }
    return content;
}

// Blanks and tabs at the ends of a name go, while a tab inside stays, and a name runs on past an
// inner bracket. A header that is empty or lacks its closing bracket is left out. Names differing
// only in case are both listed, in file order.
TEST_F(ProfileTest, HowHeadersAreRead) {
    const std::string path = Write(
        "orphan=before any header\n"
        "[  Spaced  ]\n"
        " [Indented]\n"
        "[Tab\tName\t]\n"
        "[With]Trailing]\n"
        "[a=b]\n"
        "[Semi;colon]\n"
        "[NoClose\n"
        "[]\n"
        "[Dup]\n"
        "[dup]\n"
        "; [Commented]\n"
        "#h=2\n"
        "[Last]");
    char buffer[512];
    const DWORD result = GetPrivateProfileSectionNamesA(buffer, sizeof buffer, path.c_str());
    const std::vector<std::string> expected = {"Spaced",        "Indented", "Tab\tName",
                                               "With]Trailing", "a=b",      "Semi;colon",
                                               "Dup",           "dup",      "Last"};
    EXPECT_EQ(Names(buffer), expected);
    // The result counts each name with its NUL but not the closing one: 67 here, so buffer[67]
    // must hold the closing NUL.
    size_t total = 0;
    for (const std::string& name : expected) total += name.size() + 1;
    EXPECT_EQ(result, total);
    EXPECT_EQ(buffer[total], '\0');
}

TEST_F(ProfileTest, CrLfAndByteOrderMark) {
    // The byte order mark must not hide the first header, and no \r may end up in a name: 6 bytes
    // for First and 7 for Second make 13.
    const std::string path = Write("\xEF\xBB\xBF[First]\r\nx=1\r\n[Second]\r\n");
    char buffer[64];
    EXPECT_EQ(GetPrivateProfileSectionNamesA(buffer, sizeof buffer, path.c_str()), 13u);
    EXPECT_EQ(Names(buffer), (std::vector<std::string>{"First", "Second"}));
}

TEST_F(ProfileTest, TruncationProbe) {
    const std::string path = Write(ManySections(60));
    struct Row {
        DWORD size;
        DWORD result;
        int completeNames;
    };
    // Sixty names take 60 * 27 = 1620 bytes, so the sizes from 2048 up hold them all. A size of
    // 256 leaves 254 bytes for names, and 254 / 27 gives 9 whole ones.
    const Row rows[] = {{256, 254, 9},    {512, 510, 18},   {1024, 1022, 37},
                        {2048, 1620, 60}, {4096, 1620, 60}, {3, 1, 0}};
    for (const Row& row : rows) {
        // One byte longer than the size passed, so that a write beyond it shows.
        std::vector<char> buffer(row.size + 1, 'X');
        EXPECT_EQ(GetPrivateProfileSectionNamesA(buffer.data(), row.size, path.c_str()), row.result)
            << row.size;
        EXPECT_EQ(buffer[row.result], '\0') << row.size;
        if (row.result == row.size - 2) {
            // A cut list ends with two NULs.
            EXPECT_EQ(buffer[row.result + 1], '\0') << row.size;
        } else {
            // A complete list: the last name's NUL, then the final one.
            EXPECT_EQ(buffer[row.result - 1], '\0') << row.size;
        }
        EXPECT_EQ(buffer[row.size], 'X') << row.size << ": wrote past the buffer";
        // The complete names come first, unchanged.
        std::string name = "Section_00_abcdefghijklmno";
        for (int i = 0; i < row.completeNames; ++i) {
            // The size may be one above name.size(): the NUL lands where the string already keeps
            // its own.
            std::snprintf(name.data(), name.size() + 1, "Section_%02d_abcdefghijklmno", i);
            EXPECT_EQ(std::string(buffer.data() + 27 * i), name) << row.size << " name " << i;
        }
    }
    std::vector<char> buffer(256);
    GetPrivateProfileSectionNamesA(buffer.data(), 256, path.c_str());
    // Nine names end at byte 243, and the 254 - 243 = 11 bytes left hold the start of the tenth.
    EXPECT_EQ(std::string(buffer.data() + 243), "Section_09_");
}

TEST_F(ProfileTest, TinyBuffers) {
    const std::string path = Write(ManySections(2));
    struct Row {
        DWORD size;
        std::string expected;
    };
    // The lengths are spelled out because a string made from a plain literal would stop at the
    // first NUL.
    const Row rows[] = {
        {1, std::string(1, '\0')}, {2, std::string(2, '\0')}, {3, std::string("S\0\0", 3)}};
    for (const Row& row : rows) {
        std::string buffer(row.size + 1, 'X');
        // DWORD is unsigned, so 1 - 2 would wrap to a huge number; size 1 therefore has its own
        // expected result, 0.
        EXPECT_EQ(GetPrivateProfileSectionNamesA(buffer.data(), row.size, path.c_str()),
                  row.size >= 2 ? row.size - 2 : 0)
            << row.size;
        EXPECT_EQ(buffer, row.expected + "X") << row.size;
    }
    // Size 0 leaves no room even for a NUL, so the byte must stay as it was.
    char untouched = 'X';
    EXPECT_EQ(GetPrivateProfileSectionNamesA(&untouched, 0, path.c_str()), 0u);
    EXPECT_EQ(untouched, 'X');
}

// T is the byte count of all names with their NULs; a list is accepted only
// when T <= size - 3.
TEST_F(ProfileTest, ExactFitEdges) {
    struct Row {
        size_t total;
        DWORD result;
    };
    // For 256 bytes the limit is 253. T = 254 is already cut, although its result happens to equal
    // T, and larger totals return the same 254.
    const Row rows[] = {{253, 253}, {254, 254}, {255, 254}, {256, 254}};
    for (const Row& row : rows) {
        // One name of total - 1 characters.
        const std::string name(row.total - 1, 'n');
        const std::string path = Write("[" + name + "]\n");
        // Filled first: what the call does not write is seen as 'X'.
        char buffer[256];
        std::memset(buffer, 'X', sizeof buffer);
        EXPECT_EQ(GetPrivateProfileSectionNamesA(buffer, sizeof buffer, path.c_str()), row.result)
            << row.total;
        // The list's last NUL, whole or cut.
        EXPECT_EQ(buffer[row.result], '\0') << row.total;
        if (row.total == 253) {
            EXPECT_EQ(std::string(buffer), name);
        }
    }
}

TEST_F(ProfileTest, MissingFileAndEmptyFile) {
    char buffer[16] = "XXXXXXXXXXXXXXX";
    const std::string file = Write("[Real]\n");
    // Each way of being unreadable has its own error code, but all give result 0 and an empty
    // list.
    const struct {
        const char* name;
        std::string path;
        DWORD error;
    } unreadable[] = {
        {"missing file", folder_ + "/none.ini", ERROR_FILE_NOT_FOUND},
        {"a folder", folder_, ERROR_CANTREAD},
        {"below a file", file + "/x.ini", ERROR_PATH_NOT_FOUND},
    };
    for (const auto& row : unreadable) {
        std::memset(buffer, 'X', sizeof buffer);
        // Reset so that the error read afterwards comes from this call.
        SetLastError(ERROR_SUCCESS);
        EXPECT_EQ(GetPrivateProfileSectionNamesA(buffer, sizeof buffer, row.path.c_str()), 0u)
            << row.name;
        EXPECT_EQ(GetLastError(), row.error) << row.name;
        EXPECT_EQ(buffer[0], '\0') << row.name;
    }

    // A readable file without headers also yields 0 and an empty list.
    const std::string path = Write("no headers here\n");
    std::memset(buffer, 'X', sizeof buffer);
    EXPECT_EQ(GetPrivateProfileSectionNamesA(buffer, sizeof buffer, path.c_str()), 0u);
    EXPECT_EQ(buffer[0], '\0');
}

// A name without a folder is looked for in the home, never in the current
// folder; a relative name with a folder starts at the current folder.
TEST(ProfileFileNames, BareNamesAreInTheHome) {
    detail::TemporaryHome home;
    detail::TemporaryCurrentFolder current;
    std::filesystem::create_directory(current.Path() + "/sub");
    std::filesystem::create_directory(home.Path() + "/sub");
    // Each file's only section tells where the file lies, so the name listed shows which one was
    // opened.
    for (const auto& [folder, file, section] : {
             std::tuple{home.Path(), "apps.ini", "InHome"},
             {current.Path(), "apps.ini", "InCurrent"},
             {home.Path(), "sub/apps.ini", "SubInHome"},
             {current.Path(), "sub/apps.ini", "SubInCurrent"},
             {home.Path(), "sub\\apps.ini", "BackslashInHome"},
             {current.Path(), "sub\\apps.ini", "BackslashInCurrent"},
         }) {
        std::ofstream(folder + "/" + file, std::ios::binary) << "[" << section << "]\n";
    }
    // Needs a variable of its own, since its row stores just a pointer to the characters.
    const std::string absolute = home.Path() + "/apps.ini";
    struct Row {
        const char* fileName;
        std::string expected;  // the one section name listed
    };
    // A backslash counts as a folder part too: that name is expected in the current folder, not in
    // the home.
    const Row rows[] = {
        {"apps.ini", "InHome"},           {"./apps.ini", "InCurrent"},
        {"sub/apps.ini", "SubInCurrent"}, {"sub\\apps.ini", "BackslashInCurrent"},
        {absolute.c_str(), "InHome"},
    };
    for (const Row& row : rows) {
        char buffer[32];
        std::memset(buffer, 'X', sizeof buffer);
        EXPECT_EQ(GetPrivateProfileSectionNamesA(buffer, sizeof buffer, row.fileName),
                  row.expected.size() + 1)
            << row.fileName;
        EXPECT_EQ(Names(buffer), std::vector<std::string>{row.expected}) << row.fileName;
    }
}

TEST(ProfileFileNames, NullAndEmptyNamesNameNoFile) {
    detail::TemporaryHome home;
    // A decoy: if a missing name fell back to win.ini in the home, the result would not be 0.
    std::ofstream(home.Path() + "/win.ini") << "[NotRead]\n";
    // The cast gives both elements one type; a bare nullptr beside a literal would leave the
    // list's type undeducible.
    for (const char* fileName : {static_cast<const char*>(nullptr), ""}) {
        char buffer[16];
        std::memset(buffer, 'X', sizeof buffer);
        SetLastError(ERROR_SUCCESS);
        EXPECT_EQ(GetPrivateProfileSectionNamesA(buffer, sizeof buffer, fileName), 0u);
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
        EXPECT_EQ(buffer[0], '\0');
    }
}

}  // namespace
