// The wendaro executable built beside the tests, run as a user runs it: as
// its own process, with its standard output and error read by the test, and
// standard input, or another descriptor of its (3 for --passphrase-fd 3), a
// pipe that the test feeds when it chooses. A run that writes nothing for
// kSilenceLimitMs fails its test and is killed.
//
// A home for a test's runs is made by MakeHome: `wendaro init` over a store
// whose passphrase verifier has a low cost, which init keeps, so that every
// later command derives the passphrase's key at that cost.
#pragma once

#include <string>
#include <vector>

#include "tests/support/ChildProcess.h"

namespace test_support {

using Finished = child_process::Finished;

inline constexpr int kSilenceLimitMs = 30000;

// Whether a command's standard error is one line, as every error is.
inline bool IsOneLine(const std::string& text) {
    return !text.empty() && text.find('\n') == text.size() - 1;
}

// Runs wendaro with `arguments` to its end, `input` on its standard input.
Finished RunWendaro(std::vector<std::string> arguments, const std::string& input = "");

// `wendaro --home home init --force --passphrase-file passphraseFile` in the
// new folder `home`, whose store already holds the low-cost verifier of
// `passphrase`; the run's outcome.
Finished MakeHome(const std::string& home, const std::string& passphraseFile,
                  const char* passphrase);

// wendaro started without waiting for it: the test reads its output and
// feeds its input while it runs.
class CWendaroProcess {
  public:
    // Starts wendaro; each descriptor in `fed` reads a pipe that Feed writes
    // (standard input reads /dev/null when it is not one of them).
    explicit CWendaroProcess(std::vector<std::string> arguments, std::vector<int> fed = {});

    // Reads standard output until it holds `text`, or a line starting with
    // `prefix`; false when the output ends first.
    bool WaitForOutput(const std::string& text);
    bool WaitForLine(const std::string& prefix);
    // Writes `text` to the pipe of `descriptor` and closes it.
    void Feed(int descriptor, const std::string& text) { child_.Feed(descriptor, text); }
    // Reads the rest and waits for the exit.
    Finished Finish() { return child_.Finish(kSilenceLimitMs); }

  private:
    child_process::CChildProcess child_;
};

}  // namespace test_support
