// Running the wendaro command as a user runs it: the built executable beside
// the test, started with its own standard input, output and error, in a
// fresh home per test.
#pragma once

#include <gtest/gtest.h>
#include <sys/types.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "platform/testing/TemporaryHome.h"

namespace wendaro_testing {

inline constexpr char kPassphrase[] = "correct horse";

// `name` in the folder of the test executable.
std::string BesideTest(const char* name);

struct Outcome {
    int code = -1;
    std::string out;
    std::string err;
};

// Reads `fds` until each reports end of input, appending to `sinks`; fails
// the test when nothing comes for 30 s.
void Drain(std::vector<int> fds, std::vector<std::string*> sinks);
// The exit code of `pid`, or 128 + the signal that ended it.
int Wait(pid_t pid);
std::vector<char*> Argv(std::vector<std::string>& arguments);

// Runs wendaro with `arguments`, `input` on its standard input.
Outcome RunWendaro(std::vector<std::string> arguments, const std::string& input = "");

// wendaro started without waiting for it: the test reads its output while it
// runs.
class CRunningWendaro {
  public:
    explicit CRunningWendaro(std::vector<std::string> arguments);
    // Ends the process if it still runs.
    ~CRunningWendaro();
    CRunningWendaro(const CRunningWendaro&) = delete;
    CRunningWendaro& operator=(const CRunningWendaro&) = delete;

    // Reads standard output until it holds `text`; false when the output
    // ends first or nothing comes for 30 s.
    bool WaitForOutput(const std::string& text);
    // Reads the rest and waits for the exit.
    Outcome Finish();

  private:
    pid_t pid_ = -1;
    int out_ = -1;
    int err_ = -1;
    Outcome outcome_;
};

std::string ReadFile(const std::string& path);
void WriteFile(const std::string& path, const std::string& bytes, std::filesystem::perms mode);
std::filesystem::perms ModeOf(const std::string& path);
// Every file below `folder` with its bytes, to show that nothing changed.
std::map<std::string, std::string> Snapshot(const std::string& folder);
bool IsOneLine(const std::string& text);

// A fresh home folder (not made yet) and a private passphrase file.
class WendaroHomeTest : public ::testing::Test {
  protected:
    void SetUp() override;

    // wendaro --home <home> arguments...
    Outcome Wendaro(std::vector<std::string> arguments, const std::string& input = "");
    Outcome Init(std::vector<std::string> extra = {});
    void InitHome();
    std::string Path(const char* name) const { return home_ + "/" + name; }

    detail::TemporaryHome temporary_;
    std::string home_;
    std::string passphraseFile_;
};

}  // namespace wendaro_testing
