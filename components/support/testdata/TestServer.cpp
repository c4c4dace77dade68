/*
 * Exports a table of one COM class through the usual DLL entry points, both passed on to one
 * module object, and keeps the number of living instances in an atomic that the constructor raises
 * and the destructor lowers.
 */
#include "components/support/testdata/TestServer.h"

#include <atomic>

#include "platform/ComClassFactory.h"
#include "platform/ComModule.h"
#include "platform/ComObject.h"

namespace {

std::atomic<long> liveObjects{0};

class CCountedObject : public CComObjectRoot<CCountedObject, ComInterface<IUnknown, IID_IUnknown>>,
                       public IUnknown {
  public:
    static constexpr bool kAggregatable = false;

    CCountedObject() { ++liveObjects; }
    CCountedObject(const CCountedObject&) = delete;
    CCountedObject& operator=(const CCountedObject&) = delete;

  protected:
    // Protected, so code outside the class can neither delete an object nor put one on the stack.
    ~CCountedObject() { --liveObjects; }
};

ComClassEntry g_classes[] = {ComClassEntryFor<CCountedObject>(CLSID_TestServerObject)};
CComModule g_module(g_classes);

}  // namespace

STDAPI DllGetClassObject(REFCLSID clsid, REFIID iid, LPVOID* object) {
    return g_module.DllGetClassObject(clsid, iid, object);
}

STDAPI DllCanUnloadNow() { return g_module.DllCanUnloadNow(); }

extern "C" long TestServerObjectCount() { return liveObjects.load(); }
