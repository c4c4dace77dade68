// What a careless or hostile setup can put where a reader expects one of its
// files, for the tests of every such reader (registry hives, profile files,
// key containers). Each reader's test plants every kind of kHostileFiles in
// turn and says, kind by kind, what the reader must make of it, so that a new
// kind reaches every reader.
//
// On Windows the table holds the kinds Windows has and Wine makes: a folder
// and a file over the limit (no FIFOs, no devices at a file's name, and Wine
// makes no links).
#pragma once

#include <gtest/gtest.h>
#ifndef _WIN32
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <cstddef>
#include <filesystem>
#include <fstream>
#include <string>

namespace detail {

enum class HostileFile {
    kFifo,             // a FIFO without a writer: a plain open of it never returns
    kLinkToFifo,       // a link to such a FIFO
    kLinkToDevZero,    // a link to /dev/zero: reading it to its end never ends
    kFolder,           // a folder
    kSparseOverLimit,  // a sparse regular file one byte larger than the reader's limit
    kLinkToFile,       // a link to a regular file with the reader's valid content
};

struct HostileFileRow {
    const char* name;
    HostileFile kind;
};

#ifdef _WIN32
inline constexpr HostileFileRow kHostileFiles[] = {
    {"folder", HostileFile::kFolder},
    {"sparse file over the limit", HostileFile::kSparseOverLimit},
};
#else
inline constexpr HostileFileRow kHostileFiles[] = {
    {"FIFO", HostileFile::kFifo},
    {"link to a FIFO", HostileFile::kLinkToFifo},
    {"link to /dev/zero", HostileFile::kLinkToDevZero},
    {"folder", HostileFile::kFolder},
    {"sparse file over the limit", HostileFile::kSparseOverLimit},
    {"link to a regular file", HostileFile::kLinkToFile},
};
#endif

// A reader's answer for `kind`, given its answers for what is no regular file
// (the FIFOs, /dev/zero, the folder), for a file over its limit and for a
// link to a regular file.
template <typename Answer>
Answer AnswerFor(HostileFile kind, Answer notRegular, Answer tooLarge, Answer linkedFile) {
    switch (kind) {
        case HostileFile::kFifo:
        case HostileFile::kLinkToFifo:
        case HostileFile::kLinkToDevZero:
        case HostileFile::kFolder:
            return notRegular;
        case HostileFile::kSparseOverLimit:
            return tooLarge;
        case HostileFile::kLinkToFile:
            return linkedFile;
    }
    return notRegular;
}

// Where a link planted at `path` leads (a FIFO or a regular file).
inline std::string HostileLinkTarget(const std::string& path) { return path + ".target"; }

// Puts `kind` at `path`, where nothing may be yet. `limit` is the reader's
// size limit; `content` is what the regular file a link leads to holds.
inline void PlantHostileFile(HostileFile kind, const std::string& path, std::size_t limit,
                             const std::string& content) {
#ifdef _WIN32
    (void)content;
    std::error_code error;
    switch (kind) {
        case HostileFile::kFolder:
            ASSERT_TRUE(std::filesystem::create_directory(path, error)) << path << error.message();
            return;
        case HostileFile::kSparseOverLimit:
            std::ofstream(path, std::ios::binary).close();
            std::filesystem::resize_file(path, limit + 1, error);
            ASSERT_FALSE(error) << path << ": " << error.message();
            return;
        default:
            FAIL() << "no such file kind on Windows";
    }
#else
    const std::string target = HostileLinkTarget(path);
    switch (kind) {
        case HostileFile::kFifo:
            ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0) << path;
            return;
        case HostileFile::kLinkToFifo:
            ASSERT_EQ(::mkfifo(target.c_str(), 0600), 0) << target;
            ASSERT_EQ(::symlink(target.c_str(), path.c_str()), 0) << path;
            return;
        case HostileFile::kLinkToDevZero:
            ASSERT_EQ(::symlink("/dev/zero", path.c_str()), 0) << path;
            return;
        case HostileFile::kFolder:
            ASSERT_EQ(::mkdir(path.c_str(), 0700), 0) << path;
            return;
        case HostileFile::kSparseOverLimit: {
            const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
            ASSERT_GE(fd, 0) << path;
            const bool sized = ::ftruncate(fd, static_cast<off_t>(limit) + 1) == 0;
            ::close(fd);
            ASSERT_TRUE(sized) << path;
            return;
        }
        case HostileFile::kLinkToFile:
            std::ofstream(target, std::ios::binary) << content;
            ASSERT_EQ(::symlink(target.c_str(), path.c_str()), 0) << path;
            return;
    }
#endif
}

// Removes what PlantHostileFile put at `path`, with what a link led to.
inline void RemoveHostileFile(const std::string& path) {
    std::error_code ignored;
    std::filesystem::remove_all(path, ignored);
    std::filesystem::remove(HostileLinkTarget(path), ignored);
}

}  // namespace detail
