#include "components/support/testdata/TestServer.h"

#include <atomic>

#include "tests/support/TestClassFactory.h"

namespace {

std::atomic<long> liveObjects{0};

class CCountedObject final : public IUnknown {
  public:
    CCountedObject() { ++liveObjects; }

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** object) override {
        if (object == nullptr) return E_POINTER;
        if (iid == IID_IUnknown) {
            *object = this;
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

  private:
    ~CCountedObject() { --liveObjects; }

    std::atomic<ULONG> references_{1};
};

CTestClassFactory<CCountedObject> factory;

}  // namespace

STDAPI DllGetClassObject(REFCLSID clsid, REFIID iid, LPVOID* object) {
    if (object == nullptr) return E_POINTER;
    *object = nullptr;
    if (!(clsid == CLSID_TestServerObject)) return CLASS_E_CLASSNOTAVAILABLE;
    return factory.QueryInterface(iid, object);
}

STDAPI DllCanUnloadNow() { return liveObjects.load() == 0 ? S_OK : S_FALSE; }

extern "C" long TestServerObjectCount() { return liveObjects.load(); }
