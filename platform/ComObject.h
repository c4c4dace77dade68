// COM objects from one interface table: an object class lists the
// interfaces it answers once, and the templates here give it QueryInterface,
// AddRef and Release (interlocked), stand-alone or aggregated.
//
// An object class derives from CComObjectRoot, naming itself and one
// ComInterface row per interface, and from the interfaces themselves:
//
//     class CThing : public CComObjectRoot<CThing, ComInterface<IThing, IID_IThing>,
//                                          ComInterface<IOther, IID_IOther>>,
//                    public IThing, public IOther {
//       public:
//         static constexpr bool kAggregatable = false;  // when it refuses
//         HRESULT FinalConstruct();                     // optional setup step
//         ... the interfaces' own methods ...
//       protected:
//         ~CThing();
//     };
//
// The class stays abstract (IUnknown's three methods are left to the
// templates), so it is only ever made as one of:
//
//   CComObject<T>           a stand-alone instance with its own count
//   CComAggObject<T>        an aggregated instance: itself the inner object's
//                           own (non-delegating) IUnknown, holding the T as a
//                           CComContainedObject<T> whose interfaces forward
//                           QueryInterface, AddRef and Release to the outer
//                           object
//   CComObjectCached<T>     a cached class object (ComClassFactory.h)
//
// and ComCreateInstance<T> makes the first two by CreateInstance's rules.
//
// QueryInterface: IID_IUnknown gives the first row's interface (the same
// pointer every time), each row's id its interface, with a reference added;
// anything else E_NOINTERFACE with *object = NULL; a NULL object E_POINTER.
//
// Every instance, stand-alone or aggregated, holds one lock on its module's
// lock count (ComModule.h) from construction to destruction.
//
// Counts start at 1, the creator's reference, and are changed with atomic
// operations: any thread may AddRef and Release.
#pragma once

#include <atomic>
#include <type_traits>
#include <utility>

#include "platform/ComBoundary.h"
#include "platform/ComModule.h"
#include "platform/ComPtr.h"

// One row of an interface table: `Interface` is answered for `kIid`.
template <typename Interface, const IID& kIid>
struct ComInterface {
    using Type = Interface;
    static constexpr const IID& iid = kIid;
};

template <typename Derived, typename First, typename... Rest>
class CComObjectRoot {
  public:
    // Whether CreateInstance may make the class inside an outer object.
    static constexpr bool kAggregatable = true;

    // The setup step after construction; a failure deletes the new object
    // and CreateInstance returns it.
    HRESULT FinalConstruct() { return S_OK; }

    // QueryInterface over the table (see the header comment), with the
    // reference added through `owner`'s own AddRef: the instance that holds
    // this object, or for a contained object the contained object, which
    // gives it to the outer object.
    template <typename Owner>
    HRESULT InternalQueryInterface(REFIID iid, void** object, Owner* owner) {
        if (object == nullptr) return E_POINTER;
        *object = FindInterface(iid);
        if (*object == nullptr) return E_NOINTERFACE;
        owner->Owner::AddRef();
        return S_OK;
    }

  protected:
    CComObjectRoot() = default;
    ~CComObjectRoot() = default;

  private:
    // The interface of the table for `iid`, NULL when there is none.
    void* FindInterface(REFIID iid) {
        static_assert(std::is_base_of_v<typename First::Type, Derived> &&
                          (std::is_base_of_v<typename Rest::Type, Derived> && ...),
                      "an object class derives from every interface of its table");
        Derived* self = static_cast<Derived*>(this);
        if (IsEqualIID(iid, IID_IUnknown)) {
            return static_cast<IUnknown*>(static_cast<typename First::Type*>(self));
        }
        void* found = nullptr;
        (Find<First>(self, iid, &found) || (Find<Rest>(self, iid, &found) || ...));
        return found;
    }

    template <typename Row>
    static bool Find(Derived* self, REFIID iid, void** found) {
        if (!IsEqualIID(iid, Row::iid)) return false;
        *found = static_cast<typename Row::Type*>(self);
        return true;
    }
};

namespace detail {

// One lock on the module's lock count for as long as it lives. The first
// base of every instance, so the lock is taken before the object class is
// constructed and given back after it is destroyed, also when its
// constructor throws.
class WENDARO_COM_LOCAL CModuleInstanceLock {
  protected:
    CModuleInstanceLock() { ComModuleObject().Lock(); }
    ~CModuleInstanceLock() { ComModuleObject().Unlock(); }
};

}  // namespace detail

// A stand-alone instance of T, with one reference for its creator.
template <typename T>
class WENDARO_COM_LOCAL CComObject final : private detail::CModuleInstanceLock, public T {
  public:
    CComObject() = default;
    CComObject(const CComObject&) = delete;
    CComObject& operator=(const CComObject&) = delete;

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** object) override {
        return this->InternalQueryInterface(iid, object, this);
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return ++references_; }
    ULONG STDMETHODCALLTYPE Release() override {
        const ULONG remaining = --references_;
        if (remaining == 0) delete this;
        return remaining;
    }

  private:
    ~CComObject() = default;

    std::atomic<ULONG> references_{1};
};

// The T inside an aggregated instance: every interface's IUnknown methods
// are the outer object's.
template <typename T>
class WENDARO_COM_LOCAL CComContainedObject final : public T {
  public:
    explicit CComContainedObject(IUnknown* outer) : outer_(outer) {}
    CComContainedObject(const CComContainedObject&) = delete;
    CComContainedObject& operator=(const CComContainedObject&) = delete;
    ~CComContainedObject() = default;

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** object) override {
        return outer_->QueryInterface(iid, object);
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return outer_->AddRef(); }
    ULONG STDMETHODCALLTYPE Release() override { return outer_->Release(); }

  private:
    // The controlling IUnknown. Not counted: the outer object owns this one,
    // and a reference back would keep both alive for good.
    IUnknown* const outer_;
};

// An aggregated instance of T: this object is the inner object's own
// IUnknown, which the outer object keeps and finally releases. Its
// QueryInterface answers IID_IUnknown with itself and T's other interfaces
// with the contained object's (whose reference goes to the outer object);
// its AddRef and Release count this object only.
template <typename T>
class WENDARO_COM_LOCAL CComAggObject final : private detail::CModuleInstanceLock, public IUnknown {
  public:
    // `outer` must outlive this object (it owns it).
    explicit CComAggObject(IUnknown* outer) : contained_(outer) {}
    CComAggObject(const CComAggObject&) = delete;
    CComAggObject& operator=(const CComAggObject&) = delete;

    HRESULT FinalConstruct() { return contained_.FinalConstruct(); }

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** object) override {
        if (object == nullptr) return E_POINTER;
        if (IsEqualIID(iid, IID_IUnknown)) {
            AddRef();
            *object = static_cast<IUnknown*>(this);
            return S_OK;
        }
        return contained_.InternalQueryInterface(iid, object, &contained_);
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return ++references_; }
    ULONG STDMETHODCALLTYPE Release() override {
        const ULONG remaining = --references_;
        if (remaining == 0) delete this;
        return remaining;
    }

  private:
    ~CComAggObject() = default;

    std::atomic<ULONG> references_{1};
    CComContainedObject<T> contained_;
};

// A class object that its module caches, with the module's one reference.
// It holds no lock of its own; instead every reference beyond the module's
// does: the count going from 1 to 2 raises the module's lock count, falling
// back to 1 lowers it. The module's own Release deletes it.
template <typename T>
class WENDARO_COM_LOCAL CComObjectCached final : public T {
  public:
    template <typename... Args>
    explicit CComObjectCached(Args&&... args) : T(std::forward<Args>(args)...) {}
    CComObjectCached(const CComObjectCached&) = delete;
    CComObjectCached& operator=(const CComObjectCached&) = delete;

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** object) override {
        return this->InternalQueryInterface(iid, object, this);
    }
    ULONG STDMETHODCALLTYPE AddRef() override {
        const ULONG count = ++references_;
        if (count == 2) detail::ComModuleObject().Lock();
        return count;
    }
    ULONG STDMETHODCALLTYPE Release() override {
        const ULONG remaining = --references_;
        if (remaining == 1) {
            detail::ComModuleObject().Unlock();
        } else if (remaining == 0) {
            delete this;
        }
        return remaining;
    }

  private:
    ~CComObjectCached() = default;

    std::atomic<ULONG> references_{1};
};

namespace detail {

// Makes an Instance from `arguments`, runs its setup step and queries it for
// `iid`. The new object is deleted again when either fails, or when its
// constructor or setup throws (ComBoundary's result).
template <typename Instance, typename... Arguments>
WENDARO_COM_LOCAL HRESULT CreateAndQuery(REFIID iid, void** object, Arguments... arguments) {
    return ComBoundary([&]() -> HRESULT {
        ComPtr<Instance> instance;
        instance.Attach(new Instance(arguments...));
        const HRESULT setUp = instance->FinalConstruct();
        if (FAILED(setUp)) return setUp;
        return instance->QueryInterface(iid, object);
    });
}

}  // namespace detail

// Makes a T for CreateInstance, into *object with one reference: stand-alone
// when `outer` is NULL, else aggregated in `outer`, which T must allow
// (CLASS_E_NOAGGREGATION otherwise). Memory exhaustion gives E_OUTOFMEMORY;
// a failing FinalConstruct or QueryInterface deletes the object and gives
// that error. REQUIRES: `object` is not NULL and *object is NULL; with an
// outer object `iid` is IID_IUnknown (CComClassFactory checks both).
template <typename T>
WENDARO_COM_LOCAL HRESULT ComCreateInstance(IUnknown* outer, REFIID iid, void** object) {
    if (outer == nullptr) return detail::CreateAndQuery<CComObject<T>>(iid, object);
    if constexpr (T::kAggregatable) {
        return detail::CreateAndQuery<CComAggObject<T>>(iid, object, outer);
    } else {
        return CLASS_E_NOAGGREGATION;
    }
}
