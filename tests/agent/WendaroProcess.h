// The wendaro executable built beside the tests, run as its own process:
// started with `arguments`, its standard output and error collected, and
// optionally a pipe of the test's as its descriptor 3 (for
// --passphrase-fd 3), so that a test decides when the passphrase arrives.
#pragma once

#include <sys/types.h>

#include <map>
#include <string>
#include <vector>

namespace testing_agent {

struct Finished {
    int code = -1;
    std::string out;
    std::string err;
};

class CWendaroProcess {
  public:
    // Starts wendaro; with `passphrasePipe` its descriptor 3 reads a pipe
    // that Write feeds.
    CWendaroProcess(std::vector<std::string> arguments, bool passphrasePipe);
    // Waits for the process if Wait was not called.
    ~CWendaroProcess();
    CWendaroProcess(const CWendaroProcess&) = delete;
    CWendaroProcess& operator=(const CWendaroProcess&) = delete;

    // Reads standard output until a line starting with `prefix` arrives;
    // false at end of output.
    bool WaitForLine(const std::string& prefix);
    // Writes to the passphrase pipe and closes it.
    void Write(const std::string& text);
    Finished Wait();

  private:
    pid_t pid_ = -1;
    int out_ = -1;
    int err_ = -1;
    int passphrase_ = -1;
    std::string outSoFar_;
};

// One run to its end.
Finished RunWendaro(std::vector<std::string> arguments);

// Every file below `folder` with its bytes.
std::map<std::string, std::string> FilesBelow(const std::string& folder);

std::string BesideTest(const char* name);

}  // namespace testing_agent
