// The INI parser as the module reaches it: CMemParser, CIniStrings and
// SharedPointer, bound to the support library through the module's
// delay-load helper.
#include "components/support/IniParser.h"

#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include "module/host/MemParser.h"
#include "platform/testing/TemporaryHome.h"

namespace {

using Entries = std::vector<std::pair<std::string, std::string>>;

// Copies the names and values into strings, so that comparisons go by text instead of by pointer.
Entries AllEntries(const CIniStrings& strings) {
    Entries entries;
    for (const IniEntry entry : strings) entries.emplace_back(entry.name, entry.value);
    return entries;
}

class IniParserTest : public ::testing::Test {
  protected:
    // Writes `text` as the file and loads it into parser_.
    void Load(const std::string& text) {
        // Each call overwrites the same file, and loading replaces what parser_ held, so one test
        // can call this repeatedly.
        const std::string path = home_.Path() + "/apps.ini";
        // Binary mode keeps the CR LF and byte-order-mark rows as written. The temporary stream is
        // closed at the end of this statement, before the parser opens the file.
        std::ofstream(path, std::ios::binary) << text;
        // A failed ASSERT leaves only this helper; the test that called it goes on.
        ASSERT_EQ(parser_.LoadFile(path.c_str(), nullptr), 1);
    }

    detail::TemporaryHome home_;
    CMemParser parser_{kIniIgnoreCase};
};

TEST_F(IniParserTest, LinesFollowTheFileRules) {
    struct Row {
        const char* name;
        const char* file;
        const char* section;  // NULL: the top level
        const char* entry;
        const char* expected;  // NULL: not found
    };
    // A hex escape swallows all hex digits after it, so in the cp1252 rows something else, such as
    // t, a blank or a bracket, has to follow each one. 0xC9 and 0xE9 are one letter in both cases,
    // as are 0xC0 and 0xE0, and 0x8A and 0x9A; folding ASCII alone would fail these rows.
    const Row rows[] = {
        {"plain entry", "[S]\nk=v\n", "S", "k", "v"},
        {"blanks trimmed", "[  S  ]\n  key   =   some value   \n", "S", "key", "some value"},
        {"tabs trimmed", "[S]\n\tk\t=\tv\t\n", "S", "k", "v"},
        {"crlf line ends", "[S]\r\nk=v\r\n", "S", "k", "v"},
        {"no final newline", "[S]\nk=v", "S", "k", "v"},
        {"byte-order mark", "\xEF\xBB\xBF[S]\nk=v\n", "S", "k", "v"},
        {"section name ignores case", "[Sec]\nk=v\n", "sEC", "k", "v"},
        {"entry name ignores case", "[S]\nConfigKey=v\n", "S", "CONFIGKEY", "v"},
        {"cp1252 letters ignore case", "[S]\n\xC9t\xE9=v\n", "S", "\xE9t\xC9", "v"},
        {"cp1252 section ignores case", "[\xC9t\xE9 \x8A]\nk=v\n", "\xE9t\xC9 \x9A", "k", "v"},
        {"cp1252 duplicate sections merged", "[\xC0]\na=1\n[\xE0]\nb=2\n", "\xC0", "b", "2"},
        {"top level before the first header", "g=*Web Site\n[S]\nk=v\n", nullptr, "g", "*Web Site"},
        {"top level is not a section", "g=1\n[S]\nk=v\n", nullptr, "k", nullptr},
        {"empty header continues the top level", "[S]\nk=v\n[]\ng=1\n", nullptr, "g", "1"},
        {"semicolon comment", "[S]\n;k=v\n", "S", ";k", nullptr},
        {"indented comment", "[S]\n   ; k=v\n", "S", "k", nullptr},
        {"hash is text", "[S]\n#k=v\n", "S", "#k", "v"},
        {"semicolon inside a value", "[S]\nk=a;b\n", "S", "k", "a;b"},
        {"first equals splits", "[S]\nk=a=b\n", "S", "k", "a=b"},
        {"empty value", "[S]\nk=\n", "S", "k", ""},
        {"double quotes removed", "[S]\nk=\"  in quotes  \"\n", "S", "k", "  in quotes  "},
        {"single quotes removed", "[S]\nk='x'\n", "S", "k", "x"},
        {"lone quote kept", "[S]\nk=\"open\n", "S", "k", "\"open"},
        {"mixed quotes kept", "[S]\nk=\"x'\n", "S", "k", "\"x'"},
        {"last bracket closes", "[With]Trailing]\nk=v\n", "With]Trailing", "k", "v"},
        {"text after the header ignored", "[S] ; note\nk=v\n", "S", "k", "v"},
        {"unclosed header is an entry", "[S]\n[a=b\n", "S", "[a", "b"},
        {"line without equals skipped", "[S]\njust text\nk=v\n", "S", "just text", nullptr},
        {"empty name skipped", "[S]\n=v\n", "S", "", nullptr},
        {"first of duplicate entries", "[S]\nk=1\nk=2\n", "S", "k", "1"},
        {"duplicate section merged", "[S]\na=1\n[T]\nx=0\n[s]\nb=2\n", "S", "b", "2"},
    };
    for (const Row& row : rows) {
        Load(row.file);
        auto section = parser_.Root(row.section);
        // Holds for the rows that expect nothing too: the section has to exist, so that a NULL
        // value comes from the entry lookup and not from a missing section.
        ASSERT_TRUE(section) << row.name;
        const char* value = section->Lookup(row.entry);
        if (row.expected == nullptr) {
            // The value is printed only when the expectation fails, which is when it is not NULL.
            EXPECT_EQ(value, nullptr) << row.name << ": found " << value;
        } else {
            ASSERT_NE(value, nullptr) << row.name;
            EXPECT_STREQ(value, row.expected) << row.name;
        }
    }
}

TEST_F(IniParserTest, IterationVisitsEveryEntryOnceInFileOrder) {
    // [GROUP] differs from [Group] only in case, so its entry joins the first block although
    // [Other] stands between them.
    Load(
        "top=*Other Apps\n"
        "[Group]\n"
        "a=K1\n"
        "a=K2\n"
        "; skipped\n"
        "[Other]\n"
        "x=0\n"
        "[GROUP]\n"
        "b=K3\n");
    const auto group = parser_.Root("group");
    ASSERT_TRUE(group);
    // Both entries named "a" are kept and visited, where a lookup by name would reach only K1.
    EXPECT_EQ(AllEntries(*group), (Entries{{"a", "K1"}, {"a", "K2"}, {"b", "K3"}}));
    EXPECT_EQ(group->GetCount(), 3u);
    // Index 3 is one past the last of three entries and gives an entry with a null name.
    EXPECT_EQ(group->GetEntry(3).name, nullptr);
    const auto top = parser_.Root(nullptr);
    ASSERT_TRUE(top);
    EXPECT_EQ(AllEntries(*top), (Entries{{"top", "*Other Apps"}}));
}

TEST_F(IniParserTest, MissingSectionsAndFilesGiveEmptyHandles) {
    // A header alone creates the section, with no entry needed, and leaves the top level present
    // but empty.
    Load("[S]\n");
    EXPECT_FALSE(parser_.Root("T"));
    const auto empty = parser_.Root("S");
    ASSERT_TRUE(empty) << "a header without entries is a section";
    EXPECT_EQ(empty->GetCount(), 0u);
    const auto top = parser_.Root(nullptr);
    ASSERT_TRUE(top) << "a read file has a top level";
    EXPECT_EQ(top->GetCount(), 0u);

    // The file loaded above is still in the parser here, so the checks that follow show that a
    // failed load drops it.
    EXPECT_EQ(parser_.LoadFile((home_.Path() + "/absent.ini").c_str(), nullptr), 0);
    EXPECT_FALSE(parser_.Root(nullptr));
    EXPECT_FALSE(parser_.Root("S")) << "a failed load forgets the previous file";
    EXPECT_EQ(parser_.LoadFile(home_.Path().c_str(), nullptr), 0) << "a folder is not a file";
    EXPECT_FALSE(parser_.Root(nullptr));
}

// Without the ignore-case flag both comparisons are exact: the section's, made through the
// parser's index, and the entry's, made in the copied block.
TEST_F(IniParserTest, ExactCaseParserMatchesNamesExactly) {
    const std::string path = home_.Path() + "/exact.ini";
    std::ofstream(path) << "[Sec]\nKey=v\n";
    CMemParser exact(0);
    ASSERT_EQ(exact.LoadFile(path.c_str(), nullptr), 1);
    EXPECT_FALSE(exact.Root("sec"));
    const auto section = exact.Root("Sec");
    ASSERT_TRUE(section);
    EXPECT_EQ(section->Lookup("key"), nullptr);
    EXPECT_STREQ(section->Lookup("Key"), "v");
}

// At namespace scope because the callback is a plain function pointer: a lambda converts to one
// only when it captures nothing, so it cannot reach a local list.
std::vector<std::pair<int, std::string>> skippedLines;

TEST_F(IniParserTest, CallbackHearsOfSkippedLines) {
    const std::string path = home_.Path() + "/skips.ini";
    std::ofstream(path) << "[S]\nno equals here\n; comment\n\n=empty name\nk=v\n";
    // The list outlives a single run of the test, so it is emptied before use.
    skippedLines.clear();
    ASSERT_EQ(
        parser_.LoadFile(path.c_str(),
                         [](int line, const char* text) { skippedLines.emplace_back(line, text); }),
        1);
    EXPECT_EQ(skippedLines, (std::vector<std::pair<int, std::string>>{{2, "no equals here"},
                                                                      {5, "=empty name"}}));
}

TEST_F(IniParserTest, SectionCopiesOutliveTheParserAndShareOneSection) {
    SharedPointer<CIniStrings> kept;
    {
        // The parser lives only in this inner scope, so the lookup at the end of the test runs on
        // a section whose parser is gone.
        CMemParser parser(kIniIgnoreCase);
        const std::string path = home_.Path() + "/short.ini";
        std::ofstream(path) << "[S]\nk=v\n";
        ASSERT_EQ(parser.LoadFile(path.c_str(), nullptr), 1);
        auto section = parser.Root("S");
        kept = section;
        // Copying the handle shares the one section object and does not duplicate it.
        EXPECT_EQ(kept.Get(), section.Get());
    }
    ASSERT_TRUE(kept);
    // "K" finds the entry k because the block carries the parser's flags with it, so case is still
    // ignored.
    EXPECT_STREQ(kept->Lookup("K"), "v");
}

}  // namespace
