// CRecordingStorage: an IManageStorage that forwards every call to another
// store (the real one, or the in-memory one) and stands between it and the
// code under test, to watch and to break what passes:
//
// - every call is recorded in order (operation, section current at the
//   call or selected by it, value name, length, protect flag and the bytes
//   written), and an observer may look at each call before it is
//   forwarded;
// - the Nth call from now (counting from 1) can be made to fail, once or
//   from then on, and so can every call that a rule picks: a failed call is
//   not forwarded and returns E_FAIL (ReadValue and ListValueNames give no
//   data);
// - writes and section deletions can be held back until Save, which hands
//   them to the real store in their order before saving it. Reads through
//   the wrapper see the held changes. Crash() drops everything held since
//   the last Save and lets no further call through, as a process that died
//   there would leave the store.
//
// A COM object of the kit, made with test_support::MakeObject (the test
// needs a CComModule alive), holding one reference to the store it wraps.
#pragma once

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "module/host/ManageStorage.h"
#include "platform/ComObject.h"
#include "platform/ComPtr.h"

class CRecordingStorage
    : public CComObjectRoot<CRecordingStorage, ComInterface<IManageStorage, IID_IManageStorage>>,
      public IManageStorage {
  public:
    struct Call {
        std::string operation;  // "SelectSection", "WriteValue", ...
        std::string section;    // the section current at the call, or selected
        std::string value;      // value name; SetProtection: "objects" or "nulls"
        DWORD length = 0;       // WriteValue's length
        LONG protect = 0;       // WriteValue's protect flag
        bool hasData = false;   // WriteValue's data was not NULL
        std::string bytes;      // WriteValue's bytes
        bool failed = false;    // made to fail
    };

    CRecordingStorage(const CRecordingStorage&) = delete;
    CRecordingStorage& operator=(const CRecordingStorage&) = delete;

    // Forwards to `inner` (a reference is added). Call once, before use.
    void Wrap(IManageStorage* inner) { inner_ = ComPtr<IManageStorage>(inner); }

    const std::vector<Call>& Calls() const { return calls_; }
    void ClearCalls() { calls_.clear(); }
    // The bytes written under `name` in `section`, in order (a deletion
    // as an empty value).
    std::vector<std::string> Written(const std::string& section, const char* name) const;
    // Called with each call before it is forwarded (or failed).
    void SetObserver(std::function<void(const Call&)> observer) { observer_ = std::move(observer); }

    // The `n`th call from now fails; with `fromThenOn` every later one too.
    void FailCall(int n, bool fromThenOn);
    // Every call that `rule` picks fails (none when it is empty).
    void FailWhen(std::function<bool(const Call&)> rule) { failWhen_ = std::move(rule); }
    // Holds writes and deletions until Save.
    void HoldUntilSave() { holding_ = true; }
    // Drops what is held and fails every later call.
    void Crash();
    // What a read through the wrapper gives for `name` of `section` while
    // changes are held: the held bytes, nullopt when the held changes delete
    // it, or the real store's value when nothing held touches it.
    std::optional<std::string> HeldOrStored(const std::string& section, const std::string& name);

    HRESULT STDMETHODCALLTYPE SelectSection(LONG reserved, const char* section) override;
    HRESULT STDMETHODCALLTYPE Save() override;
    HRESULT STDMETHODCALLTYPE DeleteSection() override;
    HRESULT STDMETHODCALLTYPE ListValueNames(char** list, DWORD* size) override;
    HRESULT STDMETHODCALLTYPE ReadValue(const char* name, BYTE** data, DWORD* length) override;
    HRESULT STDMETHODCALLTYPE WriteValue(const char* name, const BYTE* data, DWORD length,
                                         LONG protect) override;
    HRESULT STDMETHODCALLTYPE SetProtection(IUnknown* a, IUnknown* b) override;

  protected:
    CRecordingStorage() = default;
    ~CRecordingStorage() = default;

  private:
    // A held change: a value written (bytes) or deleted (nullopt), or the
    // whole section deleted (name empty).
    struct Held {
        std::string section;
        std::string name;
        std::optional<std::string> bytes;
        LONG protect = 0;
    };

    // Records the call, tells the observer, and answers whether it fails.
    bool Record(Call call);
    // The held state of `name` in `section`: set when a held change decides it.
    bool FindHeld(const std::string& section, const std::string& name,
                  std::optional<std::string>* bytes) const;

    ComPtr<IManageStorage> inner_;
    std::vector<Call> calls_;
    std::function<void(const Call&)> observer_;
    std::function<bool(const Call&)> failWhen_;
    std::string current_;
    int failCountdown_ = 0;
    bool failFromThenOn_ = false;
    bool failing_ = false;
    bool holding_ = false;
    std::vector<Held> held_;
    std::string lastRead_;  // bytes a held read handed out
};
