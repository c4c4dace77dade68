// `wendaro store`: raw access to the credential store's sections and values
// for support and scripting, as the registry editor gives to the registry.
//
// Values are shown as text when they are text (printable characters, valid
// UTF-8, and exactly one NUL, at the end, as the store keeps text), else as
// hex digits. Every change is saved at once. Protected values are read and
// written only with --protect, after the user's passphrase was checked.
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "cli/Commands.h"
#include "cli/ExitCodes.h"
#include "cli/Installation.h"
#include "cli/StoreAccess.h"
#include "cli/ValueText.h"
#include "components/store/StoreDatabase.h"
#include "components/store/StoreResults.h"
#include "components/store/StoreSettings.h"
#include "module/host/StoredValueCodec.h"
#include "platform/Home.h"

namespace cli {

namespace {

// kSections stands apart: it reads the database directly, while the other four go through the
// store object and a selected section.
enum class StoreAction { kSections, kList, kGet, kSet, kDelete };

// One instance serves all the subcommands built in AddStoreCommand. A run parses the options of
// one subcommand, so the fields of the others keep the defaults given here.
struct StoreOptions {
    StoreAction action = StoreAction::kSections;
    std::string section;
    std::optional<std::string> name;  // get, set: always; delete: one value, else the section
    bool json = false;                // sections, list
    bool hex = false;                 // get: one line of hex digits and nothing else
    bool protect = false;             // list, get, set
    // set: exactly one of these.
    std::optional<std::string> text;
    // `set --hex` lands here, as the digits to write; `get --hex` is the flag above, which only
    // chooses the output form.
    std::optional<std::string> hexValue;
    std::optional<std::uint32_t> counter;
    std::optional<std::string> file;
    // Used only when protect is set; Run asks for no passphrase otherwise.
    agent::PassphraseSource passphrase;
};

using Bytes = SecretBytes;

// Turns pairs of hex digits, in either case, into bytes appended to *bytes: "0aFF" gives 0 * 16 +
// 10 = 10 and 15 * 16 + 15 = 255. Empty text is valid and adds nothing. When a bad digit is met,
// the bytes before it have already been appended, so the result counts only on true.
bool ParseHex(const std::string& text, Bytes* bytes) {
    // Besides refusing half a byte, this keeps text[i + 1] within the text in the loop below.
    if (text.size() % 2 != 0) return false;
    const auto digit = [](char c) -> int {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        if (c >= 'A' && c <= 'F') return c - 'A' + 10;
        return -1;
    };
    for (size_t i = 0; i < text.size(); i += 2) {
        const int high = digit(text[i]);
        const int low = digit(text[i + 1]);
        if (high < 0 || low < 0) return false;
        bytes->push_back(static_cast<BYTE>(high * 16 + low));
    }
    return true;
}

// One run of one subcommand. Run checks the home, opens the store, authenticates if asked and
// selects the section; the action methods rely on that order and may be called only after it.
// Sections is the exception and needs just the checked home.
class CStoreCommand {
  public:
    // Keeps a reference, not a copy, so the options must outlive this object. The callback in
    // AddStoreAction sees to that by owning them.
    explicit CStoreCommand(const StoreOptions& options) : options_(options) {}

    int Run();

  private:
    int Sections();
    int List();
    int Get();
    int Set();
    int Delete();
    // This member hides the namespace's Fail inside the class, so the call must be qualified;
    // without cli:: it would call itself for ever.
    int Fail(int code, const std::string& message) { return cli::Fail(code, message); }
    // For messages only. When a whole section is deleted there is no name, and the text ends at
    // the slash.
    std::string Where() const { return options_.section + "/" + options_.name.value_or(""); }
    // The bytes to write, from whichever of the value options was given.
    int ValueToWrite(Bytes* bytes);
    // kExitOk when the current section has value `name` (protected or not),
    // kExitAbsent when it has not; a failed read is reported (Fail) and
    // gives kExitSetup.
    int CheckExists(const char* name);

    const StoreOptions& options_;
    // Filled by CheckStoreHome at the start of Run; Sections and Authenticate read it afterwards.
    agent::HomeStore home_;
    CStoreAccess access_;
};

int CStoreCommand::Run() {
    std::string message;
    if (const int code = CheckStoreHome(&home_, &message); code != kExitOk) {
        return Fail(code, message);
    }
    // Leaves before the store server is loaded: section names need neither a store object nor a
    // passphrase.
    if (options_.action == StoreAction::kSections) return Sections();

    if (const int code = access_.Open(StoreServerPath(), &message); code != kExitOk) {
        return Fail(code, message);
    }
    // Must come before the first read or write of a value. Without it the store answers
    // kStoreAccessDenied for protected values.
    if (options_.protect) {
        const int code = access_.Authenticate(options_.passphrase, home_, &message);
        if (code != kExitOk) return Fail(code, message);
    }
    // The store calls in the action methods name a value but no section, so this selection decides
    // where they read, write and delete.
    access_.Store()->SelectSection(0, options_.section.c_str());
    switch (options_.action) {
        case StoreAction::kList:
            return List();
        case StoreAction::kGet:
            return Get();
        case StoreAction::kSet:
            return Set();
        case StoreAction::kDelete:
            return Delete();
        // Already handled above; the case is here so that the switch names every action.
        case StoreAction::kSections:
            break;
    }
    return kExitOk;
}

// The interface has no listing of sections; the database has.
int CStoreCommand::Sections() {
    store::CStoreDatabase file;
    agent::CServerRows server;
    // Points at the file until the server is known to be open, so that the listing below is the
    // same code for both kinds of store.
    store::CStoreBackend* database = &file;
    const store::StoreStatus opened =
        home_.onServer ? server.Open(home_.server, agent::ServerAccess::kReadOnly)
                       : file.Open(home_.file.databasePath, home_.file.busyTimeoutMs,
                                   store::StoreOpen::kExisting);
    if (opened != store::StoreStatus::kOk) {
        return Fail(kExitSetup, "cannot read the store: " +
                                    (home_.onServer ? server.Message() : file.Message()));
    }
    // Asked for only after Open has succeeded. From here on, messages too come from whichever
    // database is in use.
    if (home_.onServer) database = server.Backend();
    std::string names;
    if (database->ListSectionNames(&names) != store::StoreStatus::kOk) {
        return Fail(kExitSetup, "cannot read the store: " + database->Message());
    }
    // A store with no sections is not an error: the plain form prints nothing, --json prints an
    // empty array, and both give kExitOk.
    const std::vector<std::string> sections = SplitNames(names.data(), names.size());
    if (options_.json) {
        nlohmann::ordered_json listing = sections;
        PrintJson(&listing);
    } else {
        for (const std::string& section : sections) std::printf("%s\n", section.c_str());
    }
    return kExitOk;
}

// Gets the names first, then reads the values one by one. The plain form prints each line as it
// goes, so a read that fails midway leaves the earlier lines printed; --json prints once, at the
// end.
int CStoreCommand::List() {
    IManageStorage* store = access_.Store();
    char* list = nullptr;
    DWORD size = 0;
    if (const HRESULT hr = store->ListValueNames(&list, &size); FAILED(hr)) {
        return Fail(kExitSetup, StoreFailure("listing the section", hr));
    }
    const std::vector<std::string> names =
        list == nullptr ? std::vector<std::string>{} : SplitNames(list, size);
    // The names were copied into strings above, so the store's block can go now. CoTaskMemFree
    // accepts null, which is what an empty list gives.
    CoTaskMemFree(list);
    // Nothing is printed in this case, with --json either; the exit code alone tells it.
    if (names.empty()) return kExitAbsent;

    nlohmann::ordered_json values = nlohmann::ordered_json::array();
    for (const std::string& name : names) {
        BYTE* data = nullptr;
        DWORD length = 0;
        const HRESULT hr = store->ReadValue(name.c_str(), &data, &length);
        nlohmann::ordered_json entry = {{"name", name}};
        std::string shown;
        // Being refused one value does not end the listing. The name is still shown, marked as
        // protected, and the loop goes on to the next.
        if (hr == store::kStoreAccessDenied) {
            entry["protected"] = true;
            shown = "(protected)";
        } else if (FAILED(hr) || data == nullptr) {
            return Fail(kExitSetup,
                        StoreFailure(("reading " + options_.section + "/" + name).c_str(), hr));
        } else if (IsText(data, length)) {
            // IsText holds only with a single NUL at the end, so length is at least 1 here and
            // length - 1 drops just that NUL: "abc" is stored as 4 bytes and shown as 3.
            entry["text"] = std::string(reinterpret_cast<const char*>(data), length - 1);
            shown = "\"" + entry["text"].get<std::string>() + "\"";
        } else {
            std::string hex;
            AppendHex(data, length, &hex);
            shown = "hex:" + hex;
            // Moved only after shown has taken its copy of the digits.
            entry["hex"] = std::move(hex);
        }
        if (!options_.json) std::printf("%s = %s\n", name.c_str(), shown.c_str());
        // With --protect this text can be an opened protected value, so it is overwritten as soon
        // as it has been printed.
        SecureZeroMemory(shown.data(), shown.size());
        values.push_back(std::move(entry));
    }
    if (options_.json) {
        nlohmann::ordered_json listing = {{"section", options_.section},
                                          {"values", std::move(values)}};
        PrintJson(&listing);
    } else {
        // The entries hold plain copies of the values even when no JSON is printed. With --json
        // they were moved into listing instead.
        WipeStrings(&values);
    }
    return kExitOk;
}

// Prints one value and a newline. An absent value gives kExitAbsent without a message, while a
// protected one read without --protect gives kExitAuthentication with a hint.
int CStoreCommand::Get() {
    BYTE* data = nullptr;
    DWORD length = 0;
    const HRESULT hr = access_.Store()->ReadValue(options_.name->c_str(), &data, &length);
    if (hr == store::kStoreNotFound) return kExitAbsent;
    if (hr == store::kStoreAccessDenied) {
        return Fail(kExitAuthentication, Where() + " is protected: give --protect");
    }
    if (FAILED(hr) || data == nullptr) {
        return Fail(kExitSetup, StoreFailure(("reading " + Where()).c_str(), hr));
    }
    // Written by count and without the stored NUL. --hex skips the text test, so a script gets
    // digits whatever the value holds.
    if (!options_.hex && IsText(data, length)) {
        std::fwrite(data, 1, length - 1, stdout);
    } else {
        std::string hex;
        AppendHex(data, length, &hex);
        std::fwrite(hex.data(), 1, hex.size(), stdout);
        SecureZeroMemory(hex.data(), hex.size());
    }
    // Added in both forms; it is not part of the value.
    std::fputc('\n', stdout);
    return kExitOk;
}

// AddStoreCommand requires exactly one of the four options, so the order of these tests decides
// nothing.
int CStoreCommand::ValueToWrite(Bytes* bytes) {
    if (options_.text) {
        // Text as the store keeps it, with its NUL (StoredValueCodec.h); not
        // through a string, which would leave a copy of a protected text.
        bytes->assign(options_.text->begin(), options_.text->end());
        bytes->push_back(0);
    } else if (options_.hexValue) {
        // An empty --hex passes and leaves *bytes empty, which Set writes as a value of zero
        // length.
        if (!ParseHex(*options_.hexValue, bytes)) {
            return Fail(kExitUsage, "--hex takes an even number of hex digits");
        }
    } else if (options_.counter) {
        // Always four bytes, least significant first: 258 is 1 * 256 + 2 and becomes 02 01 00 00.
        const CounterBytes counter = EncodeCounter(*options_.counter);
        bytes->assign(counter.begin(), counter.end());
    } else if (options_.file) {
        // Binary mode matters on Windows: text mode would turn CR LF into LF and stop at a Ctrl+Z
        // byte.
        std::ifstream in(*options_.file, std::ios::binary);
        if (!in) return Fail(kExitSetup, "cannot read " + *options_.file);
        bytes->assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
        if (in.bad()) return Fail(kExitSetup, "cannot read " + *options_.file);
    }
    return kExitOk;
}

int CStoreCommand::Set() {
    Bytes bytes;
    if (const int code = ValueToWrite(&bytes); code != kExitOk) return code;
    IManageStorage* store = access_.Store();
    // A zero-length value is a value: data must not be NULL, which deletes.
    static const BYTE kNothing = 0;
    HRESULT hr = store->WriteValue(options_.name->c_str(), bytes.empty() ? &kNothing : bytes.data(),
                                   static_cast<DWORD>(bytes.size()), options_.protect ? 1 : 0);
    // The write alone is not the end of it: Save runs only after a write that succeeded, and a
    // failure of either gives the same message.
    if (SUCCEEDED(hr)) hr = store->Save();
    if (FAILED(hr)) return Fail(kExitSetup, StoreFailure(("writing " + Where()).c_str(), hr));
    return kExitOk;
}

// Only asks whether the value is there, so no length is requested. A refused read counts as
// present, because the store refuses only what it has; that is how delete works on protected
// values without a passphrase.
int CStoreCommand::CheckExists(const char* name) {
    BYTE* data = nullptr;
    const HRESULT hr = access_.Store()->ReadValue(name, &data, nullptr);
    if (hr == store::kStoreNotFound) return kExitAbsent;
    if (SUCCEEDED(hr) || hr == store::kStoreAccessDenied) return kExitOk;
    return Fail(kExitSetup, StoreFailure(("reading " + Where()).c_str(), hr));
}

int CStoreCommand::Delete() {
    IManageStorage* store = access_.Store();
    HRESULT hr;
    if (options_.name) {
        // Checked first so that deleting a missing value gives kExitAbsent instead of passing for
        // a deletion.
        if (const int code = CheckExists(options_.name->c_str()); code != kExitOk) return code;
        // Null data is the store's way to delete a value; compare Set, which takes care never to
        // pass null.
        hr = store->WriteValue(options_.name->c_str(), nullptr, 0, 0);
    } else {
        char* list = nullptr;
        hr = store->ListValueNames(&list, nullptr);
        // A null list means that the section has no values. It is noted before the free, and
        // trusted only when the call itself succeeded.
        const bool empty = list == nullptr;
        CoTaskMemFree(list);
        if (SUCCEEDED(hr) && empty) return kExitAbsent;
        if (SUCCEEDED(hr)) hr = store->DeleteSection();
    }
    // Both kinds of deletion meet here, and neither is reported as done until it has been saved.
    if (SUCCEEDED(hr)) hr = store->Save();
    if (FAILED(hr)) return Fail(kExitSetup, StoreFailure(("deleting " + Where()).c_str(), hr));
    return kExitOk;
}

// One subcommand of store, running `storeAction` with the options they share.
CLI::App* AddStoreAction(CLI::App* store, const char* name, const char* description,
                         StoreAction storeAction, const std::shared_ptr<StoreOptions>& options,
                         CommandAction* action) {
    CLI::App* command = AddCommand(store, name, description, kStoreCommand);
    // The lambda holds the shared options, which keeps them alive after AddStoreCommand has
    // returned. The action is set when the command runs, not here: the options are shared, and
    // setting it now would leave the last subcommand's action for all.
    SetAction(command, action, [options, storeAction](const CommandContext&) {
        options->action = storeAction;
        return CStoreCommand(*options).Run();
    });
    return command;
}

}  // namespace

// Builds the command tree. The parser writes straight into the shared options, so the fields bound
// below must stay where they are until the chosen action has run.
void AddStoreCommand(CLI::App* app, CommandAction* action) {
    auto options = std::make_shared<StoreOptions>();
    StoreOptions* store = options.get();
    CLI::App* storeCommand = AddCommand(app, "store",
                                        "Read, list and write the credential store's raw values\n"
                                        "Text is shown as text, anything else as hex digits; "
                                        "every change is saved at once. Also: the home's store "
                                        "moved to a server store and back (copy), and a "
                                        "database set up for a fleet (server).",
                                        kStoreCommand);
    storeCommand->require_subcommand(1);
    CLI::App* sections = AddStoreAction(storeCommand, "sections", "List the sections",
                                        StoreAction::kSections, options, action);
    sections->add_flag("--json", store->json, "Print a JSON array");
    CLI::App* list = AddStoreAction(storeCommand, "list", "List a section's values",
                                    StoreAction::kList, options, action);
    list->add_option("SECTION", store->section)->required();
    list->add_flag("--json", store->json, "Print a JSON object");
    CLI::App* get = AddStoreAction(storeCommand, "get",
                                   "Print a value: text as text, anything else as hex digits",
                                   StoreAction::kGet, options, action);
    get->add_option("SECTION", store->section)->required();
    // Required here and for set, because Get and Set use the name without testing it. For delete
    // it is optional, and leaving it out means the whole section.
    get->add_option("NAME", store->name)->required();
    get->add_flag("--hex", store->hex, "Print one line of hex digits, whatever the value");
    CLI::App* set = AddStoreAction(storeCommand, "set", "Write a value, and save",
                                   StoreAction::kSet, options, action);
    set->add_option("SECTION", store->section)->required();
    set->add_option("NAME", store->name)->required();
    CLI::Option_group* value = set->add_option_group("value", "The value, exactly one of");
    value->add_option("--text", store->text, "Text, stored with its terminating NUL");
    value->add_option("--hex", store->hexValue, "Bytes as hex digits (\"\" for no bytes)");
    value->add_option("--u32", store->counter, "A counter: 4 bytes, least significant first");
    value->add_option("--file", store->file, "The bytes of FILE")->check(CLI::ExistingFile);
    // Exactly one: with none, ValueToWrite would leave the bytes empty and Set would store an
    // empty value.
    value->require_option(1);
    CLI::App* remove = AddStoreAction(
        storeCommand, "delete", "Delete a section with all its values, or one value, and save",
        StoreAction::kDelete, options, action);
    remove->add_option("SECTION", store->section)->required();
    remove->add_option("NAME", store->name);
    AddStoreCopyCommand(storeCommand, action);
    AddStoreServerCommand(storeCommand, action);
    // The other two go without --protect: sections shows only names, and delete never needs a
    // value's content.
    for (CLI::App* command : {list, get, set}) {
        CLI::Option* protect =
            command->add_flag("--protect", store->protect,
                              "Read or write protected values (asks for the passphrase)");
        AddPassphraseOptions(command, &store->passphrase, protect);
    }
}

}  // namespace cli
