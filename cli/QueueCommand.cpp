// `wendaro queue add|modify|delete|import`: instructions for the user of the
// home, written as the administrator's side writes them (admin/) and
// appended to "ProvManager" while the pass mutex is held.
//
// Before anything is written every input is checked: the user's published
// key (a pass publishes it), the ConfigKey against the sections of the
// application template file that the user hive's EntList names (add and
// modify only: a delete may name an application that has no template any
// more), the time texts, and the secret files. Then the mutex is taken (a
// running pass is waited for up to --wait seconds), the instructions are
// encrypted and written, and the store is saved once.
//
// Secrets never come from the command line: the password is read from a
// private file, from standard input or at the terminal without echo. The
// third and fourth fields are identity fields (a domain, an account number)
// and may be given as text, but they are stored protected like the password,
// so a private file may give them instead (--third-file, --fourth-file) when
// they are secret. The user id is an identity field, given as text.
#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "admin/InstructionWriter.h"
#include "admin/PassLock.h"
#include "admin/TimeText.h"
#include "agent/HomeCheck.h"
#include "cli/Commands.h"
#include "cli/ExitCodes.h"
#include "cli/ImportJson.h"
#include "cli/Installation.h"
#include "cli/StoreAccess.h"
#include "cli/ValueText.h"
#include "module/foundation/RegistryNames.h"
#include "module/foundation/TemplateSectionList.h"
#include "platform/UniqueHandle.h"
#include "platform/Version.h"

namespace cli {

namespace {

constexpr char kProvisioningAgent[] = "wendaro queue";
constexpr unsigned kLargestWaitSeconds = 86400;
// An import file larger than this is refused before it is parsed.
constexpr size_t kLargestImportFile = 16 * 1024 * 1024;

constexpr char kImportHelp[] =
    "Queue every instruction of a JSON file, all or nothing\n"
    "Every entry is checked first "
    "(an entry with a bad field, an unknown ConfigKey or a time that does not parse queues "
    "nothing, and the error names the entry), then all are written and saved at once.\n"
    "FILE holds secrets and must be a regular file that only its owner may read and write. "
    "It is a JSON array of objects, one per instruction:\n"
    "  [{\"operation\": \"add\", \"configKey\": \"mail.example\", \"configName\": \"Mail\",\n"
    "    \"description\": \"office mail\", \"userId\": \"alice\", \"password\": \"s3cret\",\n"
    "    \"third\": \"EUROPE\", \"fourth\": \"\", \"cipher\": \"aes256\",\n"
    "    \"at\": \"2026-01-05 08:00\"},\n"
    "   {\"operation\": \"delete\", \"configKey\": \"old.example\", \"userId\": \"alice\"}]\n"
    "\"operation\" (add, modify or delete) and \"configKey\" are required; every other member "
    "is optional and, as every value, a string. \"cipher\" is 3des or aes256 (default aes256), "
    "\"at\" a time as --at takes it (default now). A delete takes no password. Any other "
    "member is an error.";

std::string NewUid() {
    std::random_device random;
    char text[33];
    for (int i = 0; i < 4; ++i) {
        std::snprintf(text + 8 * i, 9, "%08x", static_cast<unsigned>(random()));
    }
    return text;
}

std::string UserName() {
    char name[256];
    DWORD size = sizeof name;
    return GetUserNameA(name, &size) ? std::string(name) : std::string();
}

SecretBytes ToSecret(const agent::CPassphrase& secret) {
    return SecretBytes(reinterpret_cast<const BYTE*>(secret.Data()),
                       reinterpret_cast<const BYTE*>(secret.Data()) + secret.Size());
}

// One instruction as the administrator asked for it, before it is written.
struct Request {
    std::string operation;  // "ADD", "MODIFY", "DELETE"
    std::string configKey;
    std::string configName;
    std::string description;
    std::optional<SecretBytes> userId, password, third, fourth;
    ALG_ID cipher = CALG_AES_256;
    SYSTEMTIME executionTime{};
};

bool CipherOf(const std::string& name, ALG_ID* cipher) {
    if (name == "aes256")
        *cipher = CALG_AES_256;
    else if (name == "3des")
        *cipher = CALG_3DES;
    else
        return false;
    return true;
}

// The command line of add, modify and delete.
struct QueueOptions {
    std::string operation;
    std::string configKey;
    std::string configName;
    std::string description;
    std::optional<std::string> userId, third, fourth;
    std::string thirdFile, fourthFile;
    std::string passwordFile;
    bool passwordStdin = false;
    bool noPassword = false;
    std::string cipher = "aes256";
    std::optional<std::string> at;
    unsigned waitSeconds = 30;
    std::string importFile;  // import only
};

// What every queueing run shares: the home's store, the user's published
// key and the template file's sections.
class CQueue {
  public:
    explicit CQueue(const QueueOptions& options) : options_(options) {}

    int RunOne();
    int RunImport();

  private:
    // The store, the published key and the template names.
    int Prepare();
    // An error naming what is refused, unless `request` can be queued.
    bool Check(const Request& request, std::string* why) const;
    int ReadSecrets(Request* request);
    // Takes the pass mutex, queues everything, prints what was written.
    int Queue(const std::vector<Request>& requests);

    const QueueOptions& options_;
    store::StoreSettings settings_;
    CStoreAccess access_;
    std::vector<BYTE> publicKey_;
    std::string templatePath_;
    CTemplateSectionList templates_;
};

int CQueue::Prepare() {
    if (const int code = access_.OpenInHome(&settings_); code != kExitOk) return code;
    if (!FindPublishedUserKey(access_.Store(), &publicKey_)) {
        return Fail(kExitRefused,
                    "no provisioning key is published for this user yet: run a pass first");
    }
    if (agent::ReadTemplateSetting(&templatePath_)) {
        templates_.LoadTemplateSectionNames(templatePath_.c_str());
    }
    return kExitOk;
}

bool CQueue::Check(const Request& request, std::string* why) const {
    if (request.configKey.empty()) {
        *why = "the ConfigKey is empty";
        return false;
    }
    for (const std::string* text :
         {&request.configKey, &request.configName, &request.description}) {
        if (text->find('\0') != std::string::npos) {
            *why = "a text holds a NUL byte";
            return false;
        }
    }
    if (request.operation == "DELETE") return true;
    if (templatePath_.empty()) {
        *why = "no application template file is configured (user hive " +
               std::string(kExtensionsKey) + "\\" + kAccessManagerSection + " " +
               kTemplateListEntry + "), so no ConfigKey can be checked";
        return false;
    }
    const char* key = request.configKey.c_str();
    if (templates_.FindSectionName(key) == key) {
        *why = "unknown ConfigKey \"" + request.configKey + "\": the application template file " +
               templatePath_ + " has no section of that name";
        return false;
    }
    return true;
}

int CQueue::ReadSecrets(Request* request) {
    struct Source {
        const char* noun;
        const char* alternatives;
        agent::PassphraseSource source;
        std::optional<SecretBytes>* into;
    };
    std::vector<Source> sources;
    if (request->operation != "DELETE" && !options_.noPassword) {
        agent::PassphraseSource password;
        password.file = options_.passwordFile;
        if (options_.passwordStdin) password.descriptor = 0;
        sources.push_back({"password", "--password-file, --password-stdin or --no-password",
                           password, &request->password});
    }
    if (!options_.thirdFile.empty()) {
        sources.push_back({"third field", "--third or --third-file",
                           agent::PassphraseSource{options_.thirdFile, -1}, &request->third});
    }
    if (!options_.fourthFile.empty()) {
        sources.push_back({"fourth field", "--fourth or --fourth-file",
                           agent::PassphraseSource{options_.fourthFile, -1}, &request->fourth});
    }
    // Only the password is ever asked for at the terminal.
    const std::string prompt = "Password for " + request->configKey + ": ";
    for (const Source& source : sources) {
        const agent::SecretKind kind{source.noun, prompt.c_str(), source.alternatives};
        agent::CPassphrase secret;
        std::string message;
        switch (agent::ReadSecret(source.source, kind, &secret, &message)) {
            case agent::PassphraseStatus::kOk:
                *source.into = ToSecret(secret);
                break;
            case agent::PassphraseStatus::kCancelled:
            case agent::PassphraseStatus::kMismatch:
                return Fail(kExitAuthentication, message);
            case agent::PassphraseStatus::kRefused:
                return Fail(kExitRefused, message + " (nothing queued)");
            case agent::PassphraseStatus::kReadError:
                return Fail(kExitSetup, message);
        }
    }
    return kExitOk;
}

int CQueue::Queue(const std::vector<Request>& requests) {
    SYSTEMTIME now{};
    GetSystemTime(&now);
    const std::string user = UserName();
    std::vector<InstructionFields> instructions;
    for (size_t i = 0; i < requests.size(); ++i) {
        const Request& request = requests[i];
        InstructionFields fields;
        fields.uid = NewUid();
        fields.instructionType = request.operation;
        fields.configKey = request.configKey;
        fields.configName = request.configName;
        fields.description = request.description;
        fields.provisioningAgent = kProvisioningAgent;
        fields.ssoUserId = user;
        fields.userId = request.userId;
        fields.password = request.password;
        fields.thirdField = request.third;
        fields.fourthField = request.fourth;
        // Later entries are created a millisecond after earlier ones, so that
        // a pass keeps the file's order among equal execution times.
        fields.creationTime = ShiftTime(now, std::chrono::milliseconds(i));
        fields.executionTime = request.executionTime;
        fields.cipher = request.cipher;
        instructions.push_back(std::move(fields));
    }

    admin::CPassLock lock;
    switch (lock.Acquire(options_.waitSeconds * 1000)) {
        case admin::PassLockResult::kOwned:
            break;
        case admin::PassLockResult::kBusy:
            return Fail(kExitBusy, "a provisioning pass still holds the pass mutex after " +
                                       std::to_string(options_.waitSeconds) +
                                       " s: nothing queued (try again, or give a longer --wait)");
        case admin::PassLockResult::kFailed:
            return Fail(kExitSetup, "cannot take the pass mutex " + std::string(kPassMutexName) +
                                        ": " + lock.Failure() + ": nothing queued");
    }
    std::vector<QueuedInstruction> queued;
    const HRESULT hr =
        QueueInstructions(access_.Store(), publicKey_.data(), static_cast<DWORD>(publicKey_.size()),
                          instructions, &queued);
    if (hr == kQueueCounterUnusable) {
        return Fail(kExitRefused,
                    "ProvManager holds a Counter that no pass counts: nothing queued");
    }
    if (FAILED(hr)) return Fail(kExitSetup, StoreFailure("queueing", hr) + ": nothing queued");
    for (size_t i = 0; i < queued.size(); ++i) {
        std::printf("queued ProvManager/ProvItem%lu -> section %s: %s %s, due %s\n",
                    static_cast<unsigned long>(queued[i].itemNumber), queued[i].section.c_str(),
                    requests[i].operation.c_str(), requests[i].configKey.c_str(),
                    FormatTimeText(requests[i].executionTime).c_str());
    }
    return kExitOk;
}

int CQueue::RunOne() {
    Request request;
    request.operation = options_.operation;
    request.configKey = options_.configKey;
    request.configName = options_.configName;
    request.description = options_.description;
    (void)CipherOf(options_.cipher, &request.cipher);
    if (options_.at) {
        std::string why;
        if (!ParseTimeText(*options_.at, ZonelessTime::kLocal, &request.executionTime, &why)) {
            return Fail(kExitUsage, "--at: " + why);
        }
    } else {
        GetSystemTime(&request.executionTime);
    }
    if (options_.userId) request.userId = MakeSecretBytes(*options_.userId);
    if (options_.third) request.third = MakeSecretBytes(*options_.third);
    if (options_.fourth) request.fourth = MakeSecretBytes(*options_.fourth);

    if (const int code = Prepare(); code != kExitOk) return code;
    std::string why;
    if (!Check(request, &why)) return Fail(kExitRefused, why + ": nothing queued");
    if (const int code = ReadSecrets(&request); code != kExitOk) return code;
    return Queue({request});
}

// One entry of an import file; false with *why naming the member at fault.
bool ReadEntry(const nlohmann::ordered_json& entry, Request* request, std::string* why) {
    if (!entry.is_object()) {
        *why = "is not a JSON object";
        return false;
    }
    std::string cipher = "aes256";
    std::optional<std::string> at;
    for (const auto& [name, value] : entry.items()) {
        if (!value.is_string()) {
            *why = "member \"" + name + "\" is not a string";
            return false;
        }
        const std::string& text = value.get_ref<const std::string&>();
        if (name == "operation") {
            std::string upper;
            for (char c : text) upper.push_back(static_cast<char>(std::toupper(c)));
            if (upper != "ADD" && upper != "MODIFY" && upper != "DELETE") {
                *why = "operation \"" + text + "\" is none of add, modify, delete";
                return false;
            }
            request->operation = upper;
        } else if (name == "configKey") {
            request->configKey = text;
        } else if (name == "configName") {
            request->configName = text;
        } else if (name == "description") {
            request->description = text;
        } else if (name == "userId") {
            request->userId = MakeSecretBytes(text);
        } else if (name == "password") {
            request->password = MakeSecretBytes(text);
        } else if (name == "third") {
            request->third = MakeSecretBytes(text);
        } else if (name == "fourth") {
            request->fourth = MakeSecretBytes(text);
        } else if (name == "cipher") {
            cipher = text;
        } else if (name == "at") {
            at = text;
        } else {
            *why = "has an unknown member \"" + name + "\"";
            return false;
        }
    }
    if (request->operation.empty()) {
        *why = "has no \"operation\"";
        return false;
    }
    if (!entry.contains("configKey")) {
        *why = "has no \"configKey\"";
        return false;
    }
    if (request->operation == "DELETE" && request->password) {
        *why = "is a delete with a password (a delete takes none)";
        return false;
    }
    if (!CipherOf(cipher, &request->cipher)) {
        *why = "cipher \"" + cipher + "\" is neither 3des nor aes256";
        return false;
    }
    if (at) {
        if (!ParseTimeText(*at, ZonelessTime::kLocal, &request->executionTime, why)) {
            *why = "at: " + *why;
            return false;
        }
    } else {
        GetSystemTime(&request->executionTime);
    }
    return true;
}

int CQueue::RunImport() {
    SecretBytes bytes;
    std::string message;
    switch (agent::ReadPrivateFile(options_.importFile, kLargestImportFile, &bytes, &message)) {
        case agent::PassphraseStatus::kOk:
            break;
        case agent::PassphraseStatus::kReadError:
            return Fail(kExitSetup, message);
        default:
            return Fail(kExitRefused, message + " (nothing queued)");
    }
    nlohmann::ordered_json parsed;
    const bool isJson = ParseImportJson(bytes, &parsed, &message);
    Wipe(&bytes);
    if (!isJson) {
        return Fail(kExitRefused, options_.importFile + " " + message + ": nothing queued");
    }
    auto wipe = MakeScopeExit([&parsed] { WipeStrings(&parsed); });
    if (!parsed.is_array() || parsed.empty()) {
        return Fail(kExitRefused,
                    options_.importFile + " is not a JSON array of instructions: nothing queued");
    }
    std::vector<Request> requests(parsed.size());
    for (size_t i = 0; i < parsed.size(); ++i) {
        std::string why;
        if (!ReadEntry(parsed[i], &requests[i], &why)) {
            return Fail(kExitRefused, "entry " + std::to_string(i + 1) + " of " +
                                          options_.importFile + " " + why + ": nothing queued");
        }
    }
    if (const int code = Prepare(); code != kExitOk) return code;
    for (size_t i = 0; i < requests.size(); ++i) {
        std::string why;
        if (!Check(requests[i], &why)) {
            return Fail(kExitRefused, "entry " + std::to_string(i + 1) + " of " +
                                          options_.importFile + ": " + why + ": nothing queued");
        }
    }
    return Queue(requests);
}

void AddCommonOptions(CLI::App* command, QueueOptions* options) {
    command
        ->add_option("--wait", options->waitSeconds,
                     "Wait up to SECONDS for a running provisioning pass to end (default 30); "
                     "then nothing is queued and the exit code is 7")
        ->check(CLI::Range(0u, kLargestWaitSeconds));
}

CLI::App* AddOneCommand(CLI::App* queue, const char* name, const char* operation,
                        const char* description, CommandAction* action) {
    auto options = std::make_shared<QueueOptions>();
    options->operation = operation;
    CLI::App* command = AddCommand(queue, name, description, kQueueCommand);
    command
        ->add_option("--config-key", options->configKey,
                     "The application's ConfigKey (add, modify: a section of the "
                     "application template file)")
        ->required();
    command->add_option("--config-name", options->configName, "The application's display name");
    command->add_option("--description", options->description,
                        "Free text copied into the credential");
    command->add_option("--user-id", options->userId, "The user id (an identity field)");
    CLI::Option* third = command->add_option("--third", options->third,
                                             "The third credential field (an identity field)");
    CLI::Option* thirdFile = command->add_option(
        "--third-file", options->thirdFile,
        "Read the third field from the first line of FILE (private to its owner), when secret");
    third->excludes(thirdFile);
    CLI::Option* fourth =
        command->add_option("--fourth", options->fourth, "The fourth credential field");
    CLI::Option* fourthFile = command->add_option(
        "--fourth-file", options->fourthFile,
        "Read the fourth field from the first line of FILE (private to its owner), when secret");
    fourth->excludes(fourthFile);
    if (std::strcmp(operation, "DELETE") != 0) {
        CLI::Option* file = command->add_option(
            "--password-file", options->passwordFile,
            "Read the password from the first line of FILE (a regular file that only its owner "
            "may read and write); without a password option it is asked for at the terminal");
        CLI::Option* input =
            command->add_flag("--password-stdin", options->passwordStdin,
                              "Read the password from standard input, up to its first newline");
        CLI::Option* none = command->add_flag(
            "--no-password", options->noPassword,
            "Queue no password (for a template without a password field, or a modify of other "
            "fields)");
        file->excludes(input)->excludes(none);
        input->excludes(none);
    }
    command->add_option("--cipher", options->cipher, "The value cipher: 3des or aes256 (default)")
        ->check(CLI::IsMember({"3des", "aes256"}));
    command->add_option("--at", options->at,
                        "Execution time: local \"YYYY-MM-DD HH:MM[:SS]\" or UTC "
                        "\"YYYY-MM-DD HH:MM[:SS]Z\" (default now); printed back in UTC");
    AddCommonOptions(command, options.get());
    SetAction(command, action,
              [options](const CommandContext&) { return CQueue(*options).RunOne(); });
    return command;
}

}  // namespace

void AddQueueCommand(CLI::App* app, CommandAction* action) {
    CLI::App* queue =
        AddCommand(app, "queue",
                   "Queue instructions for the home's user (the administrator's side)\n"
                   "Each instruction is encrypted for the user's published key and appended to the "
                   "provisioning queue; the next pass applies it.",
                   kQueueCommand);
    queue->require_subcommand(1);
    AddOneCommand(queue, "add", "ADD", "Queue the addition of a credential", action);
    AddOneCommand(queue, "modify", "MODIFY", "Queue a change of a credential", action);
    AddOneCommand(queue, "delete", "DELETE", "Queue the deletion of a credential", action);
    auto options = std::make_shared<QueueOptions>();
    CLI::App* import = AddCommand(queue, "import", kImportHelp, kQueueCommand);
    import->add_option("FILE", options->importFile, "The JSON file of instructions")->required();
    AddCommonOptions(import, options.get());
    SetAction(import, action,
              [options](const CommandContext&) { return CQueue(*options).RunImport(); });
}

}  // namespace cli
