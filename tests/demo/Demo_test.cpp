// wendaro demo run as a user runs it, in a fresh home: the whole story ends
// with exit code 0, its headings come in order, the final status shows each
// instruction's expected result, and no secret of the demo's reaches its
// output.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "platform/testing/TemporaryHome.h"
#include "tests/support/WendaroProcess.h"

namespace {

using test_support::Finished;
using test_support::RunWendaro;

// A folder for the test's homes, removed with everything in it.
class DemoTest : public ::testing::Test {
  protected:
    const detail::TemporaryFolder folder_{"wendaro-demo-test"};
    const std::string scratch_ = folder_.Path();
};

// The lines of `text` that start with `prefix`.
std::vector<std::string> LinesStartingWith(const std::string& text, const std::string& prefix) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        if (line.rfind(prefix, 0) == 0) lines.push_back(line);
    }
    return lines;
}

// The output from the heading that starts with `heading` to the next one.
std::string Section(const std::string& out, const std::string& heading) {
    const size_t start = out.find(heading);
    if (start == std::string::npos) return "";
    const size_t end = out.find("\n== ", start + heading.size());
    return out.substr(start, end == std::string::npos ? std::string::npos : end - start);
}

TEST_F(DemoTest, TellsTheWholeStoryInAFreshHome) {
    const std::string home = scratch_ + "/home";
    const Finished run = RunWendaro({"--home", home, "demo"});
    ASSERT_EQ(run.code, 0) << run.out << run.err;

    const std::vector<std::string> headings = LinesStartingWith(run.out, "== ");
    const std::vector<std::string> expected = {
        "== 1. init:",        "== 2. First pass:", "== 3. The administrator queues 5 instructions",
        "== 4. Second pass:", "== 5. status:",     "== 6. creds:",
        "== 7. events:",      "== Done in"};
    ASSERT_EQ(headings.size(), expected.size()) << run.out;
    for (size_t i = 0; i < expected.size(); ++i) {
        EXPECT_EQ(headings[i].rfind(expected[i], 0), 0u) << headings[i];
    }

    // The status table: the key item, then the five instructions in the
    // order they were queued, each completed with its result.
    const std::string status = Section(run.out, "== 5. status:");
    struct Row {
        const char* item;
        const char* op;
        const char* configKey;
        const char* result;
    };
    const Row rows[] = {
        {"ProvItem1", "ADD", "Ledger", "SUCCESS"},
        {"ProvItem2", "ADD", "Intranet", "SUCCESS"},
        {"ProvItem3", "MODIFY", "Intranet", "SUCCESS"},
        {"ProvItem4", "DELETE", "Ledger", "SUCCESS"},
        {"ProvItem5", "ADD", "Ledger", "FAILED"},
    };
    for (const Row& row : rows) {
        std::string line;
        std::istringstream in(status);
        for (std::string candidate; std::getline(in, candidate);) {
            if (candidate.find(std::string(" ") + row.item + " ") != std::string::npos) {
                line = candidate;
            }
        }
        std::istringstream words(line);
        std::string number, section, kind, op, configKey, state, result;
        words >> number >> section >> kind >> op >> configKey >> state >> result;
        EXPECT_EQ(op, row.op) << row.item << ": " << line;
        EXPECT_EQ(configKey, row.configKey) << row.item << ": " << line;
        EXPECT_EQ(state, "completed") << row.item << ": " << line;
        EXPECT_EQ(result, row.result) << row.item << ": " << line;
    }
    // The DELETE removed Ledger; the MODIFY left one Intranet credential.
    const std::string creds = Section(run.out, "== 6. creds:");
    EXPECT_NE(creds.find("ConfigName     Intranet"), std::string::npos) << creds;
    EXPECT_EQ(creds.find("ConfigName     Ledger"), std::string::npos) << creds;
    EXPECT_EQ(LinesStartingWith(Section(run.out, "== 7. events:"), "20").size(), 10u)
        << "two events per instruction: read and final";

    // The secrets stay in their private files.
    for (const char* name :
         {"passphrase", "ledger-password", "intranet-password", "intranet-new-password"}) {
        const std::string path = home + "/demo/" + name;
        struct stat info {};
        ASSERT_EQ(::stat(path.c_str(), &info), 0) << path;
        EXPECT_EQ(info.st_mode & 0777, 0600u) << path;
        std::ifstream in(path);
        std::string secret;
        std::getline(in, secret);
        ASSERT_GT(secret.size(), 10u) << path;
        EXPECT_EQ(run.out.find(secret), std::string::npos) << name << " printed";
        EXPECT_EQ(run.err.find(secret), std::string::npos) << name << " printed";
    }
}

TEST_F(DemoTest, RefusesAHomeThatHoldsFiles) {
    const std::string home = scratch_ + "/used";
    std::filesystem::create_directory(home);
    std::ofstream(home + "/notes.txt") << "mine\n";
    const Finished run = RunWendaro({"--home", home, "demo"});
    EXPECT_EQ(run.code, 5) << run.out << run.err;
    EXPECT_NE(run.err.find("holds files already"), std::string::npos) << run.err;
    EXPECT_EQ(child_process::FilesBelow(home).size(), 1u) << "the demo wrote into the home";
}

// --home after the command, as every command takes it.
TEST_F(DemoTest, TakesAnEmptyFolder) {
    const std::string home = scratch_ + "/empty";
    std::filesystem::create_directory(home);
    const Finished run = RunWendaro({"demo", "--home", home});
    EXPECT_EQ(run.code, 0) << run.out << run.err;
    EXPECT_NE(run.out.find("H=" + home + "\n"), std::string::npos) << run.out;
}

}  // namespace
