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
#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <random>
#include <string>
#include <string_view>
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
// A day. In milliseconds this is 86,400,000, which still fits the 32-bit timeouts that waitSeconds
// * 1000 is passed to.
constexpr unsigned kLargestWaitSeconds = 86400;
// An import file larger than this is refused before it is parsed.
constexpr size_t kLargestImportFile = 16 * 1024 * 1024;

// Restates for the user the rules that ReadEntry and RunImport enforce: member names, required
// members, defaults, and who needs "user". A change to either function has to be made here as
// well.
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
    "\"at\" a time as --at takes it (default now). A delete takes no password. With --store, "
    "\"user\" names the user (store owner) of the entry (default --user): one file may queue "
    "for many users, every user's entries are saved in one transaction of their own, and "
    "nothing is written before every entry of every user was checked. Any other member is an "
    "error.";

// Builds 32 hex digits from four draws, using the upper half of each 64-bit number. Each snprintf
// writes 8 digits and a NUL, and the next one starts on that NUL (offsets 0, 8, 16, 24), so the
// last NUL lands in text[32] and 33 bytes suffice. Leading zeros are kept: 0x1f becomes
// "0000001f".
std::string NewUid(std::mt19937_64& random) {
    char text[33];
    for (int i = 0; i < 4; ++i) {
        std::snprintf(text + 8 * i, 9, "%08x", static_cast<unsigned>(random() >> 32));
    }
    return text;
}

// The account running the command, or an empty string when the system gives no name; the caller
// queues all the same.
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
    std::string user;       // --store only: the owner queued for
    std::string operation;  // "ADD", "MODIFY", "DELETE"
    std::string configKey;
    std::string configName;
    std::string description;
    // Unset and empty differ: an unset field was not given at all, while "fourth": "" in an import
    // file gives a set field without bytes. Queue passes the distinction on unchanged.
    std::optional<SecretBytes> userId, password, third, fourth;
    ALG_ID cipher = CALG_AES_256;
    SYSTEMTIME executionTime{};
};

// Exact, case-sensitive match. On an unknown name *cipher keeps its value, so a caller that
// ignores the result stays with the default of Request.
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
    // Without a home: the server store's connection and the user (owner)
    // queued for; import entries may name their own "user".
    std::optional<std::string> store;
    std::optional<std::string> user;
    // Read by PrepareServer only; a home takes its template path from the registry, and the option
    // cannot be given without --store.
    std::optional<std::string> templates;
    std::string operation;
    std::string configKey;
    std::string configName;
    std::string description;
    std::optional<std::string> userId, third, fourth;
    // Empty means the option was not given. The command line excludes giving a field both as text
    // and as a file, so ReadSecrets never replaces a text value.
    std::string thirdFile, fourthFile;
    std::string passwordFile;
    bool passwordStdin = false;
    bool noPassword = false;
    std::string cipher = "aes256";
    std::optional<std::string> at;
    unsigned waitSeconds = 30;
    std::string importFile;  // import only
};

// What every queueing run shares: the store of each user queued for (the
// home's, or each user's on the server that --store names), the user's
// published key and the template file's sections.
class CQueue {
  public:
    // Keeps a reference, so the options must outlive the object. The actions ensure this by
    // holding the options in a shared pointer while RunOne or RunImport runs.
    explicit CQueue(const QueueOptions& options) : options_(options) {}

    int RunOne();
    int RunImport();

  private:
    // One user's store and published key, and the requests for that user.
    struct Target {
        // Empty for a home's single target. Requests for a home have an empty user too, so Prepare
        // matches both cases by the same lookup.
        std::string user;
        ComPtr<IManageStorage> store;
        std::vector<BYTE> publicKey;
        // Indexes into the vector of requests given to Prepare, in ascending order. Queue must be
        // given requests in the same order, since it uses these indexes again.
        std::vector<size_t> requests;
    };

    bool OnServer() const { return options_.store.has_value(); }
    // The stores, the published keys and the template names; every
    // request's user must have a published key.
    int Prepare(const std::vector<Request>& requests);
    int PrepareHome();
    int PrepareServer(const std::vector<Request>& requests);
    // An error naming what is refused, unless `request` can be queued.
    bool Check(const Request& request, std::string* why) const;
    // Fills the secret fields of *request from the files, standard input or the terminal. Used for
    // a single instruction only; import entries carry their secrets themselves.
    int ReadSecrets(Request* request);
    // Takes the pass mutex (a home's), queues everything, each user's
    // instructions in one Save, and prints what was written.
    int Queue(const std::vector<Request>& requests);

    const QueueOptions& options_;
    agent::HomeStore home_;
    CStoreAccess access_;
    agent::CServerBatch batch_;
    // Declared after access_ and batch_, and therefore destroyed before them: the store pointers
    // held here are released while the objects they were obtained from still exist. Keep this
    // order.
    std::vector<Target> targets_;
    std::string templatePath_;
    CTemplateSectionList templates_;
};

// Opens the stores, then deals the requests out to their users. For requests of users b, a, b the
// targets are a and b, with the indexes {1} and {0, 2}. Must succeed before Check or Queue is
// called, and run once per object, as targets_ is only ever added to.
int CQueue::Prepare(const std::vector<Request>& requests) {
    const int code = OnServer() ? PrepareServer(requests) : PrepareHome();
    if (code != kExitOk) return code;
    // The keys are views of the strings inside targets_, so targets_ must not grow or move while
    // this map is in use.
    std::map<std::string_view, Target*> byUser;
    for (Target& target : targets_) byUser[target.user] = &target;
    // The lookup relies on each request's user having a target. A user without one would insert a
    // null pointer here, which is then dereferenced; PrepareServer makes a target per distinct
    // user or fails.
    for (size_t i = 0; i < requests.size(); ++i) byUser[requests[i].user]->requests.push_back(i);
    return kExitOk;
}

int CQueue::PrepareHome() {
    if (const int code = access_.OpenInHome(&home_); code != kExitOk) return code;
    Target target;
    target.store = ComPtr<IManageStorage>(access_.Store());
    // The instructions are encrypted for this key, so without it nothing can be queued, not even a
    // delete.
    if (!FindPublishedUserKey(target.store.Get(), &target.publicKey)) {
        return Fail(kExitRefused,
                    "no provisioning key is published for this user yet: run a pass first");
    }
    // A missing template setting is no error yet. Check refuses an add or modify when the path is
    // empty, but a delete needs no template and still goes through.
    if (agent::ReadTemplateSetting(&templatePath_)) {
        templates_.LoadTemplateSectionNames(templatePath_.c_str());
    }
    targets_.push_back(std::move(target));
    return kExitOk;
}

int CQueue::PrepareServer(const std::vector<Request>& requests) {
    std::vector<std::string> users;
    for (const Request& request : requests) users.push_back(request.user);
    // One target per user, however many entries name that user: b, a, b becomes a, b. A repeated
    // user would be given two stores, and Prepare would hand the requests to only one of them.
    std::sort(users.begin(), users.end());
    users.erase(std::unique(users.begin(), users.end()), users.end());
    // Set before any store is made, so that the Save of each user's instructions is held back
    // until Queue calls Flush. This is what lets a failure at a later user still report that
    // nothing was queued.
    batch_.DeferSaves();
    // Opening with kLocked waits for and takes the users' locks here, before the ConfigKeys are
    // checked. Queue relies on it and takes no lock of its own for a server.
    switch (batch_.Open(*options_.store, users, agent::ServerAccess::kLocked,
                        options_.waitSeconds * 1000)) {
        case store::StoreStatus::kOk:
            break;
        // Kept apart from the other failures because the exit code differs: busy means a later try
        // may succeed, whereas the default case points at the setup.
        case store::StoreStatus::kBusy:
            return Fail(kExitBusy, OnCommandLine(batch_.Message()) + ": nothing queued");
        default:
            return Fail(kExitSetup, OnCommandLine(batch_.Message()) + ": nothing queued");
    }
    for (const std::string& user : users) {
        Target target;
        target.user = user;
        if (const HRESULT hr = batch_.CreateStore(user, &target.store); FAILED(hr)) {
            return Fail(kExitSetup, StoreFailure("making the store object", hr));
        }
        // One user without a published key stops the whole run, including the entries of other
        // users. Nothing has been written at this point.
        if (!FindPublishedUserKey(target.store.Get(), &target.publicKey)) {
            return Fail(kExitRefused, "no provisioning key is published for user \"" + user +
                                          "\" yet (a pass of the user publishes it): nothing "
                                          "queued");
        }
        targets_.push_back(std::move(target));
    }
    // No fallback to a home's setting: without --templates the path stays empty, and only deletes
    // pass Check.
    if (options_.templates) {
        templatePath_ = *options_.templates;
        templates_.LoadTemplateSectionNames(templatePath_.c_str());
    }
    return kExitOk;
}

bool CQueue::Check(const Request& request, std::string* why) const {
    if (request.configKey.empty()) {
        *why = "the ConfigKey is empty";
        return false;
    }
    // The lookup below takes the key as a C string and would stop at a NUL: "mail", NUL, "x" would
    // be checked as "mail" but queued as something longer.
    for (const std::string* text :
         {&request.configKey, &request.configName, &request.description}) {
        if (text->find('\0') != std::string::npos) {
            *why = "a text holds a NUL byte";
            return false;
        }
    }
    // Placed after the tests of the texts, which hold for a delete too, and before the template
    // tests, which do not: an application may have lost its template and still have a credential
    // to delete.
    if (request.operation == "DELETE") return true;
    if (templatePath_.empty()) {
        *why = OnServer() ? "no application template file is given (--templates FILE), so no "
                            "ConfigKey can be checked"
                          : "no application template file is configured (user hive " +
                                std::string(kExtensionsKey) + "\\" + kAccessManagerSection + " " +
                                kTemplateListEntry + "), so no ConfigKey can be checked";
        return false;
    }
    const char* key = request.configKey.c_str();
    // Compares addresses, not text: getting back the very pointer that was passed in is taken as
    // "no such section". A match has to be recognised by a different pointer, so `key` must be the
    // same variable in both places.
    if (templates_.FindSectionName(key) == key) {
        *why = "unknown ConfigKey \"" + request.configKey + "\": the application template file " +
               templatePath_ + " has no section of that name";
        return false;
    }
    return true;
}

// Collects the secrets to read in a list, then reads them in one loop with one mapping of results
// to exit codes. The order is password, third, fourth. The first failure ends the run, and since
// this comes before Queue, nothing has been written.
int CQueue::ReadSecrets(Request* request) {
    struct Source {
        const char* noun;
        const char* alternatives;
        agent::PassphraseSource source;
        // Points at the field of *request to fill, so the loop needs no knowledge of which secret
        // it is reading.
        std::optional<SecretBytes>* into;
    };
    std::vector<Source> sources;
    // A delete never reads a password. For add and modify the source is listed even when no
    // password option was given; it then names neither a file nor a descriptor, and the password
    // is asked for at the terminal.
    if (request->operation != "DELETE" && !options_.noPassword) {
        agent::PassphraseSource password;
        password.file = options_.passwordFile;
        // Descriptor 0 is standard input.
        if (options_.passwordStdin) password.descriptor = 0;
        sources.push_back({"password", "--password-file, --password-stdin or --no-password",
                           password, &request->password});
    }
    if (!options_.thirdFile.empty()) {
        // Here -1 stands for no descriptor, so the file is the only source.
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
        // `kind` holds a bare pointer into `prompt`, which is why the prompt is built outside the
        // loop and outlives each read.
        const agent::SecretKind kind{source.noun, prompt.c_str(), source.alternatives};
        agent::CPassphrase secret;
        std::string message;
        switch (agent::ReadSecret(source.source, kind, &secret, &message)) {
            case agent::PassphraseStatus::kOk:
                *source.into = ToSecret(secret);
                break;
            // A cancelled prompt and two entries that differ end with the authentication exit
            // code, while an input that is refused, such as an unsuitable file, ends with the
            // refused one. Scripts can tell the two apart.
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

// Works in three steps: turn the requests into instructions, take the lock, then queue target by
// target. The first step touches no store, so the pass mutex is not held while it runs. Requires
// Prepare to have filled targets_ from these same requests.
int CQueue::Queue(const std::vector<Request>& requests) {
    SYSTEMTIME now{};
    // Read once for the whole run. The creation times count up from it: with three entries they
    // are now, now + 1 ms and now + 2 ms, whatever time the loop takes.
    GetSystemTime(&now);
    // The account that runs the command. With --store this can differ from request.user, the owner
    // queued for.
    const std::string user = UserName();
    // Seeded once: a draw of the system's generator per id is slow where it
    // traps to a hypervisor.
    std::random_device seed;
    std::seed_seq seeds{seed(), seed(), seed(), seed()};
    std::mt19937_64 random(seeds);
    std::vector<InstructionFields> instructions;
    for (size_t i = 0; i < requests.size(); ++i) {
        const Request& request = requests[i];
        InstructionFields fields;
        fields.uid = NewUid(random);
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
        // Position i here belongs to requests[i]; the targets' indexes below depend on it.
        instructions.push_back(std::move(fields));
    }

    // A home's store: the pass mutex keeps its passes away. On the server
    // the batch holds every user's owner's lock (OwnerBatch.h).
    admin::CPassLock lock;
    // On a server Acquire is not called, and the result counts as owned because PrepareServer
    // opened the batch locked. For a home the mutex stays held until `lock` goes out of scope on
    // return, so the instructions are queued and saved under it.
    switch (OnServer() ? admin::PassLockResult::kOwned
                       : lock.Acquire(options_.waitSeconds * 1000)) {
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
    // On the server the users' Saves are sent together at the end
    // (CServerOwnerBatch::Flush), a thousand users to a transaction.
    std::vector<std::vector<QueuedInstruction>> queued(targets_.size());
    for (size_t t = 0; t < targets_.size(); ++t) {
        const Target& target = targets_[t];
        std::vector<InstructionFields> fields;
        fields.reserve(target.requests.size());
        // Each instruction is one user's: moved, not copied.
        for (const size_t i : target.requests) fields.push_back(std::move(instructions[i]));
        const HRESULT hr =
            QueueInstructions(target.store.Get(), target.publicKey.data(),
                              static_cast<DWORD>(target.publicKey.size()), fields, &queued[t]);
        const std::string who = OnServer() ? " for user \"" + target.user + "\"" : "";
        // Tested before the general failure so that this case gets its own message and the refused
        // exit code instead of the setup one.
        if (hr == kQueueCounterUnusable) {
            return Fail(kExitRefused, "ProvManager" + who +
                                          " holds a Counter that no pass counts: nothing queued");
        }
        // For a server this return comes before Flush, so the Saves already deferred for earlier
        // users are not sent and "nothing queued" holds for them too.
        if (FAILED(hr)) return Fail(kExitSetup, StoreFailure("queueing", hr) + ": nothing queued");
    }
    std::vector<std::string> lost;
    // The outcome is judged by the names put in `lost`, not by the returned status, since some
    // users may be saved and others not. For a home the list stays empty and the one target is
    // reported below.
    if (OnServer()) (void)batch_.Flush(&lost);
    // Printed only after Flush, so a line appears for a user only when that user is not among the
    // lost ones.
    for (size_t t = 0; t < targets_.size(); ++t) {
        const Target& target = targets_[t];
        if (std::find(lost.begin(), lost.end(), target.user) != lost.end()) continue;
        const std::string who = OnServer() ? " for user \"" + target.user + "\"" : "";
        for (size_t k = 0; k < queued[t].size(); ++k) {
            // queued[t] is read in the order in which the target's instructions were passed in, so
            // its k-th item belongs to the k-th index. With indexes {0, 2}, k = 1 describes
            // requests[2].
            const Request& request = requests[target.requests[k]];
            std::printf("queued%s ProvManager/ProvItem%lu -> section %s: %s %s, due %s\n",
                        who.c_str(), static_cast<unsigned long>(queued[t][k].itemNumber),
                        queued[t][k].section.c_str(), request.operation.c_str(),
                        request.configKey.c_str(), FormatTimeText(request.executionTime).c_str());
        }
    }
    if (!lost.empty()) {
        // A partial failure: the lines above already name what was queued, and this names the
        // first user to repeat. The exit code is a failure even when other users' instructions
        // were saved.
        return Fail(kExitSetup, OnCommandLine(batch_.Message()) + ": nothing queued for " +
                                    std::to_string(lost.size()) + " user(s) from \"" +
                                    lost.front() + "\" on; the others are queued");
    }
    return kExitOk;
}

// Goes from the cheapest check to the costliest step: the time text, the stores and keys, the
// ConfigKey, the secrets, then the writing. A mistyped time or ConfigKey therefore ends the run
// before a password is asked for.
int CQueue::RunOne() {
    Request request;
    request.operation = options_.operation;
    request.configKey = options_.configKey;
    request.configName = options_.configName;
    request.description = options_.description;
    (void)CipherOf(options_.cipher, &request.cipher);
    if (options_.at) {
        std::string why;
        // A time without a zone is taken as local time and stored as UTC; a trailing Z marks it as
        // UTC already.
        if (!ParseTimeText(*options_.at, ZonelessTime::kLocal, &request.executionTime, &why)) {
            return Fail(kExitUsage, "--at: " + why);
        }
    } else {
        GetSystemTime(&request.executionTime);
    }
    if (options_.userId) request.userId = MakeSecretBytes(*options_.userId);
    if (options_.third) request.third = MakeSecretBytes(*options_.third);
    if (options_.fourth) request.fourth = MakeSecretBytes(*options_.fourth);
    // The dereference is sound because AddCommonOptions makes --store need --user for these
    // commands.
    if (OnServer()) request.user = *options_.user;

    // Prepare gets a temporary copy and keeps only the index 0 and copies of the user name, so
    // `request` may still be changed by ReadSecrets. Queue then gets a second copy that holds the
    // secrets.
    if (const int code = Prepare({request}); code != kExitOk) return code;
    std::string why;
    if (!Check(request, &why)) return Fail(kExitRefused, why + ": nothing queued");
    if (const int code = ReadSecrets(&request); code != kExitOk) return code;
    return Queue({request});
}

// One entry of an import file; false with *why naming the member at fault.
bool ReadEntry(const nlohmann::ordered_json& entry, Request* request, std::string* why) {
    // The texts in *why continue the sentence "entry N of FILE", which RunImport puts in front; a
    // new message has to read on from there.
    if (!entry.is_object()) {
        *why = "is not a JSON object";
        return false;
    }
    // Both are only noted in the loop and evaluated after it, so that a missing member falls back
    // to its default in one place.
    std::string cipher = "aes256";
    std::optional<std::string> at;
    for (const auto& [name, value] : entry.items()) {
        if (!value.is_string()) {
            *why = "member \"" + name + "\" is not a string";
            return false;
        }
        const std::string& text = value.get_ref<const std::string&>();
        if (name == "operation") {
            // Any mix of cases is accepted and stored in capitals, the form that Check,
            // ReadSecrets and the single commands use: "Delete" becomes "DELETE".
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
        } else if (name == "user") {
            // Refused here because an empty user means "not given" to RunImport, which would put
            // the --user name in its place.
            if (text.empty()) {
                *why = "names an empty user";
                return false;
            }
            request->user = text;
        } else {
            *why = "has an unknown member \"" + name + "\"";
            return false;
        }
    }
    // The loop stores only one of three non-empty words, so an empty operation can only mean that
    // the member is absent.
    if (request->operation.empty()) {
        *why = "has no \"operation\"";
        return false;
    }
    // Asks for the member itself, not for its text: an empty "configKey" passes here and is
    // refused by Check with a message of its own.
    if (!entry.contains("configKey")) {
        *why = "has no \"configKey\"";
        return false;
    }
    // Can only be decided after the loop, since "password" may stand before "operation" in the
    // file. Even an empty password counts, because the field is then set.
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
        // The clock is read for each such entry, so entries without "at" may differ slightly in
        // execution time; where the times are equal, the creation times set in Queue decide the
        // order.
        GetSystemTime(&request->executionTime);
    }
    return true;
}

// Validates in rounds: the form of every entry, then the users and their keys, then every
// ConfigKey, and only then Queue. An error in the last entry thus stops the first one from being
// written.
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
    // Done before the result is looked at, so the file's bytes are wiped whether or not they
    // parsed. The parsed document has its own copies of the strings.
    Wipe(&bytes);
    if (!isJson) {
        return Fail(kExitRefused, options_.importFile + " " + message + ": nothing queued");
    }
    // From here on every return, early or not, wipes the document's strings. The guard is declared
    // after `parsed`, so it runs while the document still exists. The earlier return needs none,
    // as a failed parse leaves the document null.
    auto wipe = MakeScopeExit([&parsed] { WipeStrings(&parsed); });
    if (!parsed.is_array() || parsed.empty()) {
        return Fail(kExitRefused,
                    options_.importFile + " is not a JSON array of instructions: nothing queued");
    }
    // Sized up front so that requests[i] is always entry i of the file; the error messages add 1,
    // calling the first entry "entry 1".
    std::vector<Request> requests(parsed.size());
    for (size_t i = 0; i < parsed.size(); ++i) {
        std::string why;
        if (ReadEntry(parsed[i], &requests[i], &why)) {
            // For a server each entry ends up with a user, its own before the one from --user.
            // PrepareServer then collects these names, so this must come before Prepare.
            if (OnServer() && requests[i].user.empty()) {
                if (options_.user) {
                    requests[i].user = *options_.user;
                } else {
                    why = "names no \"user\" (and no --user is given)";
                }
            } else if (!OnServer() && !requests[i].user.empty()) {
                why = "names a \"user\", which only a server store's queue takes (--store)";
            }
        }
        // Catches both kinds of fault: each false return of ReadEntry sets the text, and so do the
        // two user checks above.
        if (!why.empty()) {
            return Fail(kExitRefused, "entry " + std::to_string(i + 1) + " of " +
                                          options_.importFile + " " + why + ": nothing queued");
        }
    }
    if (const int code = Prepare(requests); code != kExitOk) return code;
    for (size_t i = 0; i < requests.size(); ++i) {
        std::string why;
        if (!Check(requests[i], &why)) {
            return Fail(kExitRefused, "entry " + std::to_string(i + 1) + " of " +
                                          options_.importFile + ": " + why + ": nothing queued");
        }
    }
    return Queue(requests);
}

// `required`: --user must come with --store (add, modify, delete).
void AddCommonOptions(CLI::App* command, QueueOptions* options, bool userRequired) {
    command
        ->add_option("--wait", options->waitSeconds,
                     "Wait up to SECONDS for a running provisioning pass to end (default 30); "
                     "then nothing is queued and the exit code is 7")
        ->check(CLI::Range(0u, kLargestWaitSeconds));
    CLI::Option* store = command->add_option(
        "--store", options->store,
        "Queue on the server store of this libpq connection string or URI (no password in it) "
        "instead of the home's store, as an administrator's role; the pass of each user is "
        "waited for by the user's lock on the server");
    CLI::Option* user = command->add_option(
        "--user", options->user,
        userRequired ? "The user (store owner) queued for, with --store"
                     : "The user (store owner) of the entries that name none, with --store");
    CLI::Option* templates =
        command
            ->add_option("--templates", options->templates,
                         "The application template file that ConfigKeys are checked against, "
                         "with --store")
            ->check(CLI::ExistingFile);
    // Either option without --store is a usage error, so code for a home never meets a --user or
    // --templates value.
    user->needs(store);
    templates->needs(store);
    // Not demanded of an import, where entries may name their users themselves; RunImport reports
    // an entry that is left without one.
    if (userRequired) store->needs(user);
}

CLI::App* AddOneCommand(CLI::App* queue, const char* name, const char* operation,
                        const char* description, CommandAction* action) {
    // Shared with the action below: the option parser writes into this object through references,
    // and the action reads it after parsing, when this function has long returned.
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
    // A delete does not get the password options at all, so giving one is a usage error, as a
    // password in a delete entry of an import file is refused.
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
        // Covers the three pairs: file with input, file with none, input with none. At most one
        // password source can reach ReadSecrets.
        file->excludes(input)->excludes(none);
        input->excludes(none);
    }
    // The check admits just the two names that CipherOf knows, which is why RunOne can ignore its
    // result.
    command->add_option("--cipher", options->cipher, "The value cipher: 3des or aes256 (default)")
        ->check(CLI::IsMember({"3des", "aes256"}));
    command->add_option("--at", options->at,
                        "Execution time: local \"YYYY-MM-DD HH:MM[:SS]\" or UTC "
                        "\"YYYY-MM-DD HH:MM[:SS]Z\" (default now); printed back in UTC");
    AddCommonOptions(command, options.get(), true);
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
                   "provisioning queue; the next pass applies it. With --store URL --user NAME, "
                   "for a user of a server store, without a home.",
                   kQueueCommand);
    // Exactly one subcommand has to be given; a bare `queue` is a usage error.
    queue->require_subcommand(1);
    // The capitalised words are what Check and ReadSecrets compare with and what is stored as the
    // instruction type, so they must match the spelling that ReadEntry produces.
    AddOneCommand(queue, "add", "ADD", "Queue the addition of a credential", action);
    AddOneCommand(queue, "modify", "MODIFY", "Queue a change of a credential", action);
    AddOneCommand(queue, "delete", "DELETE", "Queue the deletion of a credential", action);
    // An import has its own options object. Of the fields only the file, the wait and the three
    // --store options are ever set; the rest keep their defaults and are not read by RunImport.
    auto options = std::make_shared<QueueOptions>();
    CLI::App* import = AddCommand(queue, "import", kImportHelp, kQueueCommand);
    import->add_option("FILE", options->importFile, "The JSON file of instructions")->required();
    AddCommonOptions(import, options.get(), false);
    SetAction(import, action,
              [options](const CommandContext&) { return CQueue(*options).RunImport(); });
}

}  // namespace cli
