// `wendaro init`: sets up a home folder (the --home option, else
// WENDARO_HOME, else the user's data folder) for the agent: both registry
// hives with the values the module and its components read, an application
// template file, and the credential store with the user's passphrase
// verifier. Folders are made 0700, files 0600.
//
// The home is made in a new folder, or in an existing empty one of the
// user's that nobody else may write. A folder that holds anything (an
// existing home: either hive, the store or the template file present) is
// left alone unless --force is given; with it the settings and the template
// file are written again, and an existing store keeps its passphrase
// verifier (replacing it would make every protected value unreadable).
// Everything is checked before anything is written: an unsafe home
// (agent/HomeCheck.h), a damaged hive or database stops it with nothing
// changed.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "agent/HomeCheck.h"
#include "cli/Commands.h"
#include "cli/ExitCodes.h"
#include "cli/Installation.h"
#include "cli/StoreAccess.h"
#include "cli/System.h"
#include "cli/TemplateSample.h"
#include "components/store/StoreDatabase.h"
#include "components/store/StoreProtection.h"
#include "components/store/StoreSettings.h"
#include "module/foundation/RegistryNames.h"
#include "platform/Home.h"
#include "platform/Registry.h"
#include "platform/UniqueHandle.h"

namespace cli {

namespace {

constexpr DWORD kDefaultDeletedDays = 30;

struct InitOptions {
    bool force = false;
    // The server store's connection and owner (default: the account name),
    // instead of a SQLite file in the home.
    std::optional<std::string> store;
    std::optional<std::string> owner;
    std::optional<std::string> templates;  // copied instead of the sample
    agent::PassphraseSource passphrase;
};

std::string Join(const char* key, const char* section) { return std::string(key) + "\\" + section; }

// One registry value to write: its root, key, name and either text or a
// number.
struct Setting {
    HKEY root;
    std::string key;
    const char* name;
    std::optional<std::string> text;
    DWORD number = 0;
};

bool WriteSetting(const Setting& setting, std::string* message) {
    return setting.text ? WriteRegistryValue(setting.root, setting.key, setting.name, REG_SZ,
                                             reinterpret_cast<const BYTE*>(setting.text->c_str()),
                                             static_cast<DWORD>(setting.text->size() + 1), message)
                        : WriteRegistryValue(setting.root, setting.key, setting.name, REG_DWORD,
                                             reinterpret_cast<const BYTE*>(&setting.number),
                                             sizeof(setting.number), message);
}

// The host check's list of agent programs with `executable` in it: an
// existing list keeps its entries, and gains this one when it lacks it.
std::string AgentList(const std::string& executable) {
    detail::CRegistryKey key;
    std::string list;
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, Join(kProductKey, kShellSection).c_str(), 0, KEY_READ,
                      key.Put()) != ERROR_SUCCESS ||
        !detail::ReadRegistryText(key.Get(), kAgentListEntry, &list)) {
        return executable;
    }
    for (size_t start = 0; start <= list.size();) {
        size_t end = list.find(kAgentListSeparator, start);
        if (end == std::string::npos) end = list.size();
        if (list.compare(start, end - start, executable) == 0) return list;
        start = end + 1;
    }
    if (!list.empty() && list.back() != kAgentListSeparator) list += kAgentListSeparator;
    return list + executable;
}

class CInit {
  public:
    explicit CInit(const InitOptions& options) : options_(options) {}
    int Run();

  private:
    // The home folder that exists already: a folder of the user's that
    // nobody else may write, and without --force an empty one. False with
    // *code set when it must be left.
    bool CheckExistingFolder(int* code);
    // What exists already; false with *code set when the home must be left.
    bool Survey(int* code);
    // Whether the existing store has a verifier; false with *code on error.
    bool ReadStoreState(int* code);
    // Stores the verifier of passphrase_ in a new store.
    int MakeStore();
    int WriteSettings();

    const InitOptions& options_;
    std::string home_;
    bool homeExisted_ = false;
    std::string templatePath_;
    std::string templateText_;
    store::StoreSettings settings_;
    store::ServerStoreSettings server_;
    bool storeExisted_ = false;
    bool keepVerifier_ = false;
    agent::CPassphrase passphrase_;
};

bool CInit::CheckExistingFolder(int* code) {
    std::string message;
    if (!agent::CheckHomeFolder(home_, &message)) {
        *code = Fail(kExitSetup, message);
        return false;
    }
    if (options_.force) return true;
    std::vector<std::string> present;
    for (const char* name :
         {kMachineHiveFile, kUserHiveFile, store::kDefaultDatabaseFile, kTemplateFile}) {
        if (PathExists(detail::HomePath(name))) present.push_back(detail::HomePath(name));
    }
    if (!present.empty()) {
        std::string list;
        for (const std::string& path : present) list += (list.empty() ? "" : ", ") + path;
        *code = Fail(kExitExists, "the home " + home_ + " is set up already (" + list +
                                      "); give --force to write its settings again");
        return false;
    }
    std::error_code error;
    if (!std::filesystem::is_empty(home_, error) || error) {
        *code = Fail(kExitExists, "the folder " + home_ +
                                      " is not empty: init makes a home in a new or empty "
                                      "folder only (give --force to make one in it all the same)");
        return false;
    }
    return true;
}

bool CInit::Survey(int* code) {
    if (homeExisted_ && !CheckExistingFolder(code)) return false;
    // A damaged hive is never overwritten, and nothing else may be written
    // next to it either; nor into a home that others could have changed:
    // stop before anything changes.
    std::string message;
    if (!agent::CheckHome(agent::HomeUse::kCreate, &message)) {
        *code = Fail(kExitSetup, message);
        return false;
    }
    settings_ = store::ReadStoreSettings();
    if (options_.store) {
        std::string message;
        if (!agent::HasServerStore(&message)) {
            *code = Fail(kExitSetup, "--store: " + message);
            return false;
        }
        server_ = store::ReadServerStoreSettings();
        server_.connection = *options_.store;
        if (options_.owner) server_.owner = *options_.owner;
    }
    // A full path: the profile reader looks for a bare name elsewhere (in
    // the Windows folder on Windows), and the pass may start in any folder.
    std::error_code error;
    templatePath_ = std::filesystem::absolute(detail::HomePath(kTemplateFile), error).string();
    if (error) templatePath_ = detail::HomePath(kTemplateFile);
    storeExisted_ = options_.store || PathExists(settings_.databasePath);
    for (const char* component :
         {kSupportLibraryName, options_.store ? kServerStoreServerName : kStoreServerName,
          kEventServerName}) {
        if (!PathExists(ComponentPath(component))) {
            *code = Fail(kExitSetup, "missing component " + ComponentPath(component));
            return false;
        }
    }
    if (options_.templates) {
        std::ifstream in(*options_.templates, std::ios::binary);
        templateText_.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
        if (!in.good() && !in.eof()) {
            *code = Fail(kExitSetup, "cannot read " + *options_.templates);
            return false;
        }
    } else {
        templateText_ = kTemplateSample;
    }
    return ReadStoreState(code);
}

bool CInit::ReadStoreState(int* code) {
    if (!storeExisted_) return true;
    if (options_.store) {
        // The owner's registration and rights are checked here, before
        // anything is written; a verifier there already is kept.
        store::ProtectionRecord record;
        std::string message;
        switch (agent::ReadServerProtectionRecord(server_, &record, &message)) {
            case store::StoreStatus::kOk:
                keepVerifier_ = true;
                return true;
            case store::StoreStatus::kNotFound:
                return true;
            default:
                *code = Fail(kExitSetup, "cannot use the server store: " + OnCommandLine(message));
                return false;
        }
    }
    store::CStoreDatabase database;
    store::ProtectionRecord record;
    store::StoreStatus status = database.Open(settings_.databasePath, settings_.busyTimeoutMs);
    if (status == store::StoreStatus::kOk) status = database.ReadProtection(&record);
    if (status == store::StoreStatus::kOk) {
        keepVerifier_ = true;
        return true;
    }
    if (status == store::StoreStatus::kNotFound) return true;
    *code = Fail(kExitSetup, "cannot use the store: " + database.Message());
    return false;
}

int CInit::MakeStore() {
    std::string message;
    const store::PassphraseResult made =
        options_.store ? agent::CreateServerPassphraseVerifier(server_, passphrase_.Data(),
                                                               passphrase_.Size(), &message)
                       : store::CreatePassphraseVerifier(settings_.databasePath, passphrase_.Data(),
                                                         passphrase_.Size(), &message);
    switch (made) {
        case store::PassphraseResult::kOk:
            return kExitOk;
        case store::PassphraseResult::kVerifierExists:
            // Another process set one since the survey; it stays.
            keepVerifier_ = true;
            return kExitOk;
        default:
            return Fail(kExitSetup, "cannot make the store: " + message);
    }
}

int CInit::WriteSettings() {
    const std::string shell = Join(kProductKey, kShellSection);
    const std::string executable = ExecutablePath();
    const std::string folder = executable.substr(0, executable.find_last_of("/\\"));
    const Setting settings[] = {
        {HKEY_LOCAL_MACHINE, kProductKey, kInstallPathValue, folder},
        {HKEY_LOCAL_MACHINE, shell, kStoreResourceEntry,
         ComponentPath(options_.store ? kServerStoreServerName : kStoreServerName)},
        {HKEY_LOCAL_MACHINE, shell, kAgentListEntry, AgentList(executable)},
        {HKEY_LOCAL_MACHINE, Join(kExtensionsKey, kEventManagerSection), kEventManagerPathEntry,
         ComponentPath(kEventServerName)},
        {HKEY_CURRENT_USER, Join(kExtensionsKey, kAccessManagerSection), kTemplateListEntry,
         templatePath_},
        {HKEY_CURRENT_USER, Join(kProvisioningKey, kSettingsSection), kModifyNotExistEntry,
         std::nullopt, kDefaultModifyNotExist},
        {HKEY_CURRENT_USER, shell, kDeletedDaysEntry, std::nullopt, kDefaultDeletedDays},
    };
    std::vector<Setting> storeSettings;
    if (options_.store) {
        storeSettings.push_back({HKEY_CURRENT_USER, store::kStoreSettingsKey,
                                 store::kConnectionValueName, server_.connection});
        if (options_.owner) {
            storeSettings.push_back({HKEY_CURRENT_USER, store::kStoreSettingsKey,
                                     store::kOwnerValueName, server_.owner});
        }
    }
    std::string message;
    std::string machine;
    std::string user;
    std::vector<Setting> all(std::begin(settings), std::end(settings));
    all.insert(all.end(), storeSettings.begin(), storeSettings.end());
    for (const Setting& setting : all) {
        if (!WriteSetting(setting, &message)) return Fail(kExitSetup, message);
        std::string& list = setting.root == HKEY_LOCAL_MACHINE ? machine : user;
        list += (list.empty() ? "" : ", ") + setting.key + "\\" + setting.name;
    }
    if (!options_.store) {
        // A home that was set up on a server before keeps no trace of it:
        // its store is the file from now on.
        if (!DeleteRegistryValue(HKEY_CURRENT_USER, store::kStoreSettingsKey,
                                 store::kConnectionValueName, &message) ||
            !DeleteRegistryValue(HKEY_CURRENT_USER, store::kStoreSettingsKey,
                                 store::kOwnerValueName, &message)) {
            return Fail(kExitSetup, message);
        }
    }
    std::printf("registry   %s: %s\n", detail::HomePath(kMachineHiveFile).c_str(), machine.c_str());
    std::printf("registry   %s: %s\n", detail::HomePath(kUserHiveFile).c_str(), user.c_str());
    return kExitOk;
}

int CInit::Run() {
    home_ = detail::HomeDirectory();
    homeExisted_ = PathExists(home_);
    int code = kExitOk;
    if (!Survey(&code)) return code;
    // Asked before anything is made, so that a cancelled prompt leaves no
    // trace.
    if (!keepVerifier_) {
        std::string message;
        const agent::PassphraseStatus read = agent::ReadPassphrase(
            options_.passphrase, agent::PassphraseUse::kNew, &passphrase_, &message);
        if (read != agent::PassphraseStatus::kOk) return Fail(ExitCodeOf(read), message);
    }
    if (!homeExisted_ && !detail::EnsurePrivateDirectory(home_)) {
        return Fail(kExitSetup, "cannot make the home " + home_ + ": " + std::strerror(errno));
    }
    if (!keepVerifier_) {
        if (const int made = MakeStore(); made != kExitOk) return made;
    }
    std::printf("home       %s%s\n", home_.c_str(), homeExisted_ ? " (existing)" : "");
    const std::string where = options_.store ? "server store of owner \"" + server_.owner + "\" (" +
                                                   server_.connection + ")"
                                             : settings_.databasePath;
    std::printf(
        "store      %s%s\n", where.c_str(),
        keepVerifier_ ? " (kept: an existing store keeps its passphrase)" : " (new passphrase)");
    if (const int written = WriteSettings(); written != kExitOk) return written;
    std::string message;
    if (!ReplacePrivateFile(templatePath_, templateText_, &message)) {
        return Fail(kExitSetup, message);
    }
    std::printf("templates  %s (%s)\n", templatePath_.c_str(),
                options_.templates ? ("copied from " + *options_.templates).c_str()
                                   : "sample: one application of each type");
    return kExitOk;
}

}  // namespace

void AddInitCommand(CLI::App* app, CommandAction* action) {
    auto options = std::make_shared<InitOptions>();
    CLI::App* command = AddCommand(
        app, "init",
        "Set up a home: the registry hives, the template file and the store\n"
        "Makes both registry hives, the application template file and the credential store "
        "with the passphrase (asked twice at the terminal), in a new folder or an empty one of "
        "the user's that nobody else may write.",
        kInitCommand);
    command->add_flag("--force", options->force,
                      "Write the settings and the template file of an existing home again (an "
                      "existing store keeps its passphrase)");
    command
        ->add_option("--templates", options->templates,
                     "Copy this application template file instead of writing the sample")
        ->check(CLI::ExistingFile);
    CLI::Option* store = command->add_option(
        "--store", options->store,
        "Keep the user's store on the server store of this libpq connection string or URI "
        "(no password in it: a password file, peer authentication or a client certificate) "
        "instead of a file in the home; the user must be registered there");
    command
        ->add_option("--owner", options->owner,
                     "The user's name on the server store (default: the account name)")
        ->needs(store);
    AddPassphraseOptions(command, &options->passphrase, nullptr);
    SetAction(command, action, [options](const CommandContext&) { return CInit(*options).Run(); });
}

}  // namespace cli
