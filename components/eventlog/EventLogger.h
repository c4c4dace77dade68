// CEventLogger: the event manager's logger. Each logger appends to the log
// file that the registry named when the logger was made (LogFile.h); each
// record becomes one JSON object on a line of its own:
//   {"time":"2024-05-01T09:30:00.123Z","Type":"Info",...}
// "time" is the current UTC time with milliseconds; the record's fields
// follow in their order, their names and values converted to UTF-8 (Utf8.h).
#pragma once

#include <atomic>
#include <string>

#include "module/host/EventLogger.h"
#include "platform/ComObject.h"

namespace eventlog {

// Made by the server's class object, stand-alone only.
class CEventLogger
    : public CComObjectRoot<CEventLogger, ComInterface<IEventLogger, IID_IEventLogger>>,
      public IEventLogger {
  public:
    static constexpr bool kAggregatable = false;

    CEventLogger();
    CEventLogger(const CEventLogger&) = delete;
    CEventLogger& operator=(const CEventLogger&) = delete;

    HRESULT STDMETHODCALLTYPE GetLogFile(char** path) override;
    HRESULT STDMETHODCALLTYPE GetRecordCount(ULONG* count) override;
    HRESULT STDMETHODCALLTYPE LogRecord(IEventRecord* record, LONG flags) override;

  protected:
    ~CEventLogger() = default;

  private:
    const std::string path_;
    std::atomic<ULONG> recordCount_{0};
};

}  // namespace eventlog
