// A store file made by one platform's build and read by the other's
// (tools/store-exchange.sh): the same values, plain and sealed, in the same
// file format on Linux and on Windows.
//
//   components_store_exchange write PASSPHRASE   makes the store of the home
//                                                folder and writes the values
//   components_store_exchange dump PASSPHRASE    prints every value of the
//                                                home's store, one per line
//
// The store is the server file, loaded as the support library's factory
// loads it; the sealed values are written and read with the key that the
// passphrase gives, handed over in the two authentication objects as the
// agent hands it. A dump line is "section<TAB>name<TAB>plain|sealed<TAB>hex"
// for every value of the file; sections and names come in byte order. Exit code 0 on success, 1
// with a line on standard error otherwise.
#include <array>
#include <cstdio>
#include <string>
#include <vector>

#include "components/store/StoreDatabase.h"
#include "components/store/StoreProtection.h"
#include "components/store/StoreResults.h"
#include "components/store/StoreSettings.h"
#include "components/store/StoreTesting.h"
#include "platform/Home.h"

namespace {

using store::testing::CStoreServer;

struct Value {
    const char* section;
    const char* name;
    std::string bytes;
    bool sealed;
};

// Every kind of value a store holds: text, binary with every byte, an empty
// value, one of many pages, names of bytes beyond ASCII, and sealed ones.
std::vector<Value> Values() {
    std::string everyByte;
    for (int i = 0; i < 256; ++i) everyByte += static_cast<char>(i);
    std::string pages;
    for (int i = 0; pages.size() < 100000; ++i) pages += std::to_string(i) + ",";
    return {
        {"Plain", "Text", "hello, store", false},
        {"Plain", "Binary", everyByte, false},
        {"Plain", "Empty", "", false},
        {"Plain", "Pages", pages, false},
        {"Gr\xC3\xBC\xC3\x9F"
         "e",
         "Na\xC3\xAFve", "bytes beyond ASCII", false},
        {"Sealed", "Password", "correct horse", true},
        {"Sealed", "Binary", everyByte, true},
        {"Sealed", "Empty", "", true},
        {"Plain", "SealedBesidePlain", "a sealed value in a plain section", true},
    };
}

int Fail(const std::string& message) {
    std::fprintf(stderr, "store exchange: %s\n", message.c_str());
    return 1;
}

std::string Hex(const std::string& bytes) {
    std::string text;
    for (unsigned char c : bytes) {
        text += "0123456789abcdef"[c >> 4];
        text += "0123456789abcdef"[c & 15];
    }
    return text;
}

// Hands the key of `passphrase` to `store`, as the agent does.
bool Protect(IManageStorage* store, const std::string& passphrase, std::string* message) {
    std::array<BYTE, store::kProtectionKeySize> key{};
    const store::PassphraseResult derived = store::DeriveProtectionKey(
        detail::HomePath("store.db"), passphrase.data(), passphrase.size(), key.data(), message);
    if (derived != store::PassphraseResult::kOk) {
        if (message->empty()) *message = "the passphrase opens no key";
        return false;
    }
    ComPtr<IUnknown> a;
    ComPtr<IUnknown> b;
    const bool made = SUCCEEDED(store::CreateKeyShareObjects(key.data(), a.ReleaseAndGetAddressOf(),
                                                             b.ReleaseAndGetAddressOf()));
    SecureZeroMemory(key.data(), key.size());
    if (!made || FAILED(store->SetProtection(a.Get(), b.Get()))) {
        *message = "the store refuses the key";
        return false;
    }
    return true;
}

int Write(IManageStorage* store, const std::string& passphrase) {
    std::string message;
    if (store::CreatePassphraseVerifier(detail::HomePath("store.db"), passphrase.data(),
                                        passphrase.size(),
                                        &message) != store::PassphraseResult::kOk) {
        return Fail("cannot store the passphrase verifier: " + message);
    }
    if (!Protect(store, passphrase, &message)) return Fail(message);
    for (const Value& value : Values()) {
        if (FAILED(store->SelectSection(0, value.section)) ||
            FAILED(store::testing::Write(store, value.name, value.bytes, value.sealed ? 1 : 0))) {
            return Fail(std::string("cannot write ") + value.section + "\\" + value.name);
        }
    }
    return SUCCEEDED(store->Save()) ? 0 : Fail("cannot save");
}

int Dump(IManageStorage* plain, IManageStorage* keyed, const std::string& passphrase) {
    std::string message;
    if (!Protect(keyed, passphrase, &message)) return Fail(message);
    // Every section of the file, as the database lists them.
    store::CStoreDatabase database;
    std::string names;
    if (database.Open(detail::HomePath("store.db"), store::kDefaultBusyTimeoutMs,
                      store::StoreOpen::kExisting) != store::StoreStatus::kOk ||
        database.ListSectionNames(&names) != store::StoreStatus::kOk) {
        return Fail(database.Message());
    }
    for (size_t at = 0; at < names.size(); at = names.find('\0', at) + 1) {
        const std::string section = names.c_str() + at;
        if (FAILED(plain->SelectSection(0, section.c_str())) ||
            FAILED(keyed->SelectSection(0, section.c_str()))) {
            return Fail("cannot select " + section);
        }
        for (const std::string& name : store::testing::ListNames(keyed)) {
            const auto opened = store::testing::Read(keyed, name.c_str());
            if (opened.hr != S_OK) return Fail("cannot read " + section + "\\" + name);
            // Without the key a sealed value cannot be read.
            const bool sealed =
                store::testing::Read(plain, name.c_str()).hr == store::kStoreAccessDenied;
            std::printf("%s\t%s\t%s\t%s\n", section.c_str(), name.c_str(),
                        sealed ? "sealed" : "plain", Hex(opened.bytes).c_str());
        }
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) return Fail("usage: components_store_exchange write|dump PASSPHRASE");
    const std::string verb = argv[1];
    const std::string passphrase = argv[2];
    if (detail::HomeDirectory().empty()) return Fail(detail::kNoHomeMessage);
    CStoreServer server;
    ComPtr<IManageStorage> first;
    ComPtr<IManageStorage> second;
    if (!server.IsLoaded() || FAILED(server.Create(&first)) || FAILED(server.Create(&second))) {
        return Fail("cannot make the store: " + (server.IsLoaded() ? server.LastError() : ""));
    }
    if (verb == "write") return Write(first.Get(), passphrase);
    if (verb == "dump") return Dump(first.Get(), second.Get(), passphrase);
    return Fail("unknown verb " + verb);
}
