/*
 * Prepares what a store test needs and wraps the store's raw calls in standard C++ types. Settings
 * go into the registry key that a store reads when it is made, so a test must write them before it
 * creates the store. CStoreServer loads the server file and makes stores through its class
 * factory; Read, Write and ListNames then work on the interface it returns. RunChild brings in a
 * second process for tests that share a database.
 */
#include "components/store/StoreTesting.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>

#include "components/store/KeyDerivation.h"
#include "components/store/StoreDatabase.h"
#include "components/store/StoreSettings.h"
#include "platform/Loader.h"
#include "platform/testing/BuiltFiles.h"
#include "platform/testing/RegistryTesting.h"
#include "platform/testing/SystemCommand.h"

namespace store::testing {

namespace {

void SetSetting(const char* name, DWORD type, const BYTE* data, DWORD size) {
    detail::SetRegistryValue(HKEY_CURRENT_USER, kStoreSettingsKey, name, type, data, size);
}

// The folder of the running executable, where the build puts the server
// file and the child helper too.
std::string ExecutableDir() { return detail::ExecutableFolder(); }

}  // namespace

::testing::AssertionResult CreateLowCostVerifier(const std::string& databasePath,
                                                 const char* passphrase) {
    // Works on the database directly, without a store; the connection is local and ends with this
    // function.
    CStoreDatabase database;
    if (database.Open(databasePath, kDefaultBusyTimeoutMs) != StoreStatus::kOk) {
        return ::testing::AssertionFailure() << "no store: " << database.Message();
    }
    ProtectionRecord record;
    // The buffers get their full size first, because the calls below write through their data
    // pointers.
    record.salt.resize(kSaltSize);
    record.log2N = kLowScryptLog2N;
    record.r = 1;
    record.p = 1;
    record.keyCheck.resize(kKeySize);
    SecretBytes key(kKeySize);
    // The order matters: the salt must be random before the passphrase key is derived from it, and
    // the check value comes from that key. Only the salt, the costs and the check value go into
    // the record; the key itself stays in this function.
    if (!RandomBytes(record.salt.data(), record.salt.size()) ||
        !DeriveKeyFromPassphrase(passphrase, std::strlen(passphrase), record.salt.data(),
                                 record.salt.size(), record.log2N, record.r, record.p,
                                 key.data()) ||
        !DeriveSubKey(key.data(), kKeyCheckInfo, record.keyCheck.data())) {
        return ::testing::AssertionFailure() << "cannot derive the passphrase key";
    }
    if (database.CreateProtection(record) != StoreStatus::kOk) {
        return ::testing::AssertionFailure() << "no verifier: " << database.Message();
    }
    return ::testing::AssertionSuccess();
}

void SetBusyTimeoutSetting(DWORD milliseconds) {
    SetNumberSetting(kBusyTimeoutValueName, milliseconds);
}

void SetDatabaseSetting(const std::string& path) { SetTextSetting(kDatabaseValueName, path); }

void SetTextSetting(const char* name, const std::string& text) {
    // The size counts the terminating NUL, as REG_SZ data should: "50" is stored as 3 bytes.
    SetSetting(name, REG_SZ, reinterpret_cast<const BYTE*>(text.c_str()),
               static_cast<DWORD>(text.size() + 1));
}

void SetNumberSetting(const char* name, DWORD number) {
    SetSetting(name, REG_DWORD, reinterpret_cast<const BYTE*>(&number), sizeof(number));
}

std::string ChildServerFile() {
    const char* file = std::getenv("WENDARO_TEST_STORE_SERVER");
    // A variable that is set but empty counts as not set.
    return file != nullptr && *file != '\0' ? file : kSqliteServerFile;
}

CStoreServer::CStoreServer(const std::string& file) {
    // The bare name, as the registry names it: found next to the executable.
    if (server_.Load(file.c_str()) != ServerLoad::kLoaded) {
        // A constructor cannot use the ASSERT macros, which return a value, so the failure is
        // recorded and the object stays unloaded. Tests check IsLoaded() before they go on.
        ADD_FAILURE() << "cannot load " << file << " as a server: " << detail::LastLoadError();
        return;
    }
    EXPECT_NE(nullptr, server_.Export<LPFNCANUNLOADNOW>("DllCanUnloadNow"));
    EXPECT_NE(nullptr, server_.Export<const char* (*)()>("WendaroStoreLastError"));
}

HRESULT CStoreServer::Create(ComPtr<IManageStorage>* store) const {
    ComPtr<IUnknown> object;
    // Two references exist for a moment: `object` drops its own on return, and the one from
    // QueryTo keeps the store alive for the caller.
    const HRESULT hr = server_.CreateInstance(CLSID_ManageStorage, IID_IUnknown, &object);
    if (FAILED(hr)) return hr;
    return object.QueryTo(IID_IManageStorage, store);
}

std::string CStoreServer::LastError() const {
    const auto lastError = server_.Export<const char* (*)()>("WendaroStoreLastError");
    return lastError != nullptr ? lastError() : "(no WendaroStoreLastError)";
}

ReadResult Read(IManageStorage* store, const char* name) {
    ReadResult result;
    BYTE* data = nullptr;
    DWORD length = 0xDEADBEEF;
    result.hr = store->ReadValue(name, &data, &length);
    // Kept apart from `bytes`, which is empty both for a null pointer and for a block of length 0.
    result.dataWasNull = data == nullptr;
    if (SUCCEEDED(result.hr) && data != nullptr) {
        result.bytes.assign(reinterpret_cast<const char*>(data), length);
    }
    return result;
}

HRESULT Write(IManageStorage* store, const char* name, const std::string& bytes, LONG protect) {
    return store->WriteValue(name, reinterpret_cast<const BYTE*>(bytes.data()),
                             static_cast<DWORD>(bytes.size()), protect);
}

// Walks a block of NUL-terminated names closed by an empty one. For "A" and "BC" the block has 6
// bytes: the offset goes 0, 2, 5, finds the empty name at 5, and 5 + 1 matches the size. A null
// block must come with size 0.
std::vector<std::string> ListNames(IManageStorage* store) {
    char* list = nullptr;
    DWORD size = 0;
    EXPECT_HR(S_OK, store->ListValueNames(&list, &size));
    std::vector<std::string> names;
    if (list == nullptr) {
        EXPECT_EQ(0u, size);
        return names;
    }
    DWORD offset = 0;
    // The bound is tested before the byte is read, so a block without its closing empty name ends
    // the loop instead of running past the end.
    while (offset < size && list[offset] != '\0') {
        names.emplace_back(list + offset);
        offset += static_cast<DWORD>(names.back().size() + 1);
    }
    // The block ends with the empty name, and that is where it ends.
    EXPECT_EQ(offset + 1, size);
    // The caller owns the block; the names were copied out of it, so it can go now.
    CoTaskMemFree(list);
    return names;
}

int RunChild(const std::string& arguments) {
    const std::string command =
        (std::filesystem::path(ExecutableDir()) / "components_store_child").string() + " " +
        arguments;
    // The command line passes through the shell, which splits the arguments at spaces into
    // separate steps for the child. The call returns after the child has ended, so whatever it
    // saved is committed by then.
    return detail::CommandResult(std::system(command.c_str()));
}

}  // namespace store::testing
