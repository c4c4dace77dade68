#include "cli/StoreCommand.h"

#include <cstdio>
#include <fstream>
#include <iterator>
#include <nlohmann/json.hpp>

#include "cli/ExitCodes.h"
#include "cli/Installation.h"
#include "cli/StoreAccess.h"
#include "cli/ValueText.h"
#include "components/store/StoreDatabase.h"
#include "components/store/StoreResults.h"
#include "components/store/StoreSettings.h"
#include "platform/Home.h"

namespace cli {

namespace {

using Bytes = store::SecretBytes;

bool ParseHex(const std::string& text, Bytes* bytes) {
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

class CStoreCommand {
  public:
    explicit CStoreCommand(const StoreOptions& options) : options_(options) {}

    int Run();

  private:
    int Sections();
    int List();
    int Get();
    int Set();
    int Delete();
    int Fail(int code, const std::string& message) { return cli::Fail(code, message); }
    std::string Where() const { return options_.section + "/" + options_.name.value_or(""); }
    // The bytes to write, from whichever of the value options was given.
    int ValueToWrite(Bytes* bytes);
    // True when the current section has value `name` (protected or not).
    int CheckExists(const char* name);

    const StoreOptions& options_;
    store::StoreSettings settings_;
    CStoreAccess access_;
};

int CStoreCommand::Run() {
    std::string message;
    if (const int code = CheckStoreHome(&settings_, &message); code != kExitOk) {
        return Fail(code, message);
    }
    if (options_.action == StoreAction::kSections) return Sections();

    if (const int code = access_.Open(StoreServerPath(), &message); code != kExitOk) {
        return Fail(code, message);
    }
    if (options_.protect) {
        const int code =
            access_.Authenticate(options_.passphrase, settings_.databasePath, &message);
        if (code != kExitOk) return Fail(code, message);
    }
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
        case StoreAction::kSections:
            break;
    }
    return kExitOk;
}

// The interface has no listing of sections; the database has.
int CStoreCommand::Sections() {
    store::CStoreDatabase database;
    std::string names;
    if (database.Open(settings_.databasePath, settings_.busyTimeoutMs,
                      store::StoreOpen::kExisting) != store::StoreStatus::kOk ||
        database.ListSectionNames(&names) != store::StoreStatus::kOk) {
        return Fail(kExitSetup, "cannot read the store: " + database.Message());
    }
    const std::vector<std::string> sections = SplitNames(names.data(), names.size());
    if (options_.json) {
        nlohmann::ordered_json listing = sections;
        PrintJson(&listing);
    } else {
        for (const std::string& section : sections) std::printf("%s\n", section.c_str());
    }
    return kExitOk;
}

int CStoreCommand::List() {
    IManageStorage* store = access_.Store();
    char* list = nullptr;
    DWORD size = 0;
    if (const HRESULT hr = store->ListValueNames(&list, &size); FAILED(hr)) {
        return Fail(kExitSetup, StoreFailure("listing the section", hr));
    }
    const std::vector<std::string> names =
        list == nullptr ? std::vector<std::string>{} : SplitNames(list, size);
    CoTaskMemFree(list);
    if (names.empty()) return kExitAbsent;

    nlohmann::ordered_json values = nlohmann::ordered_json::array();
    for (const std::string& name : names) {
        BYTE* data = nullptr;
        DWORD length = 0;
        const HRESULT hr = store->ReadValue(name.c_str(), &data, &length);
        nlohmann::ordered_json entry = {{"name", name}};
        std::string shown;
        if (hr == store::kStoreAccessDenied) {
            entry["protected"] = true;
            shown = "(protected)";
        } else if (FAILED(hr) || data == nullptr) {
            return Fail(kExitSetup,
                        StoreFailure(("reading " + options_.section + "/" + name).c_str(), hr));
        } else if (IsText(data, length)) {
            entry["text"] = std::string(reinterpret_cast<const char*>(data), length - 1);
            shown = "\"" + entry["text"].get<std::string>() + "\"";
        } else {
            std::string hex;
            AppendHex(data, length, &hex);
            shown = "hex:" + hex;
            entry["hex"] = std::move(hex);
        }
        if (!options_.json) std::printf("%s = %s\n", name.c_str(), shown.c_str());
        SecureZeroMemory(shown.data(), shown.size());
        values.push_back(std::move(entry));
    }
    if (options_.json) {
        nlohmann::ordered_json listing = {{"section", options_.section},
                                          {"values", std::move(values)}};
        PrintJson(&listing);
    } else {
        WipeStrings(&values);
    }
    return kExitOk;
}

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
    if (!options_.hex && IsText(data, length)) {
        std::fwrite(data, 1, length - 1, stdout);
    } else {
        std::string hex;
        AppendHex(data, length, &hex);
        std::fwrite(hex.data(), 1, hex.size(), stdout);
        SecureZeroMemory(hex.data(), hex.size());
    }
    std::fputc('\n', stdout);
    return kExitOk;
}

int CStoreCommand::ValueToWrite(Bytes* bytes) {
    if (options_.text) {
        bytes->assign(options_.text->begin(), options_.text->end());
        bytes->push_back(0);
    } else if (options_.hexValue) {
        if (!ParseHex(*options_.hexValue, bytes)) {
            return Fail(kExitUsage, "--hex takes an even number of hex digits");
        }
    } else if (options_.counter) {
        for (int shift = 0; shift < 32; shift += 8) {
            bytes->push_back(static_cast<BYTE>(*options_.counter >> shift));
        }
    } else if (options_.file) {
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
    if (SUCCEEDED(hr)) hr = store->Save();
    if (FAILED(hr)) return Fail(kExitSetup, StoreFailure(("writing " + Where()).c_str(), hr));
    return kExitOk;
}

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
        if (const int code = CheckExists(options_.name->c_str()); code != kExitOk) return code;
        hr = store->WriteValue(options_.name->c_str(), nullptr, 0, 0);
    } else {
        char* list = nullptr;
        hr = store->ListValueNames(&list, nullptr);
        const bool empty = list == nullptr;
        CoTaskMemFree(list);
        if (SUCCEEDED(hr) && empty) return kExitAbsent;
        if (SUCCEEDED(hr)) hr = store->DeleteSection();
    }
    if (SUCCEEDED(hr)) hr = store->Save();
    if (FAILED(hr)) return Fail(kExitSetup, StoreFailure(("deleting " + Where()).c_str(), hr));
    return kExitOk;
}

}  // namespace

int RunStore(const StoreOptions& options) { return CStoreCommand(options).Run(); }

}  // namespace cli
