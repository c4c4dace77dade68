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

namespace eventlog {

class CEventLogger final : public IEventLogger {
  public:
    CEventLogger();
    CEventLogger(const CEventLogger&) = delete;
    CEventLogger& operator=(const CEventLogger&) = delete;

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** object) override;
    ULONG STDMETHODCALLTYPE AddRef() override;
    ULONG STDMETHODCALLTYPE Release() override;

    HRESULT STDMETHODCALLTYPE GetLogFile(char** path) override;
    HRESULT STDMETHODCALLTYPE GetRecordCount(ULONG* count) override;
    HRESULT STDMETHODCALLTYPE LogRecord(IEventRecord* record, LONG flags) override;

  private:
    ~CEventLogger();

    std::atomic<ULONG> references_{1};
    const std::string path_;
    std::atomic<ULONG> recordCount_{0};
};

}  // namespace eventlog
