/*
 * Starts the wendaro executable that lies beside the test and drives it through a CChildProcess.
 * The constructor puts the executable's path before the arguments and may open descriptor 3 as a
 * pipe; a test then waits for a line, writes the passphrase and collects the result, in that
 * order.
 */
#include "tests/agent/WendaroProcess.h"

#include <utility>

namespace testing_agent {

namespace {

constexpr int kPassphraseDescriptor = 3;

std::vector<std::string> WendaroCommand(std::vector<std::string> arguments) {
    arguments.insert(arguments.begin(), BesideTest("wendaro"));
    return arguments;
}

}  // namespace

CWendaroProcess::CWendaroProcess(std::vector<std::string> arguments, bool passphrasePipe)
    : child_(WendaroCommand(std::move(arguments)),
             passphrasePipe ? std::vector<int>{kPassphraseDescriptor} : std::vector<int>{}) {}

bool CWendaroProcess::WaitForLine(const std::string& prefix) {
    return child_.ReadOutputUntil([&prefix](const std::string& out) {
        // A line counts once its newline has arrived.
        for (size_t start = 0, end; (end = out.find('\n', start)) != std::string::npos;
             start = end + 1) {
            if (out.compare(start, prefix.size(), prefix) == 0) return true;
        }
        return false;
    });
}

void CWendaroProcess::Write(const std::string& text) { child_.Feed(kPassphraseDescriptor, text); }

Finished CWendaroProcess::Wait() { return child_.Finish(); }

Finished RunWendaro(std::vector<std::string> arguments) {
    CWendaroProcess process(std::move(arguments), false);
    return process.Wait();
}

}  // namespace testing_agent
