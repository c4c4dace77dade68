/*
 * Implements a small COM server whose one class is an event logger; a request for another class id
 * gets CLASS_E_CLASSNOTAVAILABLE. The logger can be created and queried, but it has no log file,
 * reports zero records and refuses each record it is given. Its constructor and destructor
 * maintain two counters shared by the whole library, which the exported functions report and the
 * unload answer relies on.
 */
#include "module/instructions/testdata/LoggerOnlyServer.h"

#include <atomic>

#include "tests/support/TestClassFactory.h"

#include "module/host/EventLogger.h"

namespace {

std::atomic<long> liveObjects{0};
// Goes up with each construction and never down, so it still shows that a logger was made after
// its release.
std::atomic<long> madeObjects{0};

class CLogger final : public IEventLogger {
  public:
    CLogger() {
        ++liveObjects;
        ++madeObjects;
    }

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** object) override {
        if (object == nullptr) return E_POINTER;
        if (iid == IID_IUnknown || iid == IID_IEventLogger) {
            *object = static_cast<IEventLogger*>(this);
            AddRef();
            return S_OK;
        }
        *object = nullptr;
        return E_NOINTERFACE;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return ++references_; }
    ULONG STDMETHODCALLTYPE Release() override {
        const ULONG remaining = --references_;
        if (remaining == 0) delete this;
        return remaining;
    }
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

  private:
    // Private, so that a logger can end only through Release.
    ~CLogger() { --liveObjects; }

    // Starts at one: the creator already holds a reference and must release it.
    std::atomic<ULONG> references_{1};
};

CTestClassFactory<CLogger> factory;

}  // namespace

STDAPI DllGetClassObject(REFCLSID clsid, REFIID iid, LPVOID* object) {
    if (object == nullptr) return E_POINTER;
    *object = nullptr;
    if (!(clsid == CLSID_EventLogger)) return CLASS_E_CLASSNOTAVAILABLE;
    return factory.QueryInterface(iid, object);
}

STDAPI DllCanUnloadNow() { return liveObjects.load() == 0 ? S_OK : S_FALSE; }

extern "C" long LoggerOnlyLiveCount() { return liveObjects.load(); }
extern "C" long LoggerOnlyMadeCount() { return madeObjects.load(); }
