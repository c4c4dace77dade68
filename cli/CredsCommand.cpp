// `wendaro creds`: the user's credential list as the agent keeps it: the
// index section "AccessManager" with its Counter, and one section CfgItem<n>
// per credential for n from 0 to Counter - 1 (a deleted number has no
// section and is skipped). The user id and the secrets are protected values:
// shown as ******** (present) or - (absent) unless --show-secrets is given
// with the passphrase. Writes nothing.
#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "cli/Commands.h"
#include "cli/ExitCodes.h"
#include "cli/Installation.h"
#include "cli/StoreAccess.h"
#include "cli/ValueText.h"
#include "components/store/StoreResults.h"
#include "module/credentials/CredentialNames.h"
#include "module/foundation/TimeStamp.h"
#include "module/host/StoredValueCodec.h"

namespace cli {

namespace {

constexpr char kMask[] = "********";

struct CredsOptions {
    bool json = false;
    bool showSecrets = false;
    agent::PassphraseSource passphrase;
};

// The values of a credential section in the order they are shown: the
// store's name, which the table shows, the JSON listing's, and what the value
// is: clear text, a protected value, or a time stamp.
enum class ValueKind { kText, kSecret, kTime };
struct ShownValueName {
    const char* stored;
    const char* json;
    ValueKind kind;
};
constexpr ShownValueName kShownValues[] = {
    {kConfigKeyValue, "configKey", ValueKind::kText},
    {kConfigNameValue, "configName", ValueKind::kText},
    {kUrlValue, "url", ValueKind::kText},
    {kCredentialDescriptionValue, "description", ValueKind::kText},
    {kIdNameValue, "idName", ValueKind::kSecret},
    {kPassKeyValue, "passKey", ValueKind::kSecret},
    {kOldPassKeyValue, "oldPassKey", ValueKind::kSecret},
    {kIdOther1Value, "idOther1", ValueKind::kSecret},
    {kIdOther2Value, "idOther2", ValueKind::kSecret},
    {kModifiedValue, "modified", ValueKind::kTime},
    {kLastUsedValue, "lastUsed", ValueKind::kTime},
    {kLastPwdChangeValue, "lastPwdChange", ValueKind::kTime},
};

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
    agent::HomeStore home;
    CStoreAccess access;
    if (const int code = access.OpenInHome(&home); code != kExitOk) return code;
    if (options.showSecrets) {
        std::string message;
        const int code = access.Authenticate(options.passphrase, home, &message);
        if (code != kExitOk) return Fail(code, message);
    }
    IManageStorage* store = access.Store();
    (void)store->SelectSection(0, kCredentialListSection);
    // Counter is unsigned here: every number below it may have a section.
    DWORD count = 0;
    if (!ReadStoredCounter(store, kCounterValue, &count)) count = 0;

    nlohmann::ordered_json listing = nlohmann::ordered_json::array();
    for (DWORD n = 0; n < count; ++n) {
        const std::string section = NumberedName(kCredentialSectionPrefix, n);
        (void)store->SelectSection(0, section.c_str());
        if (IsEmptySection(store)) continue;
        nlohmann::ordered_json entry = {{"section", section}, {"number", n}};
        for (const ShownValueName& name : kShownValues) {
            Shown shown;
            switch (name.kind) {
                case ValueKind::kText:
                    if (std::string text; ReadStoredText(store, name.stored, &text)) shown = text;
                    break;
                case ValueKind::kSecret:
                    shown = ReadSecretValue(store, name.stored, options.showSecrets);
                    break;
                case ValueKind::kTime:
                    shown = ReadTime(store, name.stored);
                    break;
            }
            entry[name.json] = shown ? nlohmann::ordered_json(*shown) : nlohmann::ordered_json();
            if (shown) SecureZeroMemory(shown->data(), shown->size());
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
        for (const ShownValueName& name : kShownValues) {
            const auto& value = entry[name.json];
            std::printf("  %-14s %s\n", name.stored,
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
        "List the user's credentials, secrets masked\n"
        "The credential list (AccessManager, CfgItem0 to CfgItem<Counter-1>): ConfigKey, "
        "ConfigName, URL, Description, the protected IDName, PassKey, OldPassKey, IDOther1 and "
        "IDOther2 (masked as ******** unless --show-secrets), and the Modified, LastUsed and "
        "LastPwdChange times (local time); - marks an absent value.",
        kCredsCommand);
    command->add_flag("--json", options->json,
                      "Print a JSON array (names in camelCase; absent values are null, masked ones "
                      "\"********\")");
    CLI::Option* show = command->add_flag(
        "--show-secrets", options->showSecrets,
        "Show the protected values (asks for the passphrase); values that are not printable "
        "text are shown as hex: and their hex digits");
    AddPassphraseOptions(command, &options->passphrase, show);
    SetAction(command, action, [options](const CommandContext&) { return RunCreds(*options); });
}

}  // namespace cli
