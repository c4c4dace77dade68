// `wendaro creds`: the user's credential list as the agent keeps it: the
// index section "AccessManager" with its Counter, and one section CfgItem<n>
// per credential for n from 0 to Counter - 1 (a deleted number has no
// section and is skipped). The user id and the secrets are protected values:
// shown as ******** (present) or - (absent) unless --show-secrets is given
// with the passphrase. Writes nothing.
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "cli/AdminCommands.h"
#include "cli/ExitCodes.h"
#include "cli/Installation.h"
#include "cli/StoreAccess.h"
#include "cli/ValueText.h"
#include "components/store/StoreResults.h"
#include "module/foundation/TimeStamp.h"
#include "module/host/StoredValueCodec.h"

namespace cli {

namespace {

constexpr char kMask[] = "********";

struct CredsOptions {
    bool json = false;
    bool showSecrets = false;
    PassphraseSource passphrase;
};

// Clear values, protected values and time stamps of a credential section,
// in the order they are shown.
constexpr const char* kTexts[] = {"ConfigKey", "ConfigName", "URL", "Description"};
constexpr const char* kSecrets[] = {"IDName", "PassKey", "OldPassKey", "IDOther1", "IDOther2"};
constexpr const char* kTimes[] = {"Modified", "LastUsed", "LastPwdChange"};

// What one value shows: its text, or nothing when absent.
using Shown = std::optional<std::string>;

Shown ReadSecretValue(IManageStorage* store, const char* name, bool show) {
    BYTE* data = nullptr;
    DWORD length = 0;
    const HRESULT hr = store->ReadValue(name, &data, &length);
    if (hr == store::kStoreAccessDenied) return kMask;
    if (FAILED(hr) || data == nullptr) return std::nullopt;
    return show ? ShownValue(data, length) : std::string(kMask);
}

Shown ReadTime(IManageStorage* store, const char* name) {
    BYTE* data = nullptr;
    DWORD length = 0;
    (void)store->ReadValue(name, &data, &length);
    SYSTEMTIME time{};
    if (data == nullptr || !DecodeTimeStamp(data, length, &time)) return std::nullopt;
    return LocalTimeText(time);
}

// True when the current section holds no value at all (a deleted number).
bool IsEmptySection(IManageStorage* store) {
    char* list = nullptr;
    const HRESULT hr = store->ListValueNames(&list, nullptr);
    const bool empty = FAILED(hr) || list == nullptr || list[0] == '\0';
    CoTaskMemFree(list);
    return empty;
}

int RunCreds(const CredsOptions& options) {
    store::StoreSettings settings;
    CStoreAccess access;
    if (const int code = access.OpenInHome(&settings); code != kExitOk) return code;
    if (options.showSecrets) {
        std::string message;
        const int code = access.Authenticate(options.passphrase, settings.databasePath, &message);
        if (code != kExitOk) return Fail(code, message);
    }
    IManageStorage* store = access.Store();
    (void)store->SelectSection(0, "AccessManager");
    // Counter is unsigned here: every number below it may have a section.
    DWORD count = 0;
    if (!ReadStoredCounter(store, "Counter", &count)) count = 0;

    nlohmann::ordered_json listing = nlohmann::ordered_json::array();
    for (DWORD n = 0; n < count; ++n) {
        const std::string section = NumberedName("CfgItem", n);
        (void)store->SelectSection(0, section.c_str());
        if (IsEmptySection(store)) continue;
        nlohmann::ordered_json entry = {{"section", section}, {"number", n}};
        for (const char* name : kTexts) {
            std::string text;
            entry[name] = ReadStoredText(store, name, &text) ? nlohmann::ordered_json(text)
                                                             : nlohmann::ordered_json();
        }
        for (const char* name : kSecrets) {
            const Shown shown = ReadSecretValue(store, name, options.showSecrets);
            entry[name] = shown ? nlohmann::ordered_json(*shown) : nlohmann::ordered_json();
        }
        for (const char* name : kTimes) {
            const Shown shown = ReadTime(store, name);
            entry[name] = shown ? nlohmann::ordered_json(*shown) : nlohmann::ordered_json();
        }
        listing.push_back(std::move(entry));
    }
    if (options.json) {
        PrintJson(&listing);
        return kExitOk;
    }
    if (listing.empty()) std::printf("no credentials\n");
    for (const auto& entry : listing) {
        std::printf("%s\n", entry["section"].get_ref<const std::string&>().c_str());
        for (const auto& [name, value] : entry.items()) {
            if (name == "section" || name == "number") continue;
            std::printf("  %-14s %s\n", name.c_str(),
                        value.is_string() ? value.get_ref<const std::string&>().c_str() : "-");
        }
    }
    WipeStrings(&listing);
    return kExitOk;
}

}  // namespace

void AddCredsCommand(CLI::App* app, CommandAction* action) {
    auto options = std::make_shared<CredsOptions>();
    CLI::App* command = AddCommand(
        app, "creds",
        "List the user's credentials (AccessManager, CfgItem0 to CfgItem<Counter-1>): ConfigKey, "
        "ConfigName, URL, Description, the protected IDName, PassKey, OldPassKey, IDOther1 and "
        "IDOther2 (masked as ******** unless --show-secrets), and the Modified, LastUsed and "
        "LastPwdChange times (local time); - marks an absent value");
    command->add_flag("--json", options->json,
                      "Print a JSON array (absent values are null, masked ones \"********\")");
    CLI::Option* show = command->add_flag(
        "--show-secrets", options->showSecrets,
        "Show the protected values (asks for the passphrase); values that are not printable "
        "text are shown as hex: and their hex digits");
    AddPassphraseOptions(command, &options->passphrase, show);
    SetAction(command, action, [options] { return RunCreds(*options); });
}

}  // namespace cli
