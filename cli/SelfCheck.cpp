// `wendaro selfcheck`: exercises the platform layer in the current home
// folder and prints one line per area, so that an installation can be
// checked before the first provisioning pass.
#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "agent/HomeCheck.h"
#include "cli/Commands.h"
#include "cli/ExitCodes.h"
#include "module/host/SupportExports.h"
#include "platform/Com.h"
#include "platform/Crypt.h"
#include "platform/Home.h"
#include "platform/Loader.h"
#include "platform/Profile.h"
#include "platform/Registry.h"
#include "platform/Text.h"
#include "platform/Time.h"
#include "platform/UniqueHandle.h"

namespace {

struct Check {
    const char* area;
    // Returns an empty text on success, else what went wrong.
    std::function<std::string()> run;
};

std::string CheckHome() {
    const std::string home = detail::HomeDirectory();
    if (!detail::EnsurePrivateDirectory(home)) return "cannot create " + home;
    return {};
}

// Writes, reads back and deletes a value under the product's own key, which
// the installation has anyway, so that the check leaves nothing behind.
std::string CheckRegistry() {
    constexpr const char* kKey = "SOFTWARE\\Tessarine";
    constexpr const char* kValue = "SelfCheckProbe";
    const char text[] = "self-check";
    for (HKEY root : {HKEY_CURRENT_USER, HKEY_LOCAL_MACHINE}) {
        const char* hive = root == HKEY_CURRENT_USER ? "user" : "machine";
        detail::CRegistryKey owned;
        if (RegCreateKeyExA(root, kKey, 0, nullptr, REG_OPTION_NON_VOLATILE, KEY_ALL_ACCESS,
                            nullptr, owned.Put(), nullptr) != ERROR_SUCCESS) {
            return std::string("cannot create a key in the ") + hive +
                   " hive: " + detail::LastHiveError();
        }
        const HKEY key = owned.Get();
        std::string problem;
        BYTE read[32] = {};
        DWORD size = sizeof(read);
        DWORD type = REG_NONE;
        if (RegSetValueExA(key, kValue, 0, REG_SZ, reinterpret_cast<const BYTE*>(text),
                           sizeof(text)) != ERROR_SUCCESS) {
            problem = std::string("cannot write to the ") + hive + " hive";
        } else if (RegQueryValueExA(key, kValue, nullptr, &type, read, &size) != ERROR_SUCCESS ||
                   type != REG_SZ || size != sizeof(text) || std::memcmp(read, text, size) != 0) {
            problem = std::string("the ") + hive + " hive did not read back what was written";
        }
        RegDeleteValueA(key, kValue);
        if (!problem.empty()) return problem;
    }
    return {};
}

std::string CheckTime() {
    SYSTEMTIME now{};
    GetSystemTime(&now);
    FILETIME converted{};
    if (!SystemTimeToFileTime(&now, &converted)) return "the clock gives an invalid date";
    SYSTEMTIME back{};
    if (!FileTimeToSystemTime(&converted, &back) || std::memcmp(&back, &now, sizeof(now)) != 0) {
        return "time conversion does not round-trip";
    }
    return {};
}

std::string CheckText() {
    if (lstrcmpiA("\xC9t\xC9", "\xE9t\xE9") != 0 || lstrcmpA("abc", "ABC") == 0) {
        return "text comparison is wrong";
    }
    return {};
}

std::string CheckProfile() {
    const std::string path = detail::HomePath("selfcheck.ini");
    {
        std::ofstream file(path);
        file << "[First]\na=1\n[Second]\n";
    }
    char names[64] = {};
    const DWORD length = GetPrivateProfileSectionNamesA(names, sizeof(names), path.c_str());
    std::remove(path.c_str());
    if (length != 13 || std::memcmp(names, "First\0Second\0", 14) != 0) {
        return "profile section names read wrongly";
    }
    return {};
}

std::string CheckGuid() {
    GUID guid{};
    const char* text = "{1A435B20-EC13-11D0-9D82-0000C0235DDA}";
    if (!detail::GuidFromString(text, &guid) || detail::GuidToString(guid) != text) {
        return "GUID text form does not round-trip";
    }
    return {};
}

// A throw-away container in the home's user key store: generate a pair,
// encrypt one block with its public half, decrypt it with the private half.
std::string CheckCrypto() {
    constexpr const char* kContainer = "wendaro selfcheck";
    CCryptProvider provider;
    if (!CryptAcquireContextA(provider.Put(), kContainer, nullptr, PROV_RSA_AES, 0) &&
        !CryptAcquireContextA(provider.Put(), kContainer, nullptr, PROV_RSA_AES, CRYPT_NEWKEYSET)) {
        return "cannot open a key container in the user key store";
    }
    // Removes the container on every way out.
    auto removeContainer = MakeScopeExit([] {
        HCRYPTPROV removed = 0;
        CryptAcquireContextA(&removed, kContainer, nullptr, PROV_RSA_AES, CRYPT_DELETEKEYSET);
    });
    CCryptKey key;
    BYTE block[128] = {'s', 'e', 'l', 'f'};
    DWORD length = 4;
    if (!CryptGenKey(provider.Get(), AT_KEYEXCHANGE, CRYPT_EXPORTABLE, key.Put())) {
        return "cannot generate a key pair";
    }
    if (!CryptEncrypt(key.Get(), 0, TRUE, 0, block, &length, sizeof(block))) {
        return "cannot encrypt with the public key";
    }
    if (!CryptDecrypt(key.Get(), 0, TRUE, 0, block, &length) || length != 4 ||
        std::memcmp(block, "self", 4) != 0) {
        return "decryption did not give back the plaintext";
    }
    return {};
}

// The support library, by its platform name, found beside this program.
std::string CheckLoader() {
    const CLibrary library(LoadLibraryA(kSupportLibraryName));
    if (!library) return std::string("cannot load ") + kSupportLibraryName;
    const bool bound = GetProcAddress(library.Get(), "TandilNotificationCount") != nullptr;
    return bound ? std::string() : "the support library lacks its exports";
}

int RunSelfCheck() {
    // The checks write into the home: never into one that others could have
    // changed.
    std::string message;
    if (!agent::CheckHome(agent::HomeUse::kCreate, &message)) {
        return cli::Fail(cli::kExitSetup, message);
    }
    const std::vector<Check> checks = {
        {"home", CheckHome},     {"registry", CheckRegistry}, {"time", CheckTime},
        {"text", CheckText},     {"profile", CheckProfile},   {"guid", CheckGuid},
        {"crypto", CheckCrypto}, {"loader", CheckLoader},
    };
    std::printf("home: %s\n", detail::HomeDirectory().c_str());
    int failures = 0;
    for (const Check& check : checks) {
        const std::string problem = check.run();
        if (problem.empty()) {
            std::printf("ok    %s\n", check.area);
        } else {
            std::printf("FAIL  %s: %s\n", check.area, problem.c_str());
            ++failures;
        }
    }
    // A check that fails is a fault of the installation.
    return failures == 0 ? cli::kExitOk : cli::kExitSetup;
}

}  // namespace

namespace cli {

void AddSelfCheckCommand(CLI::App* app, CommandAction* action) {
    CLI::App* command = AddCommand(app, "selfcheck",
                                   "Check the platform layer in the home\n"
                                   "Registry hives, clocks, text, profile files, GUIDs, a key "
                                   "container and the loader, one line each.",
                                   kSelfCheckCommand);
    SetAction(command, action, [](const CommandContext&) { return RunSelfCheck(); });
}

}  // namespace cli
