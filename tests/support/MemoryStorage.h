// CMemoryStorage: an IManageStorage that keeps its sections in memory, for
// tests and fuzz targets that need a store but not the real one's
// durability, sharing or protection.
//
// It keeps the store's contract: a section that does not exist may be
// selected (reads find nothing, writes create it); ReadValue's bytes belong
// to the store and stay valid until its next call (they are copied into a
// buffer of their exact size, so a read past them is caught by the address
// sanitizer); WriteValue with NULL and 0 deletes the value. Protected values
// are stored as given, and as in the store they are read and written only
// while SetProtection has installed two objects (any two: no key is
// checked); otherwise the call fails, access denied as in the store, and a
// read gives no data. Save only counts its calls.
//
// Objects live on the stack of their test; the reference count is kept for
// balance checks and never deletes the object.
#pragma once

#include <map>
#include <set>
#include <string>
#include <vector>

#include "module/host/ManageStorage.h"

class CMemoryStorage final : public IManageStorage {
  public:
    using Section = std::map<std::string, std::string>;

    CMemoryStorage() = default;
    ~CMemoryStorage() = default;
    CMemoryStorage(const CMemoryStorage&) = delete;
    CMemoryStorage& operator=(const CMemoryStorage&) = delete;

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** object) override;
    ULONG STDMETHODCALLTYPE AddRef() override { return ++references_; }
    ULONG STDMETHODCALLTYPE Release() override { return --references_; }

    HRESULT STDMETHODCALLTYPE SelectSection(LONG reserved, const char* section) override;
    HRESULT STDMETHODCALLTYPE Save() override;
    HRESULT STDMETHODCALLTYPE DeleteSection() override;
    HRESULT STDMETHODCALLTYPE ListValueNames(char** list, DWORD* size) override;
    HRESULT STDMETHODCALLTYPE ReadValue(const char* name, BYTE** data, DWORD* length) override;
    HRESULT STDMETHODCALLTYPE WriteValue(const char* name, const BYTE* data, DWORD length,
                                         LONG protect) override;
    HRESULT STDMETHODCALLTYPE SetProtection(IUnknown* a, IUnknown* b) override;

    // Direct access for tests: the sections by name, the current one.
    std::map<std::string, Section>& Sections() { return sections_; }
    const std::string& CurrentSection() const { return current_; }
    int SaveCount() const { return saves_; }
    ULONG References() const { return references_; }

  private:
    std::map<std::string, Section> sections_;
    std::map<std::string, std::set<std::string>> protectedNames_;  // by section
    bool protection_ = false;  // SetProtection installed two objects
    std::string current_;
    std::vector<BYTE> lastRead_;  // the bytes ReadValue handed out last
    int saves_ = 0;
    ULONG references_ = 1;
};
