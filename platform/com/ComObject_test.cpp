// The COM kit (ComObject.h, ComClassFactory.h, ComModule.h, ComBoundary.h)
// inside this test executable as its module: each test has its own module
// object, so every lock count starts at 0.
#include "platform/ComObject.h"

#include <gtest/gtest.h>

#include <new>

#include "platform/ComBoundary.h"
#include "platform/ComClassFactory.h"
#include "platform/ComModule.h"
#include "platform/ComPtr.h"
#include "platform/testing/HResultTesting.h"

namespace {

struct IThing : IUnknown {
    virtual HRESULT STDMETHODCALLTYPE Answer(LONG* value) = 0;

  protected:
    // Protected and not virtual: code holding an IThing pointer cannot delete it, so the object's
    // life ends through Release alone.
    ~IThing() = default;
};

struct IOther : IUnknown {
    virtual LONG STDMETHODCALLTYPE Twice(LONG value) = 0;

  protected:
    ~IOther() = default;
};

constexpr IID kIidThing = {0x5E1D0C01, 0x1111, 0x4222, {1, 2, 3, 4, 5, 6, 7, 8}};
constexpr IID kIidOther = {0x5E1D0C02, 0x1111, 0x4222, {1, 2, 3, 4, 5, 6, 7, 8}};
// In neither class's interface table, so asking for it must give E_NOINTERFACE. The test ids
// differ only in their first field, so a comparison that skipped that field would mix them up.
constexpr IID kIidNobody = {0x5E1D0C03, 0x1111, 0x4222, {1, 2, 3, 4, 5, 6, 7, 8}};
constexpr CLSID kClsidThing = {0x5E1D0C10, 0x1111, 0x4222, {1, 2, 3, 4, 5, 6, 7, 8}};
constexpr CLSID kClsidLoner = {0x5E1D0C11, 0x1111, 0x4222, {1, 2, 3, 4, 5, 6, 7, 8}};
constexpr CLSID kClsidUnknown = {0x5E1D0C12, 0x1111, 0x4222, {1, 2, 3, 4, 5, 6, 7, 8}};

// What a helper of a constructor might throw.
constexpr HRESULT kRefused = HRESULT_FROM_WIN32(ERROR_ACCESS_DENIED);

// What the next CThing does while it is made.
enum class Making { kNormally, kThrowHResult, kThrowBadAlloc, kFailSetup };

// An aggregatable class with two interfaces that counts its constructions
// and destructions.
class CThing : public CComObjectRoot<CThing, ComInterface<IThing, kIidThing>,
                                     ComInterface<IOther, kIidOther>>,
               public IThing,
               public IOther {
  public:
    // Static, so the counts cover every CThing made during a test and can still be read after the
    // objects are gone. SetUp has to reset them because they outlive the fixture.
    static inline int constructed = 0;
    static inline int destroyed = 0;
    static inline Making next = Making::kNormally;

    // Both throws come before the count goes up. C++ runs no ~CThing for an object whose
    // constructor threw, so constructed and destroyed stay equal after such a failure.
    CThing() {
        if (next == Making::kThrowHResult) throw CHResultException(kRefused);
        if (next == Making::kThrowBadAlloc) throw std::bad_alloc();
        ++constructed;
    }

    // Fails after the constructor has already counted the object, so the two counts balance again
    // only if the half-made object is really deleted.
    HRESULT FinalConstruct() { return next == Making::kFailSetup ? E_FAIL : S_OK; }

    HRESULT STDMETHODCALLTYPE Answer(LONG* value) override {
        *value = 42;
        return S_OK;
    }
    LONG STDMETHODCALLTYPE Twice(LONG value) override { return 2 * value; }

  protected:
    ~CThing() { ++destroyed; }
};

// A class that refuses aggregation.
class CLoner : public CComObjectRoot<CLoner, ComInterface<IThing, kIidThing>>, public IThing {
  public:
    // Turns down an outer object even when the caller asks for IID_IUnknown, the one id with which
    // CThing accepts aggregation. Creation without an outer object still works.
    static constexpr bool kAggregatable = false;

    HRESULT STDMETHODCALLTYPE Answer(LONG* value) override {
        *value = 7;
        return S_OK;
    }

  protected:
    ~CLoner() = default;
};

// An outer object as an aggregating caller writes it: it keeps the inner
// object's own IUnknown and hands out the inner object's interfaces.
class COuter final : public IUnknown {
  public:
    // Makes the inner object through `factory`; the CreateInstance result.
    HRESULT Aggregate(IClassFactory* factory) {
        // Asks for IID_IUnknown because an aggregated object may be created with no other
        // interface. The pointer that comes back is the inner object's own IUnknown, and its
        // single reference belongs to this object until the final Release.
        return factory->CreateInstance(this, IID_IUnknown, reinterpret_cast<void**>(&inner_));
    }
    IUnknown* Inner() const { return inner_; }
    ULONG Count() const { return references_; }

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** object) override {
        if (object == nullptr) return E_POINTER;
        // Answered here before the inner object is asked. Passing IID_IUnknown on would hand out
        // the inner object's identity, and a client would then see two identities for one object.
        if (IsEqualIID(iid, IID_IUnknown)) {
            *object = static_cast<IUnknown*>(this);
            AddRef();
            return S_OK;
        }
        // No AddRef here: the interface that the inner object returns already carries a reference
        // counted on this outer object. Adding another would leave the count one too high and the
        // object would not go away.
        if (inner_ != nullptr) return inner_->QueryInterface(iid, object);
        *object = nullptr;
        return E_NOINTERFACE;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return ++references_; }
    ULONG STDMETHODCALLTYPE Release() override {
        // Kept in a local because references_ is overwritten below and the object no longer exists
        // when the value is returned.
        const ULONG remaining = --references_;
        if (remaining == 0) {
            // Artificial count: nothing the inner object does while it goes
            // may bring this object back to zero a second time.
            references_ = 1;
            if (inner_ != nullptr) inner_->Release();
            delete this;
        }
        return remaining;
    }

  private:
    ~COuter() = default;

    // Starts at 1 for whoever calls new, so a test that makes a COuter must end with a matching
    // Release. The private destructor rules out stack objects and a plain delete.
    ULONG references_ = 1;
    IUnknown* inner_ = nullptr;  // the inner object's own IUnknown, owned
};

class ComKitTest : public ::testing::Test {
  protected:
    void SetUp() override {
        CThing::constructed = 0;
        CThing::destroyed = 0;
        CThing::next = Making::kNormally;
    }

    ComPtr<IClassFactory> Factory(const CLSID& clsid) {
        ComPtr<IClassFactory> factory;
        // EXPECT rather than ASSERT, since gtest's ASSERT macros return without a value and this
        // helper returns a ComPtr. The returned pointer owns the host's reference. When it is a
        // temporary, as in Factory(id)->CreateInstance(...), that reference goes at the end of the
        // statement.
        EXPECT_HR(S_OK, module_.DllGetClassObject(
                            clsid, IID_IClassFactory,
                            reinterpret_cast<void**>(factory.ReleaseAndGetAddressOf())));
        return factory;
    }

    // Declared before module_, which is built from this table: members are initialized in the
    // order of declaration and destroyed in reverse.
    ComClassEntry classes_[2] = {ComClassEntryFor<CThing>(kClsidThing),
                                 ComClassEntryFor<CLoner>(kClsidLoner)};
    CComModule module_{classes_};
};

template <typename T>
void** Out(ComPtr<T>* pointer) {
    // Releases what the ComPtr holds before exposing its address, so a pointer that is used again
    // does not leak its earlier object. The cast is needed because COM out parameters are void**.
    return reinterpret_cast<void**>(pointer->ReleaseAndGetAddressOf());
}

TEST_F(ComKitTest, StandAloneInstanceAnswersItsTableWithOneIdentity) {
    ComPtr<IThing> thing;
    // The factory is a temporary and is let go at the end of this statement, so the calls that
    // follow also show that an instance does not depend on the host keeping the class object.
    ASSERT_HR(S_OK, Factory(kClsidThing)->CreateInstance(nullptr, kIidThing, Out(&thing)));
    LONG answer = 0;
    ASSERT_HR(S_OK, thing->Answer(&answer));
    EXPECT_EQ(42, answer);

    ComPtr<IOther> other;
    ASSERT_HR(S_OK, thing.QueryTo(kIidOther, &other));
    EXPECT_EQ(10, other->Twice(5));
    ComPtr<IUnknown> fromThing;
    ComPtr<IUnknown> fromOther;
    ASSERT_HR(S_OK, thing.QueryTo(IID_IUnknown, &fromThing));
    ASSERT_HR(S_OK, other.QueryTo(IID_IUnknown, &fromOther));
    // COM identity rule: asking for IUnknown through any interface of one object must give the
    // same address. IThing and IOther are separate base subobjects with different addresses, so a
    // plain cast of each would not pass.
    EXPECT_EQ(fromThing.Get(), fromOther.Get());
    // The identity is the first interface of the table.
    EXPECT_EQ(static_cast<IUnknown*>(thing.Get()), fromThing.Get());
    ComPtr<IThing> back;
    ASSERT_HR(S_OK, other.QueryTo(kIidThing, &back));
    EXPECT_EQ(thing.Get(), back.Get());

    // Starts as a non-null dummy, so the null check afterwards proves that the failing call
    // cleared the pointer itself. The other failure tests use the same trick.
    void* object = reinterpret_cast<void*>(1);
    EXPECT_HR(E_NOINTERFACE, thing->QueryInterface(kIidNobody, &object));
    EXPECT_EQ(nullptr, object);
    EXPECT_HR(E_NOINTERFACE, thing->QueryInterface(IID_IClassFactory, &object));
    EXPECT_EQ(nullptr, object);
    EXPECT_HR(E_POINTER, thing->QueryInterface(kIidThing, nullptr));
}

TEST_F(ComKitTest, ReferencesBalanceAndTheLastReleaseDestroys) {
    ComPtr<IClassFactory> factory = Factory(kClsidThing);
    IThing* thing = nullptr;
    ASSERT_HR(S_OK, factory->CreateInstance(nullptr, kIidThing, reinterpret_cast<void**>(&thing)));
    // The count runs 1 from CreateInstance, 2 here, 3 from the QueryInterface for IOther and 4
    // from other->AddRef. The four releases then report 3, 2, 1 and 0, and the object is destroyed
    // only at 0.
    EXPECT_EQ(2u, thing->AddRef());
    IOther* other = nullptr;
    ASSERT_HR(S_OK, thing->QueryInterface(kIidOther, reinterpret_cast<void**>(&other)));
    // One count for the whole object, whichever interface is used.
    EXPECT_EQ(4u, other->AddRef());
    EXPECT_EQ(3u, other->Release());
    EXPECT_EQ(2u, other->Release());
    EXPECT_EQ(1u, thing->Release());
    EXPECT_EQ(0, CThing::destroyed);
    EXPECT_EQ(0u, thing->Release());
    EXPECT_EQ(1, CThing::constructed);
    EXPECT_EQ(1, CThing::destroyed);
}

TEST_F(ComKitTest, EveryInstanceHoldsTheModuleFromConstructionToDestruction) {
    ComPtr<IClassFactory> factory = Factory(kClsidThing);
    // The host's reference to the class object.
    EXPECT_EQ(1, module_.GetLockCount());
    ComPtr<IThing> first;
    ComPtr<IThing> second;
    ASSERT_HR(S_OK, factory->CreateInstance(nullptr, kIidThing, Out(&first)));
    ASSERT_HR(S_OK, factory->CreateInstance(nullptr, kIidThing, Out(&second)));
    // One lock for the host's reference to the class object plus one for each of the two
    // instances. Dropping the factory leaves 2, and the module may unload only after both
    // instances are gone.
    EXPECT_EQ(3, module_.GetLockCount());
    factory.Reset();
    EXPECT_EQ(2, module_.GetLockCount());
    EXPECT_HR(S_FALSE, module_.DllCanUnloadNow());
    first.Reset();
    EXPECT_EQ(1, module_.GetLockCount());
    second.Reset();
    EXPECT_EQ(0, module_.GetLockCount());
    EXPECT_HR(S_OK, module_.DllCanUnloadNow());
}

TEST_F(ComKitTest, LockServerHoldsTheModuleWithoutAnyReference) {
    ComPtr<IClassFactory> factory = Factory(kClsidThing);
    ASSERT_HR(S_OK, factory->LockServer(TRUE));
    ASSERT_HR(S_OK, factory->LockServer(TRUE));
    factory.Reset();
    // Two server locks remain although the host holds no reference. Fetching the factory again
    // raises the count to 3, the two unlocks bring it to 1, and the last Reset to 0. Each
    // LockServer(TRUE) therefore needs its own FALSE.
    EXPECT_EQ(2, module_.GetLockCount());
    EXPECT_HR(S_FALSE, module_.DllCanUnloadNow());
    factory = Factory(kClsidThing);
    ASSERT_HR(S_OK, factory->LockServer(FALSE));
    ASSERT_HR(S_OK, factory->LockServer(FALSE));
    factory.Reset();
    EXPECT_EQ(0, module_.GetLockCount());
    EXPECT_HR(S_OK, module_.DllCanUnloadNow());
}

TEST_F(ComKitTest, CachedClassObjectCountsOnlyReferencesBeyondTheModules) {
    EXPECT_HR(S_OK, module_.DllCanUnloadNow());
    ComPtr<IClassFactory> first = Factory(kClsidThing);
    EXPECT_HR(S_FALSE, module_.DllCanUnloadNow());
    // The same cached object each time; more references do not lock again.
    ComPtr<IUnknown> second;
    ASSERT_HR(S_OK, module_.DllGetClassObject(kClsidThing, IID_IUnknown, Out(&second)));
    EXPECT_EQ(static_cast<IUnknown*>(first.Get()), second.Get());
    EXPECT_EQ(1, module_.GetLockCount());
    // Four references: the module's cached one, first, second and this one. The lock count stays
    // at 1 because it marks that the host holds the class object at all, not how many times.
    EXPECT_EQ(4u, first->AddRef());
    EXPECT_EQ(3u, first->Release());
    EXPECT_EQ(1, module_.GetLockCount());
    second.Reset();
    EXPECT_HR(S_FALSE, module_.DllCanUnloadNow());
    first.Reset();
    EXPECT_HR(S_OK, module_.DllCanUnloadNow());
    // Kept by the module after the host let go: asked again, the same one.
    IUnknown* cached = static_cast<IUnknown*>(Factory(kClsidThing).Get());
    EXPECT_EQ(static_cast<IUnknown*>(Factory(kClsidThing).Get()), cached);
    EXPECT_HR(S_OK, module_.DllCanUnloadNow());
}

TEST_F(ComKitTest, GetClassObjectRules) {
    EXPECT_HR(E_POINTER, module_.DllGetClassObject(kClsidThing, IID_IClassFactory, nullptr));
    void* object = reinterpret_cast<void*>(1);
    EXPECT_HR(CLASS_E_CLASSNOTAVAILABLE,
              module_.DllGetClassObject(kClsidUnknown, IID_IClassFactory, &object));
    EXPECT_EQ(nullptr, object);
    object = reinterpret_cast<void*>(1);
    EXPECT_HR(E_NOINTERFACE, module_.DllGetClassObject(kClsidThing, kIidThing, &object));
    EXPECT_EQ(nullptr, object);
    // None of the refused requests above may leave a lock behind, not even the one that found the
    // class and failed only on the interface.
    EXPECT_HR(S_OK, module_.DllCanUnloadNow());
    EXPECT_FALSE(module_.SetupFailed());
    // Each class has its own class object.
    EXPECT_NE(Factory(kClsidThing).Get(), Factory(kClsidLoner).Get());
}

TEST_F(ComKitTest, CreateInstanceRules) {
    ComPtr<IClassFactory> factory = Factory(kClsidThing);
    ComPtr<IClassFactory> loner = Factory(kClsidLoner);
    // Shared by the aggregation rows, none of which may keep a reference to it. The count is
    // therefore still 1 after the loop, and the one Release there deletes it.
    COuter* outer = new COuter();
    struct Row {
        const char* name;
        IClassFactory* factory;
        IUnknown* outer;
        const IID* iid;
        HRESULT expected;
    };
    const Row rows[] = {
        {"interface it lacks", factory.Get(), nullptr, &kIidNobody, E_NOINTERFACE},
        {"outer with another interface", factory.Get(), outer, &kIidThing, CLASS_E_NOAGGREGATION},
        {"outer with the class factory's id", factory.Get(), outer, &IID_IClassFactory,
         CLASS_E_NOAGGREGATION},
        {"class that refuses aggregation", loner.Get(), outer, &IID_IUnknown,
         CLASS_E_NOAGGREGATION},
    };
    for (const Row& row : rows) {
        void* object = reinterpret_cast<void*>(1);
        EXPECT_HR(row.expected, row.factory->CreateInstance(row.outer, *row.iid, &object))
            << row.name;
        EXPECT_EQ(nullptr, object) << row.name;
    }
    EXPECT_HR(E_POINTER, factory->CreateInstance(nullptr, kIidThing, nullptr));
    // Only the made-and-deleted instance of the first row came and went.
    EXPECT_EQ(CThing::constructed, CThing::destroyed);
    EXPECT_EQ(1u, outer->Count());
    outer->Release();

    ComPtr<IThing> alone;
    ASSERT_HR(S_OK, loner->CreateInstance(nullptr, kIidThing, Out(&alone)));
    LONG answer = 0;
    ASSERT_HR(S_OK, alone->Answer(&answer));
    EXPECT_EQ(7, answer);
}

TEST_F(ComKitTest, FailedSetupDeletesTheNewObjectAndReturnsItsError) {
    struct Row {
        const char* name;
        Making making;
        HRESULT expected;
    };
    const Row rows[] = {
        {"setup step fails", Making::kFailSetup, E_FAIL},
        {"constructor throws an HRESULT", Making::kThrowHResult, kRefused},
        {"constructor runs out of memory", Making::kThrowBadAlloc, E_OUTOFMEMORY},
    };
    ComPtr<IClassFactory> factory = Factory(kClsidThing);
    for (const Row& row : rows) {
        CThing::next = row.making;
        // Each failure runs once alone and once aggregated. The list is built anew for each row,
        // so every row gets a fresh COuter, which the end of the loop body releases.
        for (IUnknown* outer :
             {static_cast<IUnknown*>(nullptr), static_cast<IUnknown*>(new COuter())}) {
            void* object = reinterpret_cast<void*>(1);
            EXPECT_HR(row.expected, factory->CreateInstance(outer, IID_IUnknown, &object))
                << row.name << (outer ? " (aggregated)" : "");
            EXPECT_EQ(nullptr, object) << row.name;
            // The totals add up over the rows: the failing setup step gives 1 and 1, then 2 and 2,
            // and the throwing constructors leave both at 2.
            EXPECT_EQ(CThing::constructed, CThing::destroyed) << row.name;
            // Only the host's reference to the class object is left.
            EXPECT_EQ(1, module_.GetLockCount()) << row.name;
            // CreateInstance was called directly, not through Aggregate, so inner_ is still null
            // and this deletes the outer object alone.
            if (outer != nullptr) outer->Release();
        }
    }
}

TEST_F(ComKitTest, AggregatedInstanceDelegatesToItsOuterObject) {
    ComPtr<IClassFactory> factory = Factory(kClsidThing);
    COuter* outer = new COuter();
    ASSERT_HR(S_OK, outer->Aggregate(factory.Get()));
    factory.Reset();
    EXPECT_EQ(1, CThing::constructed);
    // With the factory released, the one lock left is that of the inner instance.
    EXPECT_EQ(1, module_.GetLockCount());

    // Through the outer object: the inner object's interfaces, one identity.
    IThing* thing = nullptr;
    ASSERT_HR(S_OK, outer->QueryInterface(kIidThing, reinterpret_cast<void**>(&thing)));
    EXPECT_EQ(2u, outer->Count());
    LONG answer = 0;
    ASSERT_HR(S_OK, thing->Answer(&answer));
    EXPECT_EQ(42, answer);
    IUnknown* identity = nullptr;
    ASSERT_HR(S_OK, thing->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&identity)));
    // The request went in through the inner object's IThing, yet the outer object answers. That
    // keeps the aggregate a single object to its clients.
    EXPECT_EQ(static_cast<IUnknown*>(outer), identity);
    identity->Release();
    IOther* other = nullptr;
    ASSERT_HR(S_OK, thing->QueryInterface(kIidOther, reinterpret_cast<void**>(&other)));
    // One reference for the creator, one for thing and one for other. The identity reference was
    // given back just before, and releasing other and thing returns the count to 1.
    EXPECT_EQ(3u, outer->Count());
    // The contained object's IUnknown methods are the outer object's.
    EXPECT_EQ(4u, other->AddRef());
    EXPECT_EQ(3u, other->Release());
    other->Release();
    thing->Release();
    EXPECT_EQ(1u, outer->Count());

    // The inner object's own IUnknown counts and answers for itself.
    IUnknown* inner = outer->Inner();
    // Starts from the single reference that the outer object owns. This count is separate from the
    // outer one, which stays at 1 while the inner count goes to 2 and back.
    EXPECT_EQ(2u, inner->AddRef());
    EXPECT_EQ(1u, inner->Release());
    IUnknown* innerIdentity = nullptr;
    ASSERT_HR(S_OK, inner->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&innerIdentity)));
    EXPECT_EQ(inner, innerIdentity);
    EXPECT_NE(static_cast<IUnknown*>(outer), innerIdentity);
    EXPECT_EQ(1u, outer->Count());
    // Gives back a reference counted on the inner object. If it were kept, the inner object would
    // outlive the outer one and the destruction check at the end would see 0.
    innerIdentity->Release();
    // Its other answers carry a reference for the outer object.
    ASSERT_HR(S_OK, inner->QueryInterface(kIidOther, reinterpret_cast<void**>(&other)));
    EXPECT_EQ(2u, outer->Count());
    EXPECT_EQ(6, other->Twice(3));
    other->Release();
    void* object = reinterpret_cast<void*>(1);
    EXPECT_HR(E_NOINTERFACE, inner->QueryInterface(kIidNobody, &object));
    EXPECT_EQ(nullptr, object);
    EXPECT_HR(E_POINTER, inner->QueryInterface(IID_IUnknown, nullptr));

    EXPECT_EQ(1, module_.GetLockCount());
    // The last outer reference goes, the outer object releases inner_, the CThing is destroyed,
    // and with it goes the module's last lock.
    outer->Release();
    EXPECT_EQ(1, CThing::destroyed);
    EXPECT_EQ(0, module_.GetLockCount());
    EXPECT_HR(S_OK, module_.DllCanUnloadNow());
}

TEST(ComBoundary, TurnsEachExceptionOfTheSystemIntoAnHResult) {
    struct Row {
        const char* name;
        // A plain function pointer, which works because the lambdas capture nothing. Those that
        // only throw must spell out -> HRESULT, as their return type would otherwise be deduced as
        // void.
        HRESULT (*body)();
        HRESULT expected;
    };
    const Row rows[] = {
        {"no exception", [] { return S_FALSE; }, S_FALSE},
        {"memory exhaustion", []() -> HRESULT { throw CHResultException(E_OUTOFMEMORY); },
         E_OUTOFMEMORY},
        {"another HRESULT", []() -> HRESULT { throw CHResultException(E_INVALIDARG); },
         E_INVALIDARG},
        {"standard allocation", []() -> HRESULT { throw std::bad_alloc(); }, E_OUTOFMEMORY},
        {"library not found",
         []() -> HRESULT {
             // ERROR_MOD_NOT_FOUND is 126, or 0x7E. The expected result carries that number in its
             // low half under 0x8007, the prefix of HRESULTs made from Win32 errors. The next row
             // does the same with 127, or 0x7F.
             throw detail::DelayLoadFailure(
                 VcppException(ERROR_SEVERITY_ERROR, ERROR_MOD_NOT_FOUND), DelayLoadInfo{});
         },
         static_cast<HRESULT>(0x8007007E)},
        {"function not found",
         []() -> HRESULT {
             throw detail::DelayLoadFailure(
                 VcppException(ERROR_SEVERITY_ERROR, ERROR_PROC_NOT_FOUND), DelayLoadInfo{});
         },
         static_cast<HRESULT>(0x8007007F)},
    };
    for (const Row& row : rows) {
        EXPECT_HR(row.expected, ComBoundary(row.body)) << row.name;
    }
}

}  // namespace
