// The IManageStorage contract of the credential store, one suite run against
// both backends, each loaded through its server file: the SQLite store and
// the server store over PostgreSQL. A second store of the same owner is made
// only after the first is released, as the next pass makes it: the server
// store holds the owner's lock for its life.
#include <gtest/gtest.h>

#include <array>
#include <functional>
#include <memory>
#include <string>

#include "components/store/StoreProtection.h"
#include "components/store/StoreResults.h"
#include "components/store/StoreTesting.h"
#include "platform/testing/ScopedEnvironment.h"
#include "tests/store/StoreBackends.h"

namespace store {
namespace {

using testing::CBackendUnderTest;
using testing::CStoreServer;
using testing::CTemporaryHome;
using testing::ListNames;
using testing::Read;
using testing::RunChild;
using testing::Write;

using Key = std::array<BYTE, kProtectionKeySize>;

constexpr int kKilled = -9;  // SIGKILL
const char kPassphrase[] = "correct horse battery staple";

std::string BackendName(const ::testing::TestParamInfo<const char*>& info) { return info.param; }

// A home with the backend ready and its server file loaded; no store yet.
class StoreBackendTest : public ::testing::TestWithParam<const char*> {
  protected:
    void SetUp() override {
        backend_ = testing::MakeBackend(GetParam());
        backend_->Prepare();
        // The child helper loads the same server file.
        detail::SetEnvironment("WENDARO_TEST_STORE_SERVER", backend_->ServerFile());
        server_ = std::make_unique<CStoreServer>(backend_->ServerFile());
        ASSERT_TRUE(server_->IsLoaded());
    }

    ComPtr<IManageStorage> Open() {
        ComPtr<IManageStorage> store;
        EXPECT_HR(S_OK, server_->Create(&store)) << server_->LastError();
        return store;
    }

    static HRESULT Protect(IManageStorage* store, const Key& key) {
        ComPtr<IUnknown> a;
        ComPtr<IUnknown> b;
        const HRESULT hr = CreateKeyShareObjects(key.data(), a.ReleaseAndGetAddressOf(),
                                                 b.ReleaseAndGetAddressOf());
        if (FAILED(hr)) return hr;
        return store->SetProtection(a.Get(), b.Get());
    }

    CTemporaryHome home_;
    std::unique_ptr<CBackendUnderTest> backend_;
    std::unique_ptr<CStoreServer> server_;
};

// The same, with a store open on section "Section".
class StoreContractTest : public StoreBackendTest {
  protected:
    void SetUp() override {
        StoreBackendTest::SetUp();
        if (HasFatalFailure()) return;
        store_ = Open();
        ASSERT_TRUE(store_);
        ASSERT_HR(S_OK, store_->SelectSection(0, "Section"));
    }
    void TearDown() override { store_.Reset(); }

    // Releases the test's store and makes the next one on "Section".
    IManageStorage* Reopen() {
        store_.Reset();
        store_ = Open();
        EXPECT_TRUE(store_);
        if (store_) {
            EXPECT_HR(S_OK, store_->SelectSection(0, "Section"));
        }
        return store_.Get();
    }

    ComPtr<IManageStorage> store_;
};

TEST_P(StoreContractTest, ValuesKeepTheirExactBytes) {
    const struct {
        const char* name;
        std::string bytes;
    } rows[] = {
        {"empty", std::string()},
        {"one byte", std::string(1, 'x')},
        {"embedded NULs", std::string("a\0b\0", 4)},
        {"text with its NUL", std::string("CfgItem3", 9)},
        {"all byte values",
         [] {
             std::string all;
             for (int i = 0; i < 256; ++i) all.push_back(static_cast<char>(i));
             return all;
         }()},
        {"large", std::string(3 * 1024 * 1024, '\xA5')},
    };
    for (const auto& row : rows) {
        ASSERT_HR(S_OK, Write(store_.Get(), row.name, row.bytes)) << row.name;
    }
    ASSERT_HR(S_OK, store_->Save());
    for (const char* when : {"saved", "reopened"}) {
        for (const auto& row : rows) {
            const auto result = Read(store_.Get(), row.name);
            EXPECT_HR(S_OK, result.hr) << when << " " << row.name;
            // A zero-length value still points somewhere: NULL means absent.
            EXPECT_FALSE(result.dataWasNull) << when << " " << row.name;
            EXPECT_EQ(row.bytes, result.bytes) << when << " " << row.name;
        }
        ASSERT_TRUE(Reopen());
    }
}

TEST_P(StoreContractTest, AbsentValuesFailWithNullData) {
    ASSERT_HR(S_OK, Write(store_.Get(), "Present", "1"));
    const struct {
        const char* name;
        const char* section;
        const char* value;
    } rows[] = {
        {"missing value", "Section", "Missing"},
        {"other case", "Section", "present"},
        {"section that does not exist", "NoSuchSection", "Present"},
        {"section of other case", "section", "Present"},
    };
    for (const auto& row : rows) {
        ASSERT_HR(S_OK, store_->SelectSection(0, row.section)) << row.name;
        const auto result = Read(store_.Get(), row.value);
        EXPECT_HR(kStoreNotFound, result.hr) << row.name;
        EXPECT_TRUE(result.dataWasNull) << row.name;
    }
    ASSERT_HR(S_OK, store_->SelectSection(0, "NoSuchSection"));
    EXPECT_TRUE(ListNames(store_.Get()).empty());
}

TEST_P(StoreContractTest, WritingToAMissingSectionCreatesIt) {
    ASSERT_HR(S_OK, store_->SelectSection(0, "CfgItem7"));
    ASSERT_HR(S_OK, Write(store_.Get(), "ConfigKey", std::string("app", 4)));
    EXPECT_EQ(std::vector<std::string>{"ConfigKey"}, ListNames(store_.Get()));
}

TEST_P(StoreContractTest, ListValueNamesGivesTheCurrentSectionsNamesInByteOrder) {
    // Saved and pending names interleave: the listing merges them.
    for (const char* name : {"b", "A", "\xE9t\xE9"})
        ASSERT_HR(S_OK, Write(store_.Get(), name, "x"));
    ASSERT_HR(S_OK, store_->Save());
    for (const char* name : {"a", "Counter", "CfgItem10"}) {
        ASSERT_HR(S_OK, Write(store_.Get(), name, "x"));
    }
    ASSERT_HR(S_OK, store_->SelectSection(0, "Other"));
    ASSERT_HR(S_OK, Write(store_.Get(), "elsewhere", "x"));
    ASSERT_HR(S_OK, store_->SelectSection(0, "Section"));
    const std::vector<std::string> expected = {"A", "CfgItem10", "Counter", "a", "b", "\xE9t\xE9"};
    EXPECT_EQ(expected, ListNames(store_.Get()));
    ASSERT_HR(S_OK, store_->Save());
    EXPECT_EQ(expected, ListNames(Reopen()));

    // The size may be left out.
    char* list = nullptr;
    ASSERT_HR(S_OK, store_->ListValueNames(&list, nullptr));
    ASSERT_NE(nullptr, list);
    EXPECT_STREQ("A", list);
    CoTaskMemFree(list);
}

TEST_P(StoreContractTest, AfterASaveTheSameObjectReadsWhatAFreshOneReads) {
    // A group that adds names before, between and after saved ones, replaces
    // some and deletes others, in two sections; then, saved, the object that
    // saved it and a fresh one read the same values and names.
    for (const char* name : {"b", "d", "f", "h"}) ASSERT_HR(S_OK, Write(store_.Get(), name, "old"));
    ASSERT_HR(S_OK, store_->Save());
    for (const char* name : {"a", "c", "d", "g", "i"}) {
        ASSERT_HR(S_OK, Write(store_.Get(), name, std::string("new ") + name));
    }
    ASSERT_HR(S_OK, store_->WriteValue("f", nullptr, 0, 0));
    ASSERT_HR(S_OK, store_->WriteValue("h", nullptr, 0, 0));
    ASSERT_HR(S_OK, Write(store_.Get(), "e", "new e"));
    ASSERT_HR(S_OK, store_->SelectSection(0, "Fresh"));
    for (const char* name : {"y", "x"}) ASSERT_HR(S_OK, Write(store_.Get(), name, name));
    ASSERT_HR(S_OK, store_->SelectSection(0, "Section"));
    ASSERT_HR(S_OK, store_->Save());

    const std::vector<std::string> names = {"a", "b", "c", "d", "e", "g", "i"};
    const auto contents = [](IManageStorage* store) {
        std::vector<std::string> seen;
        for (const char* section : {"Section", "Fresh"}) {
            EXPECT_HR(S_OK, store->SelectSection(0, section));
            for (const std::string& name : ListNames(store)) {
                seen.push_back(std::string(section) + "/" + name + "=" +
                               Read(store, name.c_str()).bytes);
            }
        }
        return seen;
    };
    const std::vector<std::string> saved = contents(store_.Get());
    EXPECT_EQ(9u, saved.size());
    EXPECT_EQ(saved, contents(Reopen()));
    ASSERT_HR(S_OK, store_->SelectSection(0, "Section"));
    EXPECT_EQ(names, ListNames(store_.Get()));
}

TEST_P(StoreContractTest, AnEmptySectionListsNothing) {
    char* list = reinterpret_cast<char*>(1);
    DWORD size = 77;
    ASSERT_HR(S_OK, store_->ListValueNames(&list, &size));
    EXPECT_EQ(nullptr, list);
    EXPECT_EQ(0u, size);
}

TEST_P(StoreContractTest, WriteReplacesAndNullDataDeletes) {
    ASSERT_HR(S_OK, Write(store_.Get(), "Value", "first"));
    ASSERT_HR(S_OK, Write(store_.Get(), "Value", "second, longer"));
    EXPECT_EQ("second, longer", Read(store_.Get(), "Value").bytes);

    ASSERT_HR(S_OK, store_->WriteValue("Value", nullptr, 0, 0));
    EXPECT_HR(kStoreNotFound, Read(store_.Get(), "Value").hr);
    EXPECT_TRUE(ListNames(store_.Get()).empty());
    // Deleting what is not there is no error.
    EXPECT_HR(S_OK, store_->WriteValue("Value", nullptr, 0, 0));
    // NULL data with a length is a caller's mistake, not a deletion.
    ASSERT_HR(S_OK, Write(store_.Get(), "Kept", "x"));
    EXPECT_HR(E_INVALIDARG, store_->WriteValue("Kept", nullptr, 5, 0));
    EXPECT_EQ("x", Read(store_.Get(), "Kept").bytes);

    // A saved value deleted and saved stays deleted.
    ASSERT_HR(S_OK, store_->Save());
    ASSERT_HR(S_OK, store_->WriteValue("Kept", nullptr, 0, 0));
    ASSERT_HR(S_OK, store_->Save());
    EXPECT_HR(kStoreNotFound, Read(Reopen(), "Kept").hr);
}

TEST_P(StoreContractTest, DeleteSectionRemovesOnlyTheCurrentSection) {
    ASSERT_HR(S_OK, Write(store_.Get(), "One", "1"));
    ASSERT_HR(S_OK, Write(store_.Get(), "Two", "2"));
    ASSERT_HR(S_OK, store_->SelectSection(0, "Neighbour"));
    ASSERT_HR(S_OK, Write(store_.Get(), "One", "n"));
    ASSERT_HR(S_OK, store_->Save());
    ASSERT_HR(S_OK, store_->SelectSection(0, "Section"));
    ASSERT_HR(S_OK, store_->DeleteSection());
    ASSERT_HR(S_OK, store_->Save());

    IManageStorage* other = Reopen();
    ASSERT_TRUE(other);
    EXPECT_TRUE(ListNames(other).empty());
    EXPECT_HR(kStoreNotFound, Read(other, "One").hr);
    ASSERT_HR(S_OK, other->SelectSection(0, "Neighbour"));
    EXPECT_EQ("n", Read(other, "One").bytes);
}

TEST_P(StoreContractTest, ReadDataStaysValidUntilTheNextCall) {
    ASSERT_HR(S_OK, Write(store_.Get(), "First", "first value"));
    ASSERT_HR(S_OK, Write(store_.Get(), "Second", "second"));
    BYTE* data = nullptr;
    DWORD length = 0;
    ASSERT_HR(S_OK, store_->ReadValue("First", &data, &length));
    // AddRef and Release are not calls that end it.
    store_->AddRef();
    store_->Release();
    EXPECT_EQ("first value", std::string(reinterpret_cast<char*>(data), length));
    // The length may be left out.
    BYTE* second = nullptr;
    ASSERT_HR(S_OK, store_->ReadValue("Second", &second, nullptr));
    EXPECT_EQ("second", std::string(reinterpret_cast<char*>(second), 6));
}

TEST_P(StoreContractTest, TheBytesHandedOutAreWipedByTheNextCall) {
    const std::string value = "a secret of some length";
    ASSERT_HR(S_OK, Write(store_.Get(), "Value", value));
    const struct {
        const char* name;
        std::function<void()> call;
    } rows[] = {
        {"SelectSection", [&] { store_->SelectSection(0, "Section"); }},
        {"ReadValue of an absent value", [&] { Read(store_.Get(), "Absent"); }},
        {"ListValueNames", [&] { ListNames(store_.Get()); }},
        {"Save", [&] { store_->Save(); }},
    };
    for (const auto& row : rows) {
        BYTE* data = nullptr;
        DWORD length = 0;
        ASSERT_HR(S_OK, store_->ReadValue("Value", &data, &length)) << row.name;
        ASSERT_EQ(value, std::string(reinterpret_cast<char*>(data), length)) << row.name;
        row.call();
        // The store keeps the memory it handed out: the bytes are there to
        // look at, and they are zeros.
        EXPECT_EQ(std::string(length, '\0'), std::string(reinterpret_cast<char*>(data), length))
            << row.name;
    }
}

TEST_P(StoreContractTest, EachSelectedSectionReadsItsOwnValues) {
    // Names of the same length, which take each other's place in the
    // store's copy of the name, and names longer and shorter than that.
    const char* const sections[] = {
        "SecA", "SecB", "SecA", "A section name far longer than the others, kept elsewhere",
        "SecB", "S",    "S",    "SecA"};
    for (const char* section : sections) {
        ASSERT_HR(S_OK, store_->SelectSection(0, section));
        ASSERT_HR(S_OK, Write(store_.Get(), "Value", section));
    }
    ASSERT_HR(S_OK, store_->Save());
    for (const char* section : sections) {
        ASSERT_HR(S_OK, store_->SelectSection(0, section));
        EXPECT_EQ(section, Read(store_.Get(), "Value").bytes) << section;
    }
    // A section name handed over in a buffer that is then changed and
    // selected again.
    char buffer[] = "SecA";
    ASSERT_HR(S_OK, store_->SelectSection(0, buffer));
    EXPECT_EQ("SecA", Read(store_.Get(), "Value").bytes);
    buffer[3] = 'B';
    ASSERT_HR(S_OK, store_->SelectSection(0, buffer));
    EXPECT_EQ("SecB", Read(store_.Get(), "Value").bytes);
}

TEST_P(StoreContractTest, ASectionDeletedAfterReadsAndWrittenAgainReadsItsNewValues) {
    ASSERT_HR(S_OK, Write(store_.Get(), "Value", "old"));
    ASSERT_HR(S_OK, Write(store_.Get(), "Other", "old"));
    ASSERT_HR(S_OK, store_->Save());
    EXPECT_EQ("old", Read(store_.Get(), "Value").bytes);

    ASSERT_HR(S_OK, store_->DeleteSection());
    EXPECT_HR(kStoreNotFound, Read(store_.Get(), "Value").hr);
    ASSERT_HR(S_OK, Write(store_.Get(), "Value", "new"));
    EXPECT_EQ("new", Read(store_.Get(), "Value").bytes);
    EXPECT_EQ(std::vector<std::string>{"Value"}, ListNames(store_.Get()));
    ASSERT_HR(S_OK, store_->Save());
    // The saving store, then the next one.
    for (const char* when : {"saved", "reopened"}) {
        EXPECT_EQ("new", Read(store_.Get(), "Value").bytes) << when;
        EXPECT_HR(kStoreNotFound, Read(store_.Get(), "Other").hr) << when;
        ASSERT_TRUE(Reopen());
    }
}

TEST_P(StoreContractTest, BadArgumentsAreRefused) {
    BYTE* data = reinterpret_cast<BYTE*>(1);
    EXPECT_HR(E_POINTER, store_->ReadValue(nullptr, &data, nullptr));
    EXPECT_EQ(nullptr, data);
    EXPECT_HR(E_POINTER, store_->ReadValue("x", nullptr, nullptr));
    EXPECT_HR(E_POINTER, store_->SelectSection(0, nullptr));
    EXPECT_HR(E_POINTER, store_->WriteValue(nullptr, nullptr, 0, 0));
    EXPECT_HR(E_POINTER, store_->ListValueNames(nullptr, nullptr));
    // The empty name ends ListValueNames' list, so it cannot be a value.
    EXPECT_HR(E_INVALIDARG, Write(store_.Get(), "", "x"));
}

TEST_P(StoreContractTest, UnsavedChangesAreRolledBackOnRelease) {
    ASSERT_HR(S_OK, Write(store_.Get(), "Saved", "1"));
    ASSERT_HR(S_OK, store_->Save());
    ASSERT_HR(S_OK, Write(store_.Get(), "Saved", "changed"));
    ASSERT_HR(S_OK, Write(store_.Get(), "Unsaved", "2"));
    ASSERT_HR(S_OK, store_->SelectSection(0, "Doomed"));
    ASSERT_HR(S_OK, Write(store_.Get(), "x", "y"));
    // Inside its own group the store sees its own changes.
    EXPECT_EQ("y", Read(store_.Get(), "x").bytes);

    IManageStorage* other = Reopen();
    ASSERT_TRUE(other);
    EXPECT_EQ("1", Read(other, "Saved").bytes);
    EXPECT_HR(kStoreNotFound, Read(other, "Unsaved").hr);
    ASSERT_HR(S_OK, other->SelectSection(0, "Doomed"));
    EXPECT_TRUE(ListNames(other).empty());
}

// A write that the database refuses inside a group (a trigger here, as a
// full disk or a failing server would refuse it) loses the whole group: Save
// reports the loss, nothing of the group is committed, and the next group
// starts afresh. The SQLite store fails the write itself and refuses the
// rest of the group; the server store sends the group at Save, which fails.
TEST_P(StoreContractTest, AFailedWriteLosesItsWholeGroup) {
    ASSERT_HR(S_OK, Write(store_.Get(), "Kept", "0"));
    ASSERT_HR(S_OK, store_->Save());
    backend_->RefuseWritesOf("Refused");
    ASSERT_HR(S_OK, store_->SelectSection(0, "Group"));
    EXPECT_HR(S_OK, Write(store_.Get(), "Before", "1"));
    if (backend_->FailsWritesAtOnce()) {
        EXPECT_HR(kStoreDatabaseError, Write(store_.Get(), "Refused", "2"));
        EXPECT_HR(kStoreChangesLost, Write(store_.Get(), "After", "3"));
    } else {
        EXPECT_HR(S_OK, Write(store_.Get(), "Refused", "2"));
        EXPECT_HR(S_OK, Write(store_.Get(), "After", "3"));
    }
    EXPECT_HR(kStoreChangesLost, store_->Save());
    // The store shows what was committed, and its next group is saved.
    ASSERT_HR(S_OK, store_->SelectSection(0, "Group"));
    EXPECT_TRUE(ListNames(store_.Get()).empty());
    EXPECT_HR(S_OK, Write(store_.Get(), "Next", "4"));
    EXPECT_HR(S_OK, store_->Save());
    IManageStorage* after = Reopen();
    ASSERT_TRUE(after);
    EXPECT_EQ("0", Read(after, "Kept").bytes);
    ASSERT_HR(S_OK, after->SelectSection(0, "Group"));
    for (const char* name : {"Before", "Refused", "After"}) {
        EXPECT_HR(kStoreNotFound, Read(after, name).hr) << name;
    }
    EXPECT_EQ(std::vector<std::string>{"Next"}, ListNames(after));
}

// A second process (components_store_child) killed at chosen points.
TEST_P(StoreContractTest, KilledAfterSaveLosesNothing) {
    store_.Reset();
    ASSERT_EQ(kKilled, RunChild("select:S write:A=1 write:B=2 save kill"));
    ComPtr<IManageStorage> store = Open();
    ASSERT_TRUE(store);
    ASSERT_HR(S_OK, store->SelectSection(0, "S"));
    EXPECT_EQ("1", Read(store.Get(), "A").bytes);
    EXPECT_EQ("2", Read(store.Get(), "B").bytes);
}

TEST_P(StoreContractTest, KilledBeforeSaveLosesOnlyTheUnsavedChanges) {
    store_.Reset();
    ASSERT_EQ(
        kKilled,
        RunChild("select:S write:A=1 save write:A=changed write:B=2 select:T write:C=3 kill"));
    // The killed store's lock went with it, and the file or server is whole.
    ComPtr<IManageStorage> store = Open();
    ASSERT_TRUE(store);
    ASSERT_HR(S_OK, store->SelectSection(0, "S"));
    EXPECT_EQ("1", Read(store.Get(), "A").bytes);
    EXPECT_HR(kStoreNotFound, Read(store.Get(), "B").hr);
    ASSERT_HR(S_OK, store->SelectSection(0, "T"));
    EXPECT_HR(kStoreNotFound, Read(store.Get(), "C").hr);
    // And it takes new writes.
    ASSERT_HR(S_OK, Write(store.Get(), "C", "4"));
    ASSERT_HR(S_OK, store->Save());
    store.Reset();
    EXPECT_EQ(0, RunChild("select:T expect:C=4"));
}

TEST_P(StoreBackendTest, ClassObjectFollowsTheServerRules) {
    void* object = reinterpret_cast<void*>(1);
    const IID kOther = {0x12345678, 0x1234, 0x1234, {1, 2, 3, 4, 5, 6, 7, 8}};
    EXPECT_HR(CLASS_E_CLASSNOTAVAILABLE,
              server_->GetClassObject(kOther, IID_IClassFactory, &object));
    EXPECT_EQ(nullptr, object);
    EXPECT_HR(E_POINTER, server_->GetClassObject(CLSID_ManageStorage, IID_IClassFactory, nullptr));
    object = reinterpret_cast<void*>(1);
    EXPECT_HR(E_NOINTERFACE, server_->GetClassObject(CLSID_ManageStorage, kOther, &object));
    EXPECT_EQ(nullptr, object);

    ComPtr<IClassFactory> factory;
    ASSERT_HR(S_OK, server_->GetFactory(&factory));
    ComPtr<IUnknown> unknown;
    ASSERT_HR(S_OK, factory.QueryTo(IID_IUnknown, &unknown));
    EXPECT_EQ(static_cast<IUnknown*>(factory.Get()), unknown.Get());

    // No aggregation.
    object = reinterpret_cast<void*>(1);
    EXPECT_HR(CLASS_E_NOAGGREGATION, factory->CreateInstance(unknown.Get(), IID_IUnknown, &object));
    EXPECT_EQ(nullptr, object);
    EXPECT_HR(E_POINTER, factory->CreateInstance(nullptr, IID_IUnknown, nullptr));
    object = reinterpret_cast<void*>(1);
    EXPECT_HR(E_NOINTERFACE, factory->CreateInstance(nullptr, kOther, &object));
    EXPECT_EQ(nullptr, object);
}

TEST_P(StoreBackendTest, StoreAnswersItsInterfacesWithOneIdentity) {
    ComPtr<IManageStorage> store = Open();
    ASSERT_TRUE(store);
    ComPtr<IUnknown> first;
    ComPtr<IUnknown> second;
    ASSERT_HR(S_OK, store.QueryTo(IID_IUnknown, &first));
    ComPtr<IManageStorage> again;
    ASSERT_HR(S_OK, first.QueryTo(IID_IManageStorage, &again));
    ASSERT_HR(S_OK, again.QueryTo(IID_IUnknown, &second));
    EXPECT_EQ(first.Get(), second.Get());
    EXPECT_EQ(store.Get(), again.Get());
    ComPtr<IClassFactory> notAFactory;
    EXPECT_HR(E_NOINTERFACE, store.QueryTo(IID_IClassFactory, &notAFactory));
    EXPECT_EQ(nullptr, notAFactory.Get());
    EXPECT_HR(E_POINTER, store->QueryInterface(IID_IUnknown, nullptr));
}

TEST_P(StoreBackendTest, CanUnloadOnlyWhenNothingLives) {
    EXPECT_HR(S_OK, server_->CanUnloadNow());

    ComPtr<IClassFactory> factory;
    ASSERT_HR(S_OK, server_->GetFactory(&factory));
    EXPECT_HR(S_FALSE, server_->CanUnloadNow());
    ComPtr<IManageStorage> store;
    ASSERT_HR(S_OK,
              factory->CreateInstance(nullptr, IID_IManageStorage,
                                      reinterpret_cast<void**>(store.ReleaseAndGetAddressOf())))
        << server_->LastError();
    ASSERT_HR(S_OK, factory->LockServer(TRUE));
    factory.Reset();
    EXPECT_HR(S_FALSE, server_->CanUnloadNow());

    // References count: two more, two fewer, and the store still works.
    EXPECT_EQ(2u, store->AddRef());
    EXPECT_EQ(3u, store->AddRef());
    EXPECT_EQ(2u, store->Release());
    EXPECT_EQ(1u, store->Release());
    EXPECT_HR(S_OK, store->SelectSection(0, "s"));
    store.Reset();
    EXPECT_HR(S_FALSE, server_->CanUnloadNow());

    ASSERT_HR(S_OK, server_->GetFactory(&factory));
    ASSERT_HR(S_OK, factory->LockServer(FALSE));
    factory.Reset();
    EXPECT_HR(S_OK, server_->CanUnloadNow());
}

// Nothing keeps the server mapped after its last FreeLibrary: loaded again,
// it starts with fresh statics, so the reason of a failure before is gone.
TEST_P(StoreBackendTest, LoadedAgainAfterItsLastFreeLibraryItStartsAfresh) {
    server_.reset();
    backend_->BreakSettings();
    {
        CStoreServer server(backend_->ServerFile());
        ComPtr<IManageStorage> store;
        ASSERT_HR(kStoreDatabaseError, server.Create(&store));
        EXPECT_EQ(nullptr, store.Get());
        ASSERT_NE("", server.LastError());
        ASSERT_HR(S_OK, server.CanUnloadNow());
    }
    CStoreServer again(backend_->ServerFile());
    EXPECT_EQ("", again.LastError());
}

TEST_P(StoreBackendTest, TheVerifierDerivesTheKeyOnlyForTheRightPassphrase) {
    Key key{};
    key.fill(0x55);
    std::string message;
    EXPECT_EQ(PassphraseResult::kNoVerifier,
              backend_->DeriveKey(kPassphrase, sizeof(kPassphrase) - 1, key.data(), &message))
        << message;
    EXPECT_EQ(Key{}, key);

    ASSERT_EQ(PassphraseResult::kOk,
              backend_->CreateVerifier(kPassphrase, sizeof(kPassphrase) - 1, &message))
        << message;
    EXPECT_EQ(PassphraseResult::kVerifierExists, backend_->CreateVerifier("other", 5, &message));

    Key right{};
    ASSERT_EQ(PassphraseResult::kOk,
              backend_->DeriveKey(kPassphrase, sizeof(kPassphrase) - 1, right.data(), &message))
        << message;
    EXPECT_NE(Key{}, right);
    Key again{};
    ASSERT_EQ(PassphraseResult::kOk,
              backend_->DeriveKey(kPassphrase, sizeof(kPassphrase) - 1, again.data(), nullptr));
    EXPECT_EQ(right, again);

    key.fill(0x55);
    EXPECT_EQ(PassphraseResult::kWrongPassphrase,
              backend_->DeriveKey(kPassphrase, sizeof(kPassphrase) - 2, key.data(), nullptr));
    EXPECT_EQ(Key{}, key);

    // The salt and the scrypt cost are stored with the verifier.
    const ProtectionRecord record = backend_->StoredRecord();
    EXPECT_EQ(16u, record.salt.size());
    EXPECT_GE(record.log2N, 15);
    EXPECT_GE(record.r, 8);
    EXPECT_GE(record.p, 1);
    EXPECT_EQ(32u, record.keyCheck.size());
}

// A store opened before the passphrase was set finds the verifier once it
// is there: its absence is not kept.
TEST_P(StoreBackendTest, AStoreOpenedBeforeThePassphraseFindsItLater) {
    ComPtr<IManageStorage> store = Open();
    ASSERT_TRUE(store);
    Key early{};
    early.fill(0x5A);
    ComPtr<IUnknown> a;
    ComPtr<IUnknown> b;
    ASSERT_HR(S_OK, CreateKeyShareObjects(early.data(), a.ReleaseAndGetAddressOf(),
                                          b.ReleaseAndGetAddressOf()));
    EXPECT_HR(kStoreAccessDenied, store->SetProtection(a.Get(), b.Get()));

    std::string message;
    ASSERT_EQ(PassphraseResult::kOk,
              backend_->CreateVerifier(kPassphrase, sizeof(kPassphrase) - 1, &message))
        << message;
    Key key{};
    ASSERT_EQ(PassphraseResult::kOk,
              backend_->DeriveKey(kPassphrase, sizeof(kPassphrase) - 1, key.data(), &message))
        << message;
    EXPECT_HR(kStoreAccessDenied, store->SetProtection(a.Get(), b.Get()));
    ASSERT_HR(S_OK, Protect(store.Get(), key));
    ASSERT_HR(S_OK, store->SelectSection(0, "S"));
    ASSERT_HR(S_OK, Write(store.Get(), "PassKey", "pw", 1));
    EXPECT_EQ("pw", Read(store.Get(), "PassKey").bytes);
}

// A store with the owner's passphrase set and its key derived.
class ProtectedValueTest : public StoreContractTest {
  protected:
    void SetUp() override {
        StoreContractTest::SetUp();
        if (HasFatalFailure()) return;
        std::string message;
        ASSERT_EQ(PassphraseResult::kOk,
                  backend_->CreateVerifier(kPassphrase, sizeof(kPassphrase) - 1, &message))
            << message;
        ASSERT_EQ(PassphraseResult::kOk,
                  backend_->DeriveKey(kPassphrase, sizeof(kPassphrase) - 1, key_.data(), &message))
            << message;
    }

    // Writes the sealed PassKey "secret" in "Section", plants copies of its
    // sealed bytes past the store (under another name, in another section,
    // and one with a byte of its ciphertext changed: "IDName",
    // "Section2"/"PassKey", "Tampered"), and makes the next store, without
    // a key. NULL on failure.
    IManageStorage* ReopenWithPlantedCopies() {
        EXPECT_HR(S_OK, Protect(store_.Get(), key_));
        EXPECT_HR(S_OK, Write(store_.Get(), "PassKey", "secret", 1));
        EXPECT_HR(S_OK, store_->Save());
        store_.Reset();
        const testing::StoredValue sealed = backend_->Stored("Section", "PassKey");
        if (!sealed.found || sealed.bytes.size() < 15) return nullptr;
        std::string tampered = sealed.bytes;
        tampered[14] = static_cast<char>(tampered[14] ^ 0x01);
        if (!backend_->PutStored("Section", "IDName", true, sealed.bytes) ||
            !backend_->PutStored("Section2", "PassKey", true, sealed.bytes) ||
            !backend_->PutStored("Section", "Tampered", true, tampered)) {
            return nullptr;
        }
        return Reopen();
    }

    Key key_{};
};

TEST_P(ProtectedValueTest, TheRightKeyReadsPlainBytesWithTheirPlainLength) {
    ASSERT_HR(S_OK, Protect(store_.Get(), key_));
    const struct {
        const char* name;
        std::string bytes;
    } rows[] = {
        {"empty", ""},
        {"one", "x"},
        {"chunk", std::string(150, 'c')},
        {"long chunk", std::string(160, 'd')},
        {"large", std::string(100000, 'e')},
    };
    for (const auto& row : rows) {
        ASSERT_HR(S_OK, Write(store_.Get(), row.name, row.bytes, 1)) << row.name;
    }
    ASSERT_HR(S_OK, store_->Save());

    IManageStorage* other = Reopen();
    ASSERT_TRUE(other);
    ASSERT_HR(S_OK, Protect(other, key_));
    for (const auto& row : rows) {
        const auto result = Read(other, row.name);
        EXPECT_HR(S_OK, result.hr) << row.name;
        EXPECT_FALSE(result.dataWasNull) << row.name;
        EXPECT_EQ(row.bytes, result.bytes) << row.name;
    }
    // At rest: sealed (nonce and tag around the ciphertext), not the text.
    const testing::StoredValue chunk = backend_->Stored("Section", "chunk");
    EXPECT_TRUE(chunk.isProtected);
    EXPECT_EQ(150u + 28u, chunk.bytes.size());
    EXPECT_EQ(std::string::npos, chunk.bytes.find(std::string(20, 'c')));
}

TEST_P(ProtectedValueTest, WithoutTheKeyProtectedValuesAreAbsentAndNotWritten) {
    ASSERT_HR(S_OK, Protect(store_.Get(), key_));
    ASSERT_HR(S_OK, Write(store_.Get(), "PassKey", "secret", 1));
    ASSERT_HR(S_OK, store_->Save());

    Key wrong = key_;
    wrong[0] ^= 1;
    const struct {
        const char* name;
        HRESULT setProtection;
        std::function<HRESULT(IManageStorage*)> protect;
    } rows[] = {
        {"no protection", S_OK, [](IManageStorage*) { return S_OK; }},
        {"withdrawn", S_OK,
         [&](IManageStorage* store) {
             if (FAILED(Protect(store, key_))) return E_FAIL;
             return store->SetProtection(nullptr, nullptr);
         }},
        {"wrong key", kStoreAccessDenied,
         [&](IManageStorage* store) { return Protect(store, wrong); }},
        {"objects that carry no key", kStoreAccessDenied,
         [](IManageStorage* store) { return store->SetProtection(store, store); }},
        {"one object", E_INVALIDARG,
         [](IManageStorage* store) { return store->SetProtection(store, nullptr); }},
    };
    for (const auto& row : rows) {
        IManageStorage* store = Reopen();
        ASSERT_TRUE(store) << row.name;
        EXPECT_HR(row.setProtection, row.protect(store)) << row.name;
        const auto result = Read(store, "PassKey");
        EXPECT_HR(kStoreAccessDenied, result.hr) << row.name;
        EXPECT_TRUE(result.dataWasNull) << row.name;
        EXPECT_HR(kStoreAccessDenied, Write(store, "PassKey", "overwritten", 1)) << row.name;
        EXPECT_HR(kStoreAccessDenied, Write(store, "IDName", "new", 1)) << row.name;
        // Names are not secret, and plain values work as ever.
        EXPECT_EQ(std::vector<std::string>{"PassKey"}, ListNames(store)) << row.name;
        EXPECT_HR(S_OK, Write(store, "Plain", "p")) << row.name;
        EXPECT_EQ("p", Read(store, "Plain").bytes) << row.name;
        EXPECT_HR(S_OK, store->WriteValue("Plain", nullptr, 0, 0)) << row.name;
        EXPECT_HR(S_OK, store->Save()) << row.name;
    }
    IManageStorage* last = Reopen();
    ASSERT_TRUE(last);
    ASSERT_HR(S_OK, Protect(last, key_));
    EXPECT_EQ("secret", Read(last, "PassKey").bytes);
    EXPECT_HR(kStoreNotFound, Read(last, "IDName").hr);
}

TEST_P(ProtectedValueTest, APlainWriteReplacesAProtectedValue) {
    ASSERT_HR(S_OK, Protect(store_.Get(), key_));
    ASSERT_HR(S_OK, Write(store_.Get(), "IDName", "user", 1));
    ASSERT_HR(S_OK, store_->SetProtection(nullptr, nullptr));
    ASSERT_HR(S_OK, Write(store_.Get(), "IDName", std::string("plain", 6)));
    EXPECT_EQ(std::string("plain", 6), Read(store_.Get(), "IDName").bytes);
    ASSERT_HR(S_OK, store_->Save());
    const testing::StoredValue stored = backend_->Stored("Section", "IDName");
    EXPECT_TRUE(stored.found);
    EXPECT_FALSE(stored.isProtected);
    // Deleting a protected value needs no key.
    ASSERT_HR(S_OK, Protect(store_.Get(), key_));
    ASSERT_HR(S_OK, Write(store_.Get(), "PassKey", "pw", 1));
    ASSERT_HR(S_OK, store_->SetProtection(nullptr, nullptr));
    ASSERT_HR(S_OK, store_->WriteValue("PassKey", nullptr, 0, 1));
    EXPECT_HR(kStoreNotFound, Read(store_.Get(), "PassKey").hr);
}

TEST_P(ProtectedValueTest, ASealedValueOpensOnlyInItsOwnPlace) {
    IManageStorage* store = ReopenWithPlantedCopies();
    ASSERT_TRUE(store);
    ASSERT_HR(S_OK, Protect(store, key_));
    EXPECT_EQ("secret", Read(store, "PassKey").bytes);
    for (const char* name : {"IDName", "Tampered"}) {
        const auto result = Read(store, name);
        EXPECT_HR(kStoreInvalidData, result.hr) << name;
        EXPECT_TRUE(result.dataWasNull) << name;
    }
    ASSERT_HR(S_OK, store->SelectSection(0, "Section2"));
    EXPECT_HR(kStoreInvalidData, Read(store, "PassKey").hr);
}

// The store keeps the key of the objects installed last while the same two
// come again: any other pair, or NULLs, must take effect at once, and a pair
// that failed must leave no key behind.
TEST_P(ProtectedValueTest, TheKeyInUseIsAlwaysThatOfTheObjectsGivenLast) {
    Key otherStore = key_;
    otherStore[31] ^= 0x80;
    struct Pair {
        ComPtr<IUnknown> a;
        ComPtr<IUnknown> b;
    };
    const auto make = [](const Key& key) {
        Pair pair;
        EXPECT_HR(S_OK, CreateKeyShareObjects(key.data(), pair.a.ReleaseAndGetAddressOf(),
                                              pair.b.ReleaseAndGetAddressOf()));
        return pair;
    };
    Pair first = make(key_);
    const Pair second = make(key_);
    const Pair foreign = make(otherStore);
    IManageStorage* store = ReopenWithPlantedCopies();
    ASSERT_TRUE(store);

    const struct {
        const char* name;
        IUnknown* a;
        IUnknown* b;
        HRESULT setProtection;
        bool opens;
    } rows[] = {
        {"first pair", first.a.Get(), first.b.Get(), S_OK, true},
        {"first pair again", first.a.Get(), first.b.Get(), S_OK, true},
        {"another store's key", foreign.a.Get(), foreign.b.Get(), kStoreAccessDenied, false},
        {"first pair after another store's", first.a.Get(), first.b.Get(), S_OK, true},
        {"first object with a foreign second", first.a.Get(), foreign.b.Get(), kStoreAccessDenied,
         false},
        {"the same again", first.a.Get(), foreign.b.Get(), kStoreAccessDenied, false},
        {"second pair of the same key", second.a.Get(), second.b.Get(), S_OK, true},
        {"first pair after the second", first.a.Get(), first.b.Get(), S_OK, true},
        {"withdrawn", nullptr, nullptr, S_OK, false},
        {"first pair after withdrawal", first.a.Get(), first.b.Get(), S_OK, true},
        {"objects that carry no key", store, store, kStoreAccessDenied, false},
        {"pairs crossed", second.a.Get(), first.b.Get(), kStoreAccessDenied, false},
        {"first pair at last", first.a.Get(), first.b.Get(), S_OK, true},
    };
    for (const auto& row : rows) {
        EXPECT_HR(row.setProtection, store->SetProtection(row.a, row.b)) << row.name;
        const auto result = Read(store, "PassKey");
        if (row.opens) {
            EXPECT_EQ("secret", result.bytes) << row.name;
            // A value that fails to open does not spoil the next one.
            EXPECT_HR(kStoreInvalidData, Read(store, "Tampered").hr) << row.name;
            EXPECT_HR(S_OK, Write(store, "IDName", row.name, 1)) << row.name;
            EXPECT_EQ(row.name, Read(store, "IDName").bytes) << row.name;
            EXPECT_EQ("secret", Read(store, "PassKey").bytes) << row.name;
        } else {
            EXPECT_HR(kStoreAccessDenied, result.hr) << row.name;
            EXPECT_HR(kStoreAccessDenied, Write(store, "IDName", row.name, 1)) << row.name;
        }
    }

    // The store holds the installed objects: with the caller's references
    // gone they still carry the key, and a new foreign pair is refused.
    first = Pair();
    EXPECT_EQ("secret", Read(store, "PassKey").bytes);
    const Pair later = make(otherStore);
    EXPECT_HR(kStoreAccessDenied, store->SetProtection(later.a.Get(), later.b.Get()));
    EXPECT_HR(kStoreAccessDenied, Read(store, "PassKey").hr);
    EXPECT_HR(S_OK, store->Save());
}

INSTANTIATE_TEST_SUITE_P(Backends, StoreBackendTest, ::testing::ValuesIn(testing::BackendNames()),
                         BackendName);
INSTANTIATE_TEST_SUITE_P(Backends, StoreContractTest, ::testing::ValuesIn(testing::BackendNames()),
                         BackendName);
INSTANTIATE_TEST_SUITE_P(Backends, ProtectedValueTest, ::testing::ValuesIn(testing::BackendNames()),
                         BackendName);

}  // namespace
}  // namespace store
