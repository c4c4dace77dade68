/*
 * Checks how the section list reads template files and looks names up in them. One test writes
 * lists of chosen byte counts to pin down when the buffer doubles, one tells by address whose text
 * a lookup returned, and one covers a null path and a missing file, which leave different states
 * behind.
 */
#include "module/foundation/TemplateSectionList.h"

#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "platform/testing/TemporaryHome.h"

namespace {

class TemplateSectionListTest : public ::testing::Test {
  protected:
    // Writes a template file with these section names; returns its path.
    std::string WriteTemplate(const std::vector<std::string>& names) {
        const std::string path = folder_.Path() + "/template.ini";
        // Truncating lets each row replace the file of the row before; the stream closes on
        // return, before the caller reads the file.
        std::ofstream file(path, std::ios::trunc);
        for (const std::string& name : names) file << "[" << name << "]\nkey=value\n";
        return path;
    }

    // Distinct names whose list (each with its NUL) takes `bytes` bytes:
    // names of 9 characters, and one of 11 to 20 characters last.
    // REQUIRES: bytes >= 12.
    static std::vector<std::string> NamesTaking(size_t bytes) {
        std::vector<std::string> names;
        for (int i = 0; bytes > 0; ++i) {
            // Each name costs its length plus a NUL. Above 21 bytes, a 9-character name leaves at
            // least 12, so the last name can take the whole rest: 253 gives 24 names of 9
            // characters, then one of 12.
            const size_t length = bytes > 21 ? 9 : bytes - 1;
            std::string name = "S" + std::to_string(i) + "_";
            name.resize(length, 'x');
            bytes -= length + 1;
            names.push_back(name);
        }
        return names;
    }

    static std::vector<std::string> Listed(const CTemplateSectionList& list) {
        std::vector<std::string> names;
        // An empty name is the list's final NUL; a null pointer means nothing was read.
        for (const char* name = list.Names(); name != nullptr && *name != '\0';
             name += names.back().size() + 1) {
            names.push_back(name);
        }
        return names;
    }

    detail::TemporaryFolder folder_;
};

TEST_F(TemplateSectionListTest, GrowsFrom256ByDoublingUntilTheNamesFit) {
    struct Row {
        const char* name;
        size_t listBytes;  // the names with their NULs, without the final NUL
        size_t expectedBuffer;
    };
    // The platform's answer leaves out the final NUL, so 254 equals 256 - 2 and forces a second
    // read although 255 bytes would have fitted.
    const Row rows[] = {
        {"fits in 256", 253, 256},   {"size - 2 looks cut, read once more", 254, 512},
        {"beyond 256", 300, 512},    {"beyond 512", 700, 1024},
        {"beyond 1024", 1500, 2048},
    };
    for (const Row& row : rows) {
        const std::vector<std::string> names = NamesTaking(row.listBytes);
        CTemplateSectionList list;
        list.LoadTemplateSectionNames(WriteTemplate(names).c_str());
        EXPECT_EQ(list.BufferSize(), row.expectedBuffer) << row.name;
        EXPECT_EQ(Listed(list), names) << row.name;
    }
}

TEST_F(TemplateSectionListTest, LookupReturnsTheListsOwnSpelling) {
    CTemplateSectionList list;
    list.LoadTemplateSectionNames(WriteTemplate({"*Web Site", "MyBank", "Mail"}).c_str());
    struct Row {
        const char* name;
        const char* wanted;
        const char* expected;
        bool fromList;  // the list's own text rather than the given one
    };
    const Row rows[] = {
        {"other case", "MYBANK", "MyBank", true},
        {"same case", "Mail", "Mail", true},
        {"absent", "Payroll", "Payroll", false},
        {"prefix only", "My", "My", false},
    };
    for (const Row& row : rows) {
        const char* found = list.FindSectionName(row.wanted);
        EXPECT_STREQ(found, row.expected) << row.name;
        // Compares addresses, since equal text, as for Mail, would not show where the result came
        // from.
        EXPECT_EQ(found != row.wanted, row.fromList) << row.name;
    }
}

TEST_F(TemplateSectionListTest, NoFileOrNoPathGivesAnEmptyList) {
    CTemplateSectionList list;
    list.LoadTemplateSectionNames(nullptr);
    EXPECT_EQ(list.Names(), nullptr);
    EXPECT_STREQ(list.FindSectionName("MyBank"), "MyBank");

    list.LoadTemplateSectionNames((folder_.Path() + "/missing.ini").c_str());
    EXPECT_TRUE(Listed(list).empty());
    // Reading a missing file answers 0, not 254, so the first buffer is kept.
    EXPECT_EQ(list.BufferSize(), 256u);
    const char* name = "MyBank";
    EXPECT_EQ(list.FindSectionName(name), name);
}

}  // namespace
