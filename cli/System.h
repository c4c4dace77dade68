// What the commands ask of the operating system beyond the platform's
// names: private files written whole, a temporary folder, the environment
// handed to the programs they start, and starting one. One side per
// platform: SystemPosix.cpp, SystemWindows.cpp.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace cli {

// How a file private to the user is described to the user.
extern const char kPrivateFileNote[];

// Creates the new file `path`, private to the user from its creation (mode
// 0600; on Windows the private access list, platform/Home.h), holding the
// `size` bytes at `bytes`. An existing file or link is not touched: false
// with one line in *message.
bool WriteNewPrivateFile(const std::string& path, const void* bytes, std::size_t size,
                         std::string* message);

// Replaces `path` with `text` through a private temporary file beside it,
// flushed to the disk and renamed over it, so that a reader sees the old
// file or the new one. False with one line in *message.
bool ReplacePrivateFile(const std::string& path, const std::string& text, std::string* message);

// Makes a new folder, private to the user, in the system's temporary
// folder: `prefix` and a random part. False with one line in *message.
bool MakeTemporaryFolder(const char* prefix, std::string* path, std::string* message);

// Sets the environment variable `name` of this process, which the programs
// it starts inherit.
void SetEnvironment(const char* name, const std::string& value);

// Runs the program line[0] with the arguments line[1..], which inherits the
// standard input, output and error, and waits for it to end: true with its
// exit code in *code; false with one line in *message when it could not be
// started or did not exit by itself (a signal ended it).
bool RunProgram(const std::vector<std::string>& line, int* code, std::string* message);

}  // namespace cli
