// `wendaro store copy --to URL | --from URL`: moves the home's store between
// its two kinds, value for value: from the SQLite file that the Database
// setting names to the owner's rows on a server store (--to), or back
// (--from). Every section and value is copied with its bytes and its
// protected flag as they are stored, so a protected value goes across
// sealed, never opened; the passphrase verifier record goes with them, so
// the same passphrase opens the copy. No passphrase is needed.
//
// The copy runs under the home's pass mutex and, on the server, under the
// owner's lock (the owner's own role: an administrator's may not write
// credentials). The destination must hold nothing yet. Its values are
// committed in one group, then its verifier; then the home's settings are
// switched to it (Shell\Resource, and Store\Connection and Owner for the
// server), so that the next pass uses the copy. The source is left as it
// was.
#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "admin/PassLock.h"
#include "agent/HomeCheck.h"
#include "agent/HomeStore.h"
#include "cli/Commands.h"
#include "cli/ExitCodes.h"
#include "cli/Installation.h"
#include "cli/StoreAccess.h"
#include "cli/ValueText.h"
#include "components/store/StoreDatabase.h"
#include "module/foundation/RegistryNames.h"

namespace cli {

namespace {

// Just one of to and from is set by the time Run starts; the checks in AddStoreCopyCommand ensure
// it, and OpenBoth relies on it.
struct CopyOptions {
    std::optional<std::string> to;
    std::optional<std::string> from;
    std::optional<std::string> owner;
    // Applied twice, to the pass mutex and then to the owner's lock on the server, so a run can
    // wait up to double this.
    unsigned waitSeconds = 30;
};

std::string Quoted(const std::string& text) { return "\"" + text + "\""; }

// Runs its steps in a fixed order: open both stores, check that the destination is empty, copy the
// values, copy the verifier, switch the home. Each step reports its own failure, and Run stops
// there, so the home is switched only after everything else has succeeded.
class CStoreCopy {
  public:
    explicit CStoreCopy(const CopyOptions& options) : options_(options) {}
    int Run();

  private:
    int OpenBoth();
    // Fails unless the destination holds no value and no verifier.
    int CheckEmpty();
    int CopyValues(size_t* count);
    int CopyVerifier();
    int SwitchHome();

    const CopyOptions& options_;
    // Set first in Run; the other methods read the direction from here.
    bool toServer_ = false;
    agent::HomeStore home_;
    store::ServerStoreSettings server_;
    store::CStoreDatabase file_;
    agent::CServerRows rows_;
    // These two point into file_ and rows_ and own nothing. They are null until OpenBoth succeeds.
    store::CStoreBackend* source_ = nullptr;
    store::CStoreBackend* destination_ = nullptr;
};

int CStoreCopy::OpenBoth() {
    // Before the file is opened, which may make it.
    if (std::string message; !agent::HasServerStore(&message)) {
        return Fail(kExitSetup, message + ": nothing copied");
    }
    home_ = agent::ReadHomeStore();
    // The settings supply what the command line leaves out, such as the owner when --owner is not
    // given.
    server_ = store::ReadServerStoreSettings();
    server_.connection = toServer_ ? *options_.to : *options_.from;
    if (options_.owner) server_.owner = *options_.owner;
    // Seconds to milliseconds, 30 giving 30000. The longest wait allowed, 86400 s, gives 86400000,
    // which still fits 32 bits.
    server_.lockTimeoutMs = options_.waitSeconds * 1000;
    // Only --to is refused here. For --from, a file that already holds values is caught by
    // CheckEmpty.
    if (toServer_ && home_.onServer) {
        return Fail(kExitSetup, "the home's store is on a server already (" +
                                    home_.server.connection + "): nothing copied");
    }
    // A home on a server may carry no file path, so the file's settings are then read on their
    // own. The conditional yields a temporary, and binding it to a const reference keeps it alive
    // to the end of the method.
    const store::StoreSettings& file =
        home_.file.databasePath.empty() ? store::ReadStoreSettings() : home_.file;
    // The file is the source only when it is a store already; as the
    // destination it may be made.
    const store::StoreStatus fileOpened =
        file_.Open(file.databasePath, file.busyTimeoutMs,
                   toServer_ ? store::StoreOpen::kExisting : store::StoreOpen::kCreate);
    if (fileOpened != store::StoreStatus::kOk) {
        return Fail(fileOpened == store::StoreStatus::kBusy ? kExitBusy : kExitSetup,
                    "cannot open the store file: " + file_.Message() + ": nothing copied");
    }
    // The lock belongs to rows_, a member, so it covers the later steps too and not just the
    // opening.
    const store::StoreStatus rowsOpened = rows_.Open(server_, agent::ServerAccess::kLocked);
    if (rowsOpened != store::StoreStatus::kOk) {
        return Fail(
            rowsOpened == store::StoreStatus::kBusy ? kExitBusy : kExitSetup,
            "cannot open the server store: " + OnCommandLine(rows_.Message()) + ": nothing copied");
    }
    // From here on CheckEmpty and CopyValues work the same in both directions; only the verifier
    // and the settings still depend on toServer_.
    source_ = toServer_ ? static_cast<store::CStoreBackend*>(&file_) : rows_.Backend();
    destination_ = toServer_ ? rows_.Backend() : static_cast<store::CStoreBackend*>(&file_);
    return kExitOk;
}

int CStoreCopy::CheckEmpty() {
    std::string sections;
    store::ProtectionRecord record;
    if (destination_->ListSectionNames(&sections) != store::StoreStatus::kOk) {
        return Fail(kExitSetup, "cannot read the destination: " + destination_->Message());
    }
    // kNotFound is the one answer that lets the copy go on. kOk means that a passphrase was set up
    // there, even if no value was ever stored, and that alone counts as not empty.
    const store::StoreStatus verifier = destination_->ReadProtection(&record);
    if (!sections.empty() || verifier == store::StoreStatus::kOk) {
        return Fail(kExitSetup, std::string("the destination store (") +
                                    (toServer_ ? "owner " + Quoted(server_.owner) : "the file") +
                                    ") is not empty: nothing copied");
    }
    // Any other status is a failed read and must not pass for a missing verifier.
    if (verifier != store::StoreStatus::kNotFound) {
        return Fail(kExitSetup, "cannot read the destination: " + destination_->Message());
    }
    return kExitOk;
}

// Adds to *count, so the caller starts it at zero. The names come as packed lists, first the
// sections and then the values of each, and SplitNames takes them apart.
int CStoreCopy::CopyValues(size_t* count) {
    std::string sections;
    if (source_->ListSectionNames(&sections) != store::StoreStatus::kOk) {
        return Fail(kExitSetup, "cannot read the source: " + source_->Message());
    }
    // One buffer for all the values, filled anew by each read.
    SecretBytes data;
    for (const std::string& section : SplitNames(sections.data(), sections.size())) {
        std::string names;
        if (source_->ListNames(section, &names) != store::StoreStatus::kOk) {
            return Fail(kExitSetup, "cannot read the source: " + source_->Message());
        }
        for (const std::string& name : SplitNames(names.data(), names.size())) {
            bool isProtected = false;
            // The write runs only when the read succeeded, so stale bytes never go out under a new
            // name. The protected flag travels with the bytes, which tells the destination that
            // they are sealed already.
            if (source_->Read(section, name.c_str(), &data, &isProtected) !=
                    store::StoreStatus::kOk ||
                destination_->Write(section, name.c_str(), data.data(), data.size(), isProtected) !=
                    store::StoreStatus::kOk) {
                // Either side may have failed, so the message carries what both have to say.
                return Fail(kExitSetup, "cannot copy " + section + "/" + name + ": " +
                                            source_->Message() + destination_->Message() +
                                            ": nothing copied");
            }
            ++*count;
        }
    }
    // The one commit, after the last value. An error in the loop returns before it, with the
    // writes so far uncommitted.
    if (destination_->Commit() != store::StoreStatus::kOk) {
        return Fail(kExitSetup,
                    "cannot save the copy: " + destination_->Message() + ": nothing copied");
    }
    return kExitOk;
}

int CStoreCopy::CopyVerifier() {
    store::ProtectionRecord record;
    const store::StoreStatus read = source_->ReadProtection(&record);
    // A store that never had a passphrase has no verifier to copy, and that is no failure.
    if (read == store::StoreStatus::kNotFound) return kExitOk;
    if (read != store::StoreStatus::kOk) {
        return Fail(kExitSetup, "cannot read the passphrase verifier: " + source_->Message());
    }
    std::string message;
    // The two kinds take the record differently: the server through the agent's function, which
    // works from the connection settings, the file through its own database object.
    if (toServer_) {
        if (agent::StoreServerProtectionRecord(server_, record, &message) ==
            store::PassphraseResult::kOk) {
            return kExitOk;
        }
    } else if (file_.CreateProtection(record) == store::StoreStatus::kOk) {
        return kExitOk;
    } else {
        message = file_.Message();
    }
    // The values are committed by now, so the message says so. Run ends here and the home goes on
    // using its old store.
    return Fail(kExitSetup, "the values are copied, but not the passphrase verifier: " + message);
}

// Makes the change in up to three registry writes or deletions. Each runs only if the ones before
// it succeeded, so message keeps the reason of the first failure.
int CStoreCopy::SwitchHome() {
    const std::string shell = std::string(kProductKey) + "\\" + kShellSection;
    // Which store server file the machine loads decides which kind of store a home uses.
    const std::string serverFile =
        ComponentPath(toServer_ ? kServerStoreServerName : kStoreServerName);
    std::string message;
    // The size counts the terminating NUL, as REG_SZ data should: a path of 20 characters is
    // written as 21 bytes.
    bool switched = WriteRegistryValue(HKEY_LOCAL_MACHINE, shell, kStoreResourceEntry, REG_SZ,
                                       reinterpret_cast<const BYTE*>(serverFile.c_str()),
                                       static_cast<DWORD>(serverFile.size() + 1), &message);
    if (toServer_) {
        switched = switched &&
                   WriteRegistryValue(HKEY_CURRENT_USER, store::kStoreSettingsKey,
                                      store::kConnectionValueName, REG_SZ,
                                      reinterpret_cast<const BYTE*>(server_.connection.c_str()),
                                      static_cast<DWORD>(server_.connection.size() + 1), &message);
        // Without --owner the copy used the owner that the settings already gave, so there is
        // nothing to change.
        if (options_.owner) {
            switched = switched &&
                       WriteRegistryValue(HKEY_CURRENT_USER, store::kStoreSettingsKey,
                                          store::kOwnerValueName, REG_SZ,
                                          reinterpret_cast<const BYTE*>(server_.owner.c_str()),
                                          static_cast<DWORD>(server_.owner.size() + 1), &message);
        }
    } else {
        // Back on the file, both server settings go, so that no stale connection or owner stays
        // behind in the home.
        switched = switched &&
                   DeleteRegistryValue(HKEY_CURRENT_USER, store::kStoreSettingsKey,
                                       store::kConnectionValueName, &message) &&
                   DeleteRegistryValue(HKEY_CURRENT_USER, store::kStoreSettingsKey,
                                       store::kOwnerValueName, &message);
    }
    if (!switched) {
        return Fail(kExitSetup,
                    "the store is copied, but the home still names the old one: " + message);
    }
    return kExitOk;
}

int CStoreCopy::Run() {
    toServer_ = options_.to.has_value();
    std::string message;
    if (!agent::CheckHome(agent::HomeUse::kExisting, &message)) return Fail(kExitSetup, message);
    // No pass of this home runs meanwhile.
    admin::CPassLock lock;
    // The lock is a local of Run, so it is held past SwitchHome: no pass can start between the
    // copy and the change of settings and write to the old store.
    switch (lock.Acquire(options_.waitSeconds * 1000)) {
        case admin::PassLockResult::kOwned:
            break;
        case admin::PassLockResult::kBusy:
            return Fail(kExitBusy, "a provisioning pass still holds the pass mutex after " +
                                       std::to_string(options_.waitSeconds) + " s: nothing copied");
        case admin::PassLockResult::kFailed:
            return Fail(kExitSetup, "cannot take the pass mutex: " + lock.Failure());
    }
    size_t count = 0;
    // These two take no arguments and so share a loop; the order in the list matters, since
    // CheckEmpty reads the destination that OpenBoth sets.
    for (const auto step : {&CStoreCopy::OpenBoth, &CStoreCopy::CheckEmpty}) {
        if (const int code = (this->*step)(); code != kExitOk) return code;
    }
    if (const int code = CopyValues(&count); code != kExitOk) return code;
    if (const int code = CopyVerifier(); code != kExitOk) return code;
    if (const int code = SwitchHome(); code != kExitOk) return code;
    std::printf(
        "copied %zu values and the passphrase verifier %s owner \"%s\" (%s); the home "
        "uses the copy now, the old store is left as it was\n",
        count, toServer_ ? "to the server store of" : "from the server store of",
        server_.owner.c_str(), server_.connection.c_str());
    return kExitOk;
}

}  // namespace

void AddStoreCopyCommand(CLI::App* store, CommandAction* action) {
    auto options = std::make_shared<CopyOptions>();
    CLI::App* command = AddCommand(
        store, "copy",
        "Move the home's store to a server store or back, value for value\n"
        "Copies every section and value as stored (protected values stay sealed) and the "
        "passphrase verifier from the home's store file to the owner's rows on the server "
        "store (--to URL), or from there to the store file (--from URL), into a destination "
        "that holds nothing yet; then the home uses the copy. The source is left as it was.",
        kStoreCommand);
    CLI::Option* to = command->add_option(
        "--to", options->to,
        "Copy to the server store of this libpq connection string or URI (no password in it)");
    CLI::Option* from =
        command->add_option("--from", options->from, "Copy from the server store of this one");
    // This refuses both options together; the callback below refuses neither.
    to->excludes(from);
    command->add_option("--owner", options->owner,
                        "The user's name on the server store (default: the Owner setting, else "
                        "the account name)");
    command
        ->add_option("--wait", options->waitSeconds,
                     "Wait up to SECONDS for a running pass (default 30)")
        ->check(CLI::Range(0u, 86400u));
    // Runs once the command has been parsed. The option pointers belong to the command, so they
    // stay valid as long as this callback does.
    command->callback([to, from] {
        if (to->count() + from->count() != 1) throw CLI::ValidationError("give --to or --from");
    });
    // The copy object is made only when the command runs, and the captured options outlive it, as
    // its reference to them requires.
    SetAction(command, action,
              [options](const CommandContext&) { return CStoreCopy(*options).Run(); });
}

}  // namespace cli
