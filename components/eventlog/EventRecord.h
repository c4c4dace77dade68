// CEventRecord: the event manager's event record, a list of named text
// fields in the order they were first set.
#pragma once

#include <atomic>
#include <string>
#include <utility>
#include <vector>

#include "module/host/EventRecord.h"

namespace eventlog {

class CEventRecord final : public IEventRecord {
  public:
    CEventRecord();
    CEventRecord(const CEventRecord&) = delete;
    CEventRecord& operator=(const CEventRecord&) = delete;

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** object) override;
    ULONG STDMETHODCALLTYPE AddRef() override;
    ULONG STDMETHODCALLTYPE Release() override;

    HRESULT STDMETHODCALLTYPE Clear() override;
    HRESULT STDMETHODCALLTYPE GetFieldCount(ULONG* count) override;
    HRESULT STDMETHODCALLTYPE GetField(ULONG index, char** name, char** value) override;
    HRESULT STDMETHODCALLTYPE SetField(const char* name, const char* value) override;

  private:
    ~CEventRecord();

    std::atomic<ULONG> references_{1};
    std::vector<std::pair<std::string, std::string>> fields_;
};

}  // namespace eventlog
