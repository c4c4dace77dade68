/*
 * Runs the built wendaro program as a child process for tests, either to completion with given
 * input or step by step while a test waits for output. The constructor puts the program's path
 * before the arguments and starts the child through child_; RunWendaro and MakeHome build on that
 * for one-shot runs.
 */
#include "tests/support/WendaroProcess.h"

#include <filesystem>
#include <utility>

#include "components/store/StoreTesting.h"
#include "platform/testing/BuiltFiles.h"

namespace test_support {

namespace {

std::vector<std::string> WendaroCommand(std::vector<std::string> arguments) {
    arguments.insert(arguments.begin(), detail::BuiltFile("wendaro"));
    return arguments;
}

}  // namespace

Finished RunWendaro(std::vector<std::string> arguments, const std::string& input) {
    // Descriptor 0, standard input, is the one that the test feeds.
    CWendaroProcess process(std::move(arguments), {0});
    // Small inputs: the pipe holds them whole, so writing first cannot block.
    process.Feed(0, input);
    return process.Finish();
}

// The order matters: the directory must exist before the verifier is created in its store.db, and
// init then runs on that home. The EXPECT checks do not stop the function, so the caller still
// gets init's result to examine.
Finished MakeHome(const std::string& home, const std::string& passphraseFile,
                  const char* passphrase) {
    std::error_code error;
    EXPECT_TRUE(std::filesystem::create_directory(home, error)) << home << ": " << error.message();
    std::filesystem::permissions(home, std::filesystem::perms::owner_all, error);
    EXPECT_TRUE(store::testing::CreateLowCostVerifier(home + "/store.db", passphrase));
    return RunWendaro({"--home", home, "init", "--force", "--passphrase-file", passphraseFile});
}

CWendaroProcess::CWendaroProcess(std::vector<std::string> arguments, std::vector<int> fed)
    : child_(WendaroCommand(std::move(arguments)), std::move(fed)) {}

bool CWendaroProcess::WaitForOutput(const std::string& text) {
    return child_.ReadOutputUntil(
        [&text](const std::string& out) { return out.find(text) != std::string::npos; },
        kSilenceLimitMs);
}

bool CWendaroProcess::WaitForLine(const std::string& prefix) {
    return child_.ReadOutputUntil(
        [&prefix](const std::string& out) {
            // Only lines ended by a newline count, so a caller never acts on half a line: for
            // prefix "ready", the output "x\nready 80" does not match until its newline arrives.
            for (size_t start = 0, end; (end = out.find('\n', start)) != std::string::npos;
                 start = end + 1) {
                if (out.compare(start, prefix.size(), prefix) == 0) return true;
            }
            return false;
        },
        kSilenceLimitMs);
}

}  // namespace test_support
