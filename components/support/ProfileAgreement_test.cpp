// The application template file is read twice: its section names through
// GetPrivateProfileSectionNamesA, its entries through the support library's
// parser. These tests hold the two readers to one answer for one file name
// and one file (one reading, detail::ReadProfileFile; one line rule,
// detail::CProfileLines; one header rule, detail::ProfileSectionName).
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "module/host/MemParser.h"
#include "platform/Profile.h"
#include "platform/testing/HostileFiles.h"
#include "platform/testing/TemporaryHome.h"
#include "platform/text/ProfileFile.h"

namespace {

// A bare name is the file in the home folder for both readers, though the
// current folder holds a file of that name too.
TEST(ProfileAgreement, BareNameIsTheSameFileForBothReaders) {
    detail::TemporaryHome home;
    detail::TemporaryCurrentFolder current;
    std::ofstream(home.Path() + "/apps.ini", std::ios::binary) << "[InHome]\nk=home\n";
    std::ofstream(current.Path() + "/apps.ini", std::ios::binary) << "[InCurrent]\nk=current\n";

    // The smallest buffer that holds the list: "InHome", its NUL, the final
    // NUL, and the byte the platform wants free.
    char buffer[10];
    std::memset(buffer, 'X', sizeof buffer);
    EXPECT_EQ(GetPrivateProfileSectionNamesA(buffer, sizeof buffer, "apps.ini"), 7u);
    EXPECT_EQ(std::string(buffer, sizeof buffer), std::string("InHome\0\0XX", 10));

    CMemParser parser(kIniIgnoreCase);
    ASSERT_EQ(parser.LoadFile("apps.ini", nullptr), 1);
    const auto section = parser.Root("InHome");
    ASSERT_TRUE(section);
    EXPECT_STREQ(section->Lookup("k"), "home");
    EXPECT_FALSE(parser.Root("InCurrent"));
}

TEST(ProfileAgreement, NullNameReadsNothing) {
    detail::TemporaryHome home;
    CMemParser parser(kIniIgnoreCase);
    EXPECT_EQ(parser.LoadFile(nullptr, nullptr), 0);
    EXPECT_FALSE(parser.Root(nullptr));
    EXPECT_EQ(parser.LoadFile("", nullptr), 0);
    EXPECT_FALSE(parser.Root(nullptr));
}

// Whatever sits at the file's name, both readers return at once and read
// nothing of it (a FIFO once stalled them, a link to /dev/zero read until
// memory ran out), or both read the file a link leads to.
TEST(ProfileAgreement, BothReadersRefuseWhatIsNoRegularFile) {
    using namespace std::string_literals;
    detail::TemporaryHome home;
    const std::string path = home.Path() + "/apps.ini";
    for (const detail::HostileFileRow& row : detail::kHostileFiles) {
        const DWORD expected =
            detail::AnswerFor<DWORD>(row.kind, ERROR_CANTREAD, ERROR_FILE_TOO_LARGE, ERROR_SUCCESS);
        detail::PlantHostileFile(row.kind, path, detail::kLargestProfileFile, "[Linked]\nk=v\n");

        char buffer[10];
        std::memset(buffer, 'X', sizeof buffer);
        SetLastError(ERROR_SUCCESS);
        const DWORD listed = GetPrivateProfileSectionNamesA(buffer, sizeof buffer, "apps.ini");
        const DWORD error = GetLastError();
        CMemParser parser(kIniIgnoreCase);
        const int loaded = parser.LoadFile("apps.ini", nullptr);
        if (expected == ERROR_SUCCESS) {
            EXPECT_EQ(listed, 7u) << row.name;
            EXPECT_EQ(std::string(buffer, sizeof buffer), "Linked\0\0XX"s) << row.name;
            EXPECT_EQ(loaded, 1) << row.name;
            const auto section = parser.Root("Linked");
            ASSERT_TRUE(section) << row.name;
            EXPECT_STREQ(section->Lookup("k"), "v") << row.name;
        } else {
            EXPECT_EQ(listed, 0u) << row.name;
            EXPECT_EQ(error, expected) << row.name;
            EXPECT_EQ(buffer[0], '\0') << row.name;
            EXPECT_EQ(loaded, 0) << row.name;
            EXPECT_FALSE(parser.Root(nullptr)) << row.name;
        }
        detail::RemoveHostileFile(path);
    }
}

// One file through both readers: the section list names the row's sections
// in order, the parser has each of them, and it files the one entry "k=v"
// under the row's section (or the top level). Most rows are one header line,
// then "k=v" on the next; the others are whole files, most of them about
// where lines end: at LF, at a lone CR, or at CR LF.
TEST(ProfileAgreement, BothReadersNameTheSameSections) {
    using namespace std::string_literals;
    struct Row {
        const char* name;
        std::string file;
        std::vector<std::string> sections;  // listed, in file order
        std::string entrySection;           // "": the top level
    };
    auto header = [](const char* name, const std::string& line, const std::string& section) {
        return Row{name, line + "\nk=v\n",
                   section.empty() ? std::vector<std::string>{} : std::vector{section}, section};
    };
    const Row rows[] = {
        header("plain", "[Plain]", "Plain"),
        header("space before", " [Indented]", "Indented"),
        header("tab before", "\t[Indented]", "Indented"),
        header("CR before", "\r[Indented]", "Indented"),
        header("vertical tab before", "\v[Indented]", "Indented"),
        header("form feed before", "\f[Indented]", "Indented"),
        header("0x1A before", "\x1A[Indented]", "Indented"),
        header("spaces inside", "[  Spaced  ]", "Spaced"),
        header("tabs inside, inner one kept", "[\tTab\tName\t]", "Tab\tName"),
        header("CR around the name ends lines", "[\rName\r]", ""),
        header("CR inside a name ends the line", "[Na\rme]", ""),
        header("vertical tab and form feed inside", "[\v name \f]", "name"),
        header("0x1A inside", "[\x1Aname\x1A]", "name"),
        header("blanks after", "[After] \t\v\f\x1A", "After"),
        header("two closing brackets", "[With]Trailing]", "With]Trailing"),
        header("text after the last bracket", "[Noted] ; note", "Noted"),
        header("NUL inside the name", "[a\0b]"s, "a"),
        header("NUL after a bracket", "[b]\0[c]"s, "b]"),
        header("NUL first", "[\0x]"s, ""),
        header("no closing bracket", "[NoClose", ""),
        header("no closing bracket, with equals", "[a=b", ""),
        header("text before the bracket", "x[a]", ""),
        header("empty name", "[]", ""),
        header("blank name", "[ \v\x1A ]", ""),
        header("comment", "; [Commented]", ""),
        {"CR-only file", "[First]\rk=v\r[Second]\rx=1\r", {"First", "Second"}, "First"},
        {"CRLF file", "[First]\r\nk=v\r\n[Second]\r\nx=1\r\n", {"First", "Second"}, "First"},
        {"LF CR file", "[First]\n\rk=v\n\r[Second]\n\r", {"First", "Second"}, "First"},
        {"CR CR LF", "[First]\r\r\nk=v\r\r\n", {"First"}, "First"},
        {"two headers on one CR line", "[A]\r[B]\nk=v\n", {"A", "B"}, "B"},
        {"a CR ends an entry", "[S]\nk=v\r[T]\nx=1\n", {"S", "T"}, "S"},
        {"byte-order mark, then CR only", "\xEF\xBB\xBF[First]\rk=v", {"First"}, "First"},
    };
    detail::TemporaryHome home;
    const std::string path = home.Path() + "/apps.ini";
    for (const Row& row : rows) {
        std::ofstream(path, std::ios::binary | std::ios::trunc) << row.file;

        // The smallest buffer that holds the list, as in the platform's own
        // use: the names with their NULs, the final NUL and one free byte.
        std::string listed;
        for (const std::string& section : row.sections) listed += section + '\0';
        std::string buffer(listed.size() + 3, 'X');
        EXPECT_EQ(GetPrivateProfileSectionNamesA(buffer.data(), static_cast<DWORD>(buffer.size()),
                                                 path.c_str()),
                  listed.size())
            << row.name;
        EXPECT_EQ(buffer, listed + "\0XX"s) << row.name;

        CMemParser parser(0);  // names match exactly
        ASSERT_EQ(parser.LoadFile(path.c_str(), nullptr), 1) << row.name;
        for (const std::string& section : row.sections) {
            EXPECT_TRUE(parser.Root(section.c_str())) << row.name << ": no section " << section;
        }
        const auto top = parser.Root(nullptr);
        ASSERT_TRUE(top) << row.name;
        if (row.entrySection.empty()) {
            EXPECT_STREQ(top->Lookup("k"), "v") << row.name;
            continue;
        }
        EXPECT_EQ(top->Lookup("k"), nullptr) << row.name;
        const auto section = parser.Root(row.entrySection.c_str());
        if (!section) {
            ADD_FAILURE() << row.name << ": the parser has no section " << row.entrySection;
            continue;
        }
        EXPECT_STREQ(section->Lookup("k"), "v") << row.name;
    }
}

}  // namespace
