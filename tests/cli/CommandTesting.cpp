/*
 * Gives each test its own home and passphrase paths below one temporary folder, then builds the
 * command lines that run against them.
 */
#include "tests/cli/CommandTesting.h"

#include <utility>

namespace wendaro_testing {

namespace fs = std::filesystem;

fs::perms ModeOf(const std::string& path) {
    // Follows a link to its target. A missing path does not throw: its unknown permissions come
    // out as 07777.
    return fs::status(path).permissions() & fs::perms::mask;
}

void WendaroHomeTest::SetUp() {
    home_ = temporary_.Path() + "/home";
    passphraseFile_ = temporary_.Path() + "/passphrase";
    WriteFile(passphraseFile_, std::string(kPassphrase) + "\n", fs::perms::owner_read);
}

Outcome WendaroHomeTest::Wendaro(std::vector<std::string> arguments, const std::string& input) {
    // Goes ahead of the subcommand, so {"status"} runs as --home <home_> status.
    arguments.insert(arguments.begin(), {"--home", home_});
    return RunWendaro(std::move(arguments), input);
}

Outcome WendaroHomeTest::Init(std::vector<std::string> extra) {
    std::vector<std::string> arguments = {"init", "--passphrase-file", passphraseFile_};
    arguments.insert(arguments.end(), extra.begin(), extra.end());
    return Wendaro(arguments);
}

void WendaroHomeTest::InitHome() {
    const Outcome init = test_support::MakeHome(home_, passphraseFile_, kPassphrase);
    // A failure here returns only from InitHome; the calling test body runs on unless it checks
    // HasFatalFailure().
    ASSERT_EQ(0, init.code) << init.err;
}

}  // namespace wendaro_testing
