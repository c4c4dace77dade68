// The wendaro executable built beside the tests, run as its own process:
// started with `arguments`, its standard output and error collected, and
// optionally a pipe of the test's as its descriptor 3 (for
// --passphrase-fd 3), so that a test decides when the passphrase arrives.
#pragma once

#include <string>
#include <vector>

#include "tests/support/ChildProcess.h"

namespace testing_agent {

using Finished = child_process::Finished;
using child_process::BesideTest;
using child_process::FilesBelow;

class CWendaroProcess {
  public:
    // Starts wendaro; with `passphrasePipe` its descriptor 3 reads a pipe
    // that Write feeds.
    CWendaroProcess(std::vector<std::string> arguments, bool passphrasePipe);

    // Reads standard output until a line starting with `prefix` arrives;
    // false at end of output.
    bool WaitForLine(const std::string& prefix);
    // Writes to the passphrase pipe and closes it.
    void Write(const std::string& text);
    Finished Wait();

  private:
    child_process::CChildProcess child_;
};

// One run to its end.
Finished RunWendaro(std::vector<std::string> arguments);

}  // namespace testing_agent
