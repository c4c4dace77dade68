/*
 * Checks the exit code table and the texts made from it: the README must contain the generated
 * Markdown exactly, codes must be unique and ascending, and footers must fit 79 columns. The
 * README is read from the source tree at run time, so the sources must still be where they were
 * compiled.
 */
#include "cli/ExitCodes.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <string>

namespace {

std::string ReadReadme() {
    // The first parent_path drops the file name, the second the cli folder. A file that cannot be
    // opened gives an empty string, which the caller asserts against.
    const std::filesystem::path readme =
        std::filesystem::path(__FILE__).parent_path().parent_path() / "README.md";
    std::ifstream in(readme);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The README's table is the one the command's help is made from.
TEST(ExitCodesTest, TheReadmeHoldsTheTable) {
    const std::string readme = ReadReadme();
    ASSERT_FALSE(readme.empty()) << "no README.md beside the sources";
    EXPECT_NE(std::string::npos, readme.find(cli::ExitCodeMarkdownTable()))
        << "README.md must hold the exit code table as cli/ExitCodes.h makes it:\n"
        << cli::ExitCodeMarkdownTable();
}

TEST(ExitCodesTest, EveryCodeOnceInOrderAndReturnedBySomeCommand) {
    std::set<int> codes;
    int previous = -1;
    for (const cli::ExitCodeRow& row : cli::kExitCodes) {
        EXPECT_TRUE(codes.insert(row.code).second) << row.code << " twice";
        EXPECT_GT(row.code, previous) << row.code;
        previous = row.code;
        EXPECT_NE(0u, row.commands & cli::kEveryCommand) << row.code << ": no command returns it";
        EXPECT_EQ(0u, row.commands & ~cli::kEveryCommand) << row.code;
    }
    EXPECT_EQ(0, cli::kExitOk);
    EXPECT_EQ(2, cli::kExitUsage);
}

// Help lines are wrapped at spaces to 79 columns, continuation lines after
// their indent.
TEST(ExitCodesTest, FootersFitTheTerminal) {
    const std::string footers[] = {cli::ExitCodeFooter(cli::kEveryCommand), cli::ExitCodeSummary()};
    for (const std::string& footer : footers) {
        size_t start = 0;
        for (size_t end; (end = footer.find('\n', start)) != std::string::npos; start = end + 1) {
            EXPECT_LE(end - start, 79u) << footer.substr(start, end - start);
        }
        // The last line has no newline after it, so the loop leaves it unchecked.
        EXPECT_LE(footer.size() - start, 79u);
    }
    // "aa bb" ends at column 5; adding " cc" would make 8, over 6, so cc moves down behind 3
    // spaces.
    EXPECT_EQ("aa bb\n   cc", cli::WrapText("aa bb cc", 6, 3));
    EXPECT_EQ("aaaaaaaa\n  b", cli::WrapText("aaaaaaaa b", 5, 2)) << "a long word stands alone";
    EXPECT_EQ("a b", cli::WrapText("a  b ", 80, 0)) << "runs of spaces are one";
}

}  // namespace
