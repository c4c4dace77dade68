// The bounded reader on Windows: only a regular file is read, up to the
// caller's limit; folders and devices are refused by their names.
#include "platform/system/RegularFile.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <fstream>
#include <string>

#include "platform/testing/HostileFiles.h"
#include "platform/testing/TemporaryHome.h"

namespace {

// Small enough that the rows can sit right at the edge: 64 bytes are read, 65 are refused.
constexpr std::size_t kLimit = 64;

using detail::FileReadResult;

// GoogleTest builds a new fixture for each test, so files written by one test are not met by the
// next.
class RegularFileTest : public ::testing::Test {
  protected:
    // Binary mode keeps line ends as given. The temporary stream closes at the end of its
    // statement, so the content is on disk before the path is returned.
    std::string Write(const std::string& name, const std::string& content) {
        const std::string path = home_.Path() + "\\" + name;
        std::ofstream(path, std::ios::binary) << content;
        return path;
    }

    detail::TemporaryHome home_;
};

TEST_F(RegularFileTest, ReadsRegularFilesUpToTheLimit) {
    struct Row {
        const char* name;
        std::string content;
        FileReadResult result;
    };
    const Row rows[] = {
        {"empty", "", FileReadResult::kRead},
        {"text with CR LF, kept as it is", "a\r\nb\n", FileReadResult::kRead},
        {"exactly the limit", std::string(kLimit, 'x'), FileReadResult::kRead},
        {"one byte over", std::string(kLimit + 1, 'x'), FileReadResult::kTooLarge},
    };
    int index = 0;
    for (const Row& row : rows) {
        const std::string path = Write("file" + std::to_string(index++), row.content);
        // Starts filled, so that a refused read has to empty the buffer and a good one has to
        // replace what was there.
        detail::FileBytes bytes{'l', 'e', 'f', 't'};
        // With 64 bytes the reader makes a buffer of 65, gets 64 and stops at the next read, which
        // yields nothing; with 65 the size alone exceeds the limit and no data is read.
        EXPECT_EQ(detail::ReadRegularFile(path, kLimit, detail::FinalLink::kFollow, &bytes),
                  row.result)
            << row.name;
        const std::string expected = row.result == FileReadResult::kRead ? row.content : "";
        EXPECT_EQ(std::string(detail::AsText(bytes)), expected) << row.name;
    }
}

TEST_F(RegularFileTest, RefusesWhatIsNoRegularFileUnread) {
    struct Row {
        const char* name;
        std::string path;
        FileReadResult result;
        int error;  // errno for kOpenFailed
    };
    const Row rows[] = {
        {"missing", home_.Path() + "\\absent", FileReadResult::kOpenFailed, ENOENT},
        {"the null device", "NUL", FileReadResult::kNotRegular, 0},
        {"the console", "CON", FileReadResult::kNotRegular, 0},
        {"a device by its name in a folder", home_.Path() + "\\nul", FileReadResult::kNotRegular,
         0},
        {"a pipe", "\\\\.\\pipe\\wendaro-absent", FileReadResult::kNotRegular, 0},
    };
    for (const Row& row : rows) {
        detail::FileBytes bytes{'l', 'e', 'f', 't'};
        // Cleared so that ENOENT left by an earlier call cannot pass for this one's.
        errno = 0;
        EXPECT_EQ(detail::ReadRegularFile(row.path, kLimit, detail::FinalLink::kFollow, &bytes),
                  row.result)
            << row.name;
        // The reader sets errno for a failed open but not for kNotRegular, so the other rows' 0 is
        // not compared.
        if (row.result == FileReadResult::kOpenFailed) {
            EXPECT_EQ(errno, row.error) << row.name;
        }
        EXPECT_TRUE(bytes.empty()) << row.name;
    }
    for (const detail::HostileFileRow& row : detail::kHostileFiles) {
        // All rows share this path, so each file must be removed before the next is planted.
        const std::string path = home_.Path() + "\\planted";
        detail::PlantHostileFile(row.kind, path, kLimit, "");
        detail::FileBytes bytes;
        EXPECT_EQ(detail::ReadRegularFile(path, kLimit, detail::FinalLink::kFollow, &bytes),
                  detail::AnswerFor(row.kind, FileReadResult::kNotRegular,
                                    FileReadResult::kTooLarge, FileReadResult::kRead))
            << row.name;
        // Holds for every row, so one answered with kRead passes only if the file has no content.
        EXPECT_TRUE(bytes.empty()) << row.name;
        detail::RemoveHostileFile(path);
    }
}

}  // namespace
