/*
 * Drives the wendaro command as a process and turns its JSON output into values a test can
 * compare. SetUp writes the secret files first, because the init and run helpers name the
 * passphrase file on their command line. Calls for a home pass through In, while StatusOnServer
 * needs no home and connects as the administrator.
 */
#include "tests/fleet/FleetTesting.h"

namespace wendaro_testing {

namespace fs = std::filesystem;

void FleetTest::SetUp() {
    passphraseFile_ = PrivateFile("passphrase", std::string(kPassphrase) + "\n");
    passwordFile_ = PrivateFile("password", "s3cret\n");
}

std::string FleetTest::PrivateFile(const std::string& name, const std::string& text) {
    const std::string path = temporary_.Path() + "/" + name;
    WriteFile(path, text, fs::perms::owner_read | fs::perms::owner_write);
    return path;
}

Outcome FleetTest::In(const std::string& home, std::vector<std::string> arguments,
                      const std::string& input) {
    // The option goes before the subcommand, so {"status", "--json"} runs as --home PATH status
    // --json.
    arguments.insert(arguments.begin(), {"--home", HomePath(home)});
    return RunWendaro(std::move(arguments), input);
}

Outcome FleetTest::InitOnServer(const std::string& home, const std::string& owner,
                                const char* role) {
    return In(home, {"init", "--passphrase-file", passphraseFile_, "--store", Store(role),
                     "--owner", owner});
}

Outcome FleetTest::InitOnFile(const std::string& home) {
    return In(home, {"init", "--passphrase-file", passphraseFile_});
}

Outcome FleetTest::Run(const std::string& home) {
    return In(home, {"run", "--passphrase-file", passphraseFile_});
}

nlohmann::json FleetTest::Status(const std::string& home) {
    const Outcome status = In(home, {"status", "--json"});
    EXPECT_EQ(0, status.code) << status.err;
    // The check above does not stop the test, so a failed command yields a null value here; its
    // output need not be JSON, and parse throws on text that is not.
    return status.code == 0 ? nlohmann::json::parse(status.out) : nlohmann::json();
}

nlohmann::json FleetTest::StatusOnServer(const std::string& owner) {
    const Outcome status = RunWendaro({"status", "--json", "--store", Admin(), "--user", owner});
    EXPECT_EQ(0, status.code) << status.err;
    return status.code == 0 ? nlohmann::json::parse(status.out) : nlohmann::json();
}

nlohmann::json FleetTest::Creds(const std::string& home) {
    const Outcome creds = In(home, {"creds", "--json"});
    EXPECT_EQ(0, creds.code) << creds.err;
    return creds.code == 0 ? nlohmann::json::parse(creds.out) : nlohmann::json();
}

}  // namespace wendaro_testing
