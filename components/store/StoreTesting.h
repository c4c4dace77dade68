// Test support for the credential store: a private home folder per test, the
// store server loaded the way the support library's factory loads it
// (LoadLibraryA, DllGetClassObject, IClassFactory::CreateInstance,
// QueryInterface for IManageStorage), and a check macro that prints the
// HRESULT.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "module/host/ManageStorage.h"
#include "platform/ComPtr.h"

#define EXPECT_HR(expected, expression) \
    EXPECT_EQ(::store::testing::HrText(expected), ::store::testing::HrText(expression))
#define ASSERT_HR(expected, expression) \
    ASSERT_EQ(::store::testing::HrText(expected), ::store::testing::HrText(expression))

namespace store::testing {

// "0x80070002" and the like, so that a failed check shows the code.
std::string HrText(HRESULT hr);

// A fresh folder as WENDARO_HOME for the life of the object; removed after.
class CTemporaryHome {
  public:
    CTemporaryHome();
    ~CTemporaryHome();
    CTemporaryHome(const CTemporaryHome&) = delete;
    CTemporaryHome& operator=(const CTemporaryHome&) = delete;

    const std::string& Path() const { return path_; }
    // The default database path in this home.
    std::string DatabasePath() const { return path_ + "/store.db"; }

  private:
    std::string path_;
};

// Writes the store's BusyTimeout setting into the user hive.
void SetBusyTimeoutSetting(DWORD milliseconds);
// Writes the store's Database setting into the user hive.
void SetDatabaseSetting(const std::string& path);
// Writes any of the store's settings (StoreSettings.h) into the user hive.
void SetTextSetting(const char* name, const std::string& text);
void SetNumberSetting(const char* name, DWORD number);

// The SQLite store's server file, as the registry names it.
inline constexpr char kSqliteServerFile[] = "wendaro_store.dll";
// The server file that the child helper loads: WENDARO_TEST_STORE_SERVER
// when it is set, else the SQLite store's.
std::string ChildServerFile();

// A store's server file, loaded for the life of the object.
class CStoreServer {
  public:
    // `file` is a bare name, found next to the executable.
    explicit CStoreServer(const std::string& file = kSqliteServerFile);
    ~CStoreServer();
    CStoreServer(const CStoreServer&) = delete;
    CStoreServer& operator=(const CStoreServer&) = delete;

    bool IsLoaded() const { return module_ != nullptr; }
    // DllGetClassObject for the store's class, asking for IClassFactory.
    HRESULT GetFactory(ComPtr<IClassFactory>* factory) const;
    // A new store, as the support library's factory makes it.
    HRESULT Create(ComPtr<IManageStorage>* store) const;
    HRESULT CanUnloadNow() const { return canUnloadNow_(); }
    LPFNGETCLASSOBJECT GetClassObject() const { return getClassObject_; }
    std::string LastError() const { return lastError_(); }

  private:
    HMODULE module_ = nullptr;
    LPFNGETCLASSOBJECT getClassObject_ = nullptr;
    LPFNCANUNLOADNOW canUnloadNow_ = nullptr;
    const char* (*lastError_)() = nullptr;
};

// ReadValue's bytes as a vector; an empty optional-like flag on failure.
struct ReadResult {
    HRESULT hr = E_FAIL;
    bool dataWasNull = true;
    std::string bytes;
};
ReadResult Read(IManageStorage* store, const char* name);
HRESULT Write(IManageStorage* store, const char* name, const std::string& bytes, LONG protect = 0);
// ListValueNames as a vector of names; checks the block's layout.
std::vector<std::string> ListNames(IManageStorage* store);

// Runs the child helper with `arguments` in this process's home; returns its
// exit code, or -signal when a signal ended it.
int RunChild(const std::string& arguments);

}  // namespace store::testing
