#include "module/instructions/testdata/LoggerOnlyServer.h"

#include <atomic>

#include "module/host/EventLogger.h"
#include "platform/ComClassFactory.h"
#include "platform/ComModule.h"
#include "platform/ComObject.h"

namespace {

std::atomic<long> liveObjects{0};
std::atomic<long> madeObjects{0};

class CLogger : public CComObjectRoot<CLogger, ComInterface<IEventLogger, IID_IEventLogger>>,
                public IEventLogger {
  public:
    static constexpr bool kAggregatable = false;

    CLogger() {
        ++liveObjects;
        ++madeObjects;
    }
    CLogger(const CLogger&) = delete;
    CLogger& operator=(const CLogger&) = delete;

    HRESULT STDMETHODCALLTYPE GetLogFile(char** path) override {
        if (path != nullptr) *path = nullptr;
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE GetRecordCount(ULONG* count) override {
        if (count == nullptr) return E_POINTER;
        *count = 0;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE LogRecord(IEventRecord*, LONG) override { return E_FAIL; }

  protected:
    ~CLogger() { --liveObjects; }
};

// Serves the event logger only: the event record's class is not in the list.
ComClassEntry g_classes[] = {ComClassEntryFor<CLogger>(CLSID_EventLogger)};
CComModule g_module(g_classes);

}  // namespace

STDAPI DllGetClassObject(REFCLSID clsid, REFIID iid, LPVOID* object) {
    return g_module.DllGetClassObject(clsid, iid, object);
}

STDAPI DllCanUnloadNow() { return g_module.DllCanUnloadNow(); }

extern "C" long LoggerOnlyLiveCount() { return liveObjects.load(); }
extern "C" long LoggerOnlyMadeCount() { return madeObjects.load(); }
