// Running the wendaro command as a user runs it: the built executable beside
// the test, started with its own standard input, output and error, in a
// fresh home per test.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "platform/testing/TemporaryHome.h"
#include "tests/support/ChildProcess.h"

namespace wendaro_testing {

inline constexpr char kPassphrase[] = "correct horse";

using child_process::Argv;
using child_process::BesideTest;
using child_process::Drain;
using child_process::Wait;
using Outcome = child_process::Finished;

// A run that writes nothing for this long fails its test.
inline constexpr int kSilenceLimitMs = 30000;

// Runs wendaro with `arguments`, `input` on its standard input.
Outcome RunWendaro(std::vector<std::string> arguments, const std::string& input = "");

// wendaro started without waiting for it: the test reads its output while it
// runs.
class CRunningWendaro {
  public:
    explicit CRunningWendaro(std::vector<std::string> arguments);

    // Reads standard output until it holds `text`; false when the output
    // ends first or nothing comes for kSilenceLimitMs.
    bool WaitForOutput(const std::string& text);
    // Reads the rest and waits for the exit.
    Outcome Finish();

  private:
    child_process::CChildProcess child_;
};

std::string ReadFile(const std::string& path);
void WriteFile(const std::string& path, const std::string& bytes, std::filesystem::perms mode);
std::filesystem::perms ModeOf(const std::string& path);
// Every file below `folder` with its bytes, to show that nothing changed.
inline std::map<std::string, std::string> Snapshot(const std::string& folder) {
    return child_process::FilesBelow(folder);
}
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
