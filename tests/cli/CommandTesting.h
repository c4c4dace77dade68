// Running the wendaro command as a user runs it (tests/support/
// WendaroProcess.h), in a fresh home per test, and the file checks of the
// command's tests.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "platform/testing/BuiltFiles.h"
#include "platform/testing/TemporaryHome.h"
#include "tests/support/WendaroProcess.h"

namespace wendaro_testing {

inline constexpr char kPassphrase[] = "correct horse";

using child_process::Argv;
using child_process::Drain;
using child_process::FilesBelow;
using child_process::Wait;
using detail::BuiltFile;
using test_support::CWendaroProcess;
using test_support::IsOneLine;
using test_support::kSilenceLimitMs;
using test_support::RunWendaro;
using Outcome = test_support::Finished;

using child_process::ReadFile;
using child_process::WriteFile;

std::filesystem::perms ModeOf(const std::string& path);

// A fresh home folder (not made yet) and a private passphrase file.
class WendaroHomeTest : public ::testing::Test {
  protected:
    void SetUp() override;

    // wendaro --home <home> arguments...
    Outcome Wendaro(std::vector<std::string> arguments, const std::string& input = "");
    Outcome Init(std::vector<std::string> extra = {});
    // The home made, by init over a store whose passphrase has a low cost.
    void InitHome();
    std::string Path(const char* name) const { return home_ + "/" + name; }

    detail::TemporaryHome temporary_;
    std::string home_;
    std::string passphraseFile_;
};

}  // namespace wendaro_testing
