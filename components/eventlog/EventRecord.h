// CEventRecord: the event manager's event record, a list of named text
// fields in the order they were first set.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "module/host/EventRecord.h"
#include "platform/ComObject.h"

namespace eventlog {

// Made by the server's class object, stand-alone only.
class CEventRecord
    : public CComObjectRoot<CEventRecord, ComInterface<IEventRecord, IID_IEventRecord>>,
      public IEventRecord {
  public:
    static constexpr bool kAggregatable = false;

    CEventRecord() = default;
    CEventRecord(const CEventRecord&) = delete;
    CEventRecord& operator=(const CEventRecord&) = delete;

    HRESULT STDMETHODCALLTYPE Clear() override;
    HRESULT STDMETHODCALLTYPE GetFieldCount(ULONG* count) override;
    HRESULT STDMETHODCALLTYPE GetField(ULONG index, char** name, char** value) override;
    HRESULT STDMETHODCALLTYPE SetField(const char* name, const char* value) override;

  protected:
    ~CEventRecord() = default;

  private:
    std::vector<std::pair<std::string, std::string>> fields_;
};

}  // namespace eventlog
