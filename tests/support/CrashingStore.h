// A test-only store object: a real store of class `Inner` (either backend's),
// which ends its own process at once (SIGKILL; on Windows TerminateProcess
// with the exit code of a process killed by SIGKILL) right after the Nth Save of the
// process has returned, N taken from the environment variable
// WENDARO_TEST_KILL_AFTER_SAVE. Without the variable (or with 0) it is the
// real store and nothing more. A test server's entry file makes it the
// server's class (WENDARO_STORE_SERVER_EXPORTS), and a home uses that server
// when its Shell\Resource setting names the server's file.
//
// Save is the store's commit: a process that dies between two Saves leaves
// the store as the earlier one committed it (the open transaction is rolled
// back when the database is next opened, or when the server ends the dead
// process's session). Killing right after each Save in turn therefore leaves
// every store a kill at any point of a pass can leave.
#pragma once

#include <csignal>
#include <cstdlib>

#include "module/host/ManageStorage.h"
#include "platform/ComObject.h"
#include "platform/ComPtr.h"

namespace test_support {

// Saves of every store object of the process so far.
inline unsigned long g_crashingStoreSaves = 0;

// Ends the process at once, as SIGKILL does; on Windows with the exit code
// a process killed by SIGKILL reports (128 + 9).
[[noreturn]] inline void EndAtOnce() {
#ifdef _WIN32
    TerminateProcess(GetCurrentProcess(), 128 + 9);
#else
    std::raise(SIGKILL);
#endif
    std::abort();
}

inline unsigned long KillAfterSave() {
    const char* text = std::getenv("WENDARO_TEST_KILL_AFTER_SAVE");
    return text != nullptr ? std::strtoul(text, nullptr, 10) : 0;
}

template <class Inner>
class CCrashingStore : public CComObjectRoot<CCrashingStore<Inner>,
                                             ComInterface<IManageStorage, IID_IManageStorage>>,
                       public IManageStorage {
  public:
    static constexpr bool kAggregatable = false;

    CCrashingStore() = default;
    CCrashingStore(const CCrashingStore&) = delete;
    CCrashingStore& operator=(const CCrashingStore&) = delete;

    HRESULT FinalConstruct() {
        return ComCreateInstance<Inner>(nullptr, IID_IManageStorage,
                                        reinterpret_cast<void**>(inner_.ReleaseAndGetAddressOf()));
    }

    HRESULT STDMETHODCALLTYPE SelectSection(LONG reserved, const char* section) override {
        return inner_->SelectSection(reserved, section);
    }
    HRESULT STDMETHODCALLTYPE Save() override {
        const HRESULT hr = inner_->Save();
        if (++g_crashingStoreSaves == KillAfterSave()) EndAtOnce();
        return hr;
    }
    HRESULT STDMETHODCALLTYPE DeleteSection() override { return inner_->DeleteSection(); }
    HRESULT STDMETHODCALLTYPE ListValueNames(char** list, DWORD* size) override {
        return inner_->ListValueNames(list, size);
    }
    HRESULT STDMETHODCALLTYPE ReadValue(const char* name, BYTE** data, DWORD* length) override {
        return inner_->ReadValue(name, data, length);
    }
    HRESULT STDMETHODCALLTYPE WriteValue(const char* name, const BYTE* data, DWORD length,
                                         LONG protect) override {
        return inner_->WriteValue(name, data, length, protect);
    }
    HRESULT STDMETHODCALLTYPE SetProtection(IUnknown* a, IUnknown* b) override {
        return inner_->SetProtection(a, b);
    }

  protected:
    ~CCrashingStore() = default;

  private:
    ComPtr<IManageStorage> inner_;
};

}  // namespace test_support
