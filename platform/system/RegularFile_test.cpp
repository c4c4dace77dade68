#include "platform/system/RegularFile.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <string>

#include "platform/testing/TemporaryHome.h"

namespace {

using detail::FileReadResult;
using detail::FinalLink;

// The edges of the limit, and links followed or refused. Each row's file is
// `size` bytes of a repeating pattern, at "file" or behind the link "link".
TEST(ReadRegularFile, ReadsWholeFilesUpToTheLimit) {
    struct Row {
        const char* name;
        std::size_t size;
        std::size_t limit;
        const char* open;  // "file", "link" or "missing"
        FinalLink link;
        FileReadResult expected;
    };
    const Row rows[] = {
        {"empty file", 0, 16, "file", FinalLink::kFollow, FileReadResult::kRead},
        {"exactly the limit", 16, 16, "file", FinalLink::kFollow, FileReadResult::kRead},
        {"one byte over the limit", 17, 16, "file", FinalLink::kFollow, FileReadResult::kTooLarge},
        {"many reads' worth", 300'000, 1 << 20, "file", FinalLink::kFollow, FileReadResult::kRead},
        {"link followed", 100, 100, "link", FinalLink::kFollow, FileReadResult::kRead},
        {"link refused", 100, 100, "link", FinalLink::kRefuse, FileReadResult::kNotRegular},
        {"file where links are refused", 100, 100, "file", FinalLink::kRefuse,
         FileReadResult::kRead},
        {"missing", 0, 16, "missing", FinalLink::kFollow, FileReadResult::kOpenFailed},
    };
    for (const Row& row : rows) {
        detail::TemporaryHome folder;
        const std::string file = folder.Path() + "/file";
        std::string content(row.size, '\0');
        for (std::size_t i = 0; i < content.size(); ++i) content[i] = static_cast<char>(i * 7);
        std::ofstream(file, std::ios::binary) << content;
        ASSERT_EQ(::symlink(file.c_str(), (folder.Path() + "/link").c_str()), 0);

        detail::FileBytes bytes(3, 'x');
        struct stat info {};
        errno = 0;
        const FileReadResult result = detail::ReadRegularFile(folder.Path() + "/" + row.open,
                                                              row.limit, row.link, &bytes, &info);
        const int error = errno;
        EXPECT_EQ(result, row.expected) << row.name;
        if (row.expected == FileReadResult::kRead) {
            EXPECT_EQ(std::string(detail::AsText(bytes)), content) << row.name;
            EXPECT_TRUE(S_ISREG(info.st_mode)) << row.name;
        } else {
            EXPECT_TRUE(bytes.empty()) << row.name;
        }
        if (row.expected == FileReadResult::kOpenFailed) {
            EXPECT_EQ(error, ENOENT) << row.name;
        }
    }
}

// The size fstat gives is only where reading starts: a file that has more
// (the kernel's own files say 0) is read to its end, and refused once it
// passes the limit.
TEST(ReadRegularFile, ReadsPastTheStatedSizeUpToTheLimit) {
    const std::string path = "/proc/self/status";
    detail::FileBytes bytes;
    struct stat info {};
    ASSERT_EQ(detail::ReadRegularFile(path, 1 << 20, FinalLink::kFollow, &bytes, &info),
              FileReadResult::kRead);
    EXPECT_EQ(info.st_size, 0);
    EXPECT_GT(bytes.size(), 16u);
    EXPECT_EQ(std::string(detail::AsText(bytes)).rfind("Name:", 0), 0u);

    EXPECT_EQ(detail::ReadRegularFile(path, 16, FinalLink::kFollow, &bytes),
              FileReadResult::kTooLarge);
    EXPECT_TRUE(bytes.empty());
}

}  // namespace
