// Whole passes through `wendaro run` in homes made by `wendaro init`: the
// user's key is published by a first run, instructions are queued by the
// administrator's instruction writer from this process, and what the store
// holds afterwards is read back here as a snapshot (every instruction's
// result, the credential list, and what breaks the list's invariants).
#pragma once

#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "admin/InstructionWriter.h"
#include "components/store/StoreProtection.h"
#include "components/store/StoreTesting.h"
#include "module/foundation/RegistryNames.h"
#include "module/host/StoredValueCodec.h"
#include "module/instructions/InstructionMessages.h"
#include "platform/Home.h"
#include "platform/Registry.h"
#include "platform/testing/BuiltFiles.h"
#include "platform/testing/RegistryTesting.h"
#include "platform/testing/TemporaryHome.h"
#include "tests/support/InstructionResult.h"
#include "tests/support/StoreKeyShares.h"
#include "tests/support/StoredText.h"
#include "tests/support/WendaroProcess.h"

namespace runtest {

inline constexpr char kPassphrase[] = "run test pass phrase";

// One instruction; NULL fields are not supplied.
struct Op {
    const char* type;
    const char* configKey;
    const char* userId = nullptr;
    const char* password = nullptr;
    const char* fourthField = nullptr;
    ALG_ID cipher = CALG_AES_256;
};

using test_support::Completed;
using test_support::Result;

// What a store holds after a pass, as compared between runs.
struct Snapshot {
    std::map<std::string, Result> results;  // instruction section -> result
    // Each live credential as "ConfigKey|IDName|PassKey|OldPassKey|IDOther2".
    std::multiset<std::string> credentials;
    std::multiset<std::string> deletedUids;
    // Breaches of the list's invariants: InProgress left, a section that
    // is not listed, an index value naming a section without values.
    std::vector<std::string> problems;
};

inline std::string ReadText(IManageStorage* store, const char* name) {
    const store::testing::ReadResult value = store::testing::Read(store, name);
    return value.dataWasNull ? std::string("<absent>") : value.bytes;
}

using test_support::TextOrAbsent;

inline DWORD ReadCounter(IManageStorage* store) {
    DWORD counter = 0;
    return ReadStoredCounter(store, "Counter", &counter) ? counter : 0;
}

class RunTest : public ::testing::Test {
  protected:
    // A home made by init over a store whose passphrase has a low cost (init
    // keeps the verifier it finds), its passphrase file, and the user's key
    // published by a first run. `crashingStore`: the home's store is the
    // test server that can kill its process (CrashingStoreServer.cpp).
    std::string MakeHome(const std::string& name, bool crashingStore) {
        const std::string home = temporary_.Path() + "/" + name;
        const test_support::Finished init =
            test_support::MakeHome(home, PassphraseFile(), kPassphrase);
        EXPECT_EQ(0, init.code) << init.out << init.err;
        UseHome(home);
        if (crashingStore) {
            detail::SetRegistryText(
                HKEY_LOCAL_MACHINE, (std::string(kProductKey) + "\\" + kShellSection).c_str(),
                kStoreResourceEntry, detail::BuiltFile("libtests_pass_crashing_store.so"));
        }
        const test_support::Finished run = Run(home);
        EXPECT_EQ(0, run.code) << run.out << run.err;
        return home;
    }

    std::string PassphraseFile() {
        const std::string path = temporary_.Path() + "/passphrase";
        if (!std::filesystem::exists(path)) {
            child_process::WriteFile(path, std::string(kPassphrase) + "\n",
                                     std::filesystem::perms::owner_read);
        }
        return path;
    }

    test_support::Finished Wendaro(const std::string& home, std::vector<std::string> arguments) {
        arguments.insert(arguments.begin(), {"--home", home});
        return test_support::RunWendaro(std::move(arguments));
    }
    // `wendaro run`; with `killAfterSave` the crashing store kills it there.
    // The pass mutex is the home's: no other test's pass can make it busy.
    test_support::Finished Run(const std::string& home, unsigned long killAfterSave = 0,
                               bool json = false) {
        if (killAfterSave != 0) {
            ::setenv("WENDARO_TEST_KILL_AFTER_SAVE", std::to_string(killAfterSave).c_str(), 1);
        }
        std::vector<std::string> arguments = {"run", "--passphrase-file", PassphraseFile()};
        if (json) arguments.push_back("--json");
        test_support::Finished finished = Wendaro(home, arguments);
        ::unsetenv("WENDARO_TEST_KILL_AFTER_SAVE");
        return finished;
    }

    // This process's registry and store calls go to `home`.
    static void UseHome(const std::string& home) {
        ::setenv("WENDARO_HOME", home.c_str(), 1);
        detail::ReloadRegistryForTesting();
    }

    // A store object over the current home's database, with the protection
    // objects of the passphrase when `withProtection`.
    ComPtr<IManageStorage> OpenStore(bool withProtection) {
        ComPtr<IManageStorage> store;
        EXPECT_HR(S_OK, server_.Create(&store));
        if (!store) return store;
        store->SetProtection(nullptr, nullptr);
        if (withProtection) {
            ComPtr<IUnknown> a;
            ComPtr<IUnknown> b;
            EXPECT_TRUE(
                test_support::MakeKeyShares(detail::HomePath("store.db"), kPassphrase, &a, &b));
            store->SetProtection(a.Get(), b.Get());
        }
        return store;
    }

    // Queues `op` in the current home for the user's published key, due and
    // ordered after every instruction queued before it; its section name.
    std::string Queue(const Op& op) {
        const ComPtr<IManageStorage> store = OpenStore(false);
        std::vector<BYTE> publicKey;
        EXPECT_TRUE(FindPublishedUserKey(store.Get(), &publicKey));
        InstructionFields fields;
        fields.instructionType = op.type;
        fields.configKey = op.configKey;
        if (op.userId != nullptr) fields.userId = MakeSecretBytes(op.userId);
        if (op.password != nullptr) fields.password = MakeSecretBytes(op.password);
        if (op.fourthField != nullptr) fields.fourthField = MakeSecretBytes(op.fourthField);
        fields.executionTime = SYSTEMTIME{
            2020, 1, 0, 1, 0, static_cast<WORD>(queued_ / 60), static_cast<WORD>(queued_ % 60), 0};
        ++queued_;
        fields.creationTime = fields.executionTime;
        fields.cipher = op.cipher;
        std::string section;
        EXPECT_HR(S_OK, QueueInstruction(store.Get(), publicKey.data(),
                                         static_cast<DWORD>(publicKey.size()), fields, nullptr,
                                         &section));
        return section;
    }

    // What the current home's store holds.
    Snapshot Take() {
        Snapshot snapshot;
        const ComPtr<IManageStorage> store = OpenStore(true);
        store->SelectSection(0, "ProvManager");
        const DWORD items = ReadCounter(store.Get());
        for (DWORD i = 0; i < items; ++i) {
            store->SelectSection(0, "ProvManager");
            const std::string section =
                TextOrAbsent(store.Get(), ("ProvItem" + std::to_string(i)).c_str());
            store->SelectSection(0, section.c_str());
            if (TextOrAbsent(store.Get(), "OperationType") == "<absent>") continue;  // a key item
            snapshot.results[section] = Result{TextOrAbsent(store.Get(), "ResultCode"),
                                               TextOrAbsent(store.Get(), "RESULTSDESCRIPTION"),
                                               TextOrAbsent(store.Get(), "OperationType")};
        }
        store->SelectSection(0, "AccessManager");
        const DWORD credentials = ReadCounter(store.Get());
        std::vector<std::string> listed = store::testing::ListNames(store.Get());
        std::erase(listed, "Counter");
        for (DWORD n = 0; n < credentials; ++n) {
            const std::string section = "CfgItem" + std::to_string(n);
            store->SelectSection(0, section.c_str());
            const bool holdsValues = !store::testing::ListNames(store.Get()).empty();
            const bool isListed = std::erase(listed, section) != 0;
            if (!holdsValues) {
                if (isListed) snapshot.problems.push_back(section + " listed without values");
                continue;
            }
            if (!isListed) snapshot.problems.push_back(section + " not listed");
            if (ReadText(store.Get(), "InProgress") != "<absent>") {
                snapshot.problems.push_back(section + " keeps InProgress");
            }
            snapshot.credentials.insert(
                TextOrAbsent(store.Get(), "ConfigKey") + "|" + ReadText(store.Get(), "IDName") +
                "|" + ReadText(store.Get(), "PassKey") + "|" + ReadText(store.Get(), "OldPassKey") +
                "|" + ReadText(store.Get(), "IDOther2"));
        }
        for (const std::string& name : listed)
            snapshot.problems.push_back(name + " listed, above Counter");
        store->SelectSection(0, "DeletedUIDs");
        for (const std::string& record : store::testing::ListNames(store.Get())) {
            if (record == "Counter") continue;
            store->SelectSection(0, record.c_str());
            snapshot.deletedUids.insert(TextOrAbsent(store.Get(), "DeletedUIDs"));
            store->SelectSection(0, "DeletedUIDs");
        }
        return snapshot;
    }

    detail::TemporaryHome temporary_;
    store::testing::CStoreServer server_;
    int queued_ = 0;
};

}  // namespace runtest
