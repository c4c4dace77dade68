// The IManageStorage contract of the store, loaded through its server file.
#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <string>

#include "components/store/StoreResults.h"
#include "components/store/StoreTesting.h"

namespace store {
namespace {

using testing::CStoreServer;
using testing::CTemporaryHome;
using testing::ListNames;
using testing::Read;
using testing::SetDatabaseSetting;
using testing::Write;

class StoreContractTest : public ::testing::Test {
  protected:
    // A fatal failure here keeps the test body from running, so the tests may use store_ without
    // checking it.
    void SetUp() override {
        ASSERT_TRUE(server_.IsLoaded());
        ASSERT_HR(S_OK, server_.Create(&store_));
        ASSERT_HR(S_OK, store_->SelectSection(0, "Section"));
    }

    // A second store on the same database, as a later pass would make it.
    ComPtr<IManageStorage> Reopen() {
        // It reads the same settings and so opens the same database, but has no section selected
        // yet: the caller selects one before reading.
        ComPtr<IManageStorage> other;
        EXPECT_HR(S_OK, server_.Create(&other));
        return other;
    }

    // Members are destroyed in reverse order: the store is released while its server is still
    // loaded, and the home goes last.
    CTemporaryHome home_;
    CStoreServer server_;
    ComPtr<IManageStorage> store_;
};

TEST_F(StoreContractTest, ValuesKeepTheirExactBytes) {
    // Values with NULs need an explicit length. "CfgItem3" has 8 characters, so a length of 9
    // takes in its terminator, and the large value is 3 * 1024 * 1024 = 3145728 bytes.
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
             // The counter is an int because an unsigned char would wrap from 255 to 0 and the
             // loop would not end.
             std::string all;
             for (int i = 0; i < 256; ++i) all.push_back(static_cast<char>(i));
             return all;
         }()},
        {"large", std::string(3 * 1024 * 1024, '\xA5')},
    };
    for (const auto& row : rows) {
        ASSERT_HR(S_OK, Write(store_.Get(), row.name, row.bytes)) << row.name;
    }
    // Without this the second store would find nothing, as it sees only what has been committed.
    ASSERT_HR(S_OK, store_->Save());
    ComPtr<IManageStorage> other = Reopen();
    ASSERT_HR(S_OK, other->SelectSection(0, "Section"));
    for (const auto& row : rows) {
        // Checks both the store that wrote the values and one that has to fetch them from the
        // database.
        for (IManageStorage* store : {store_.Get(), other.Get()}) {
            const auto result = Read(store, row.name);
            EXPECT_HR(S_OK, result.hr) << row.name;
            // A zero-length value still points somewhere: NULL means absent.
            EXPECT_FALSE(result.dataWasNull) << row.name;
            EXPECT_EQ(row.bytes, result.bytes) << row.name;
        }
    }
}

TEST_F(StoreContractTest, AbsentValuesFailWithNullData) {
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
    // "Present" is not saved, but this store sees its own changes, so each miss comes from the
    // name or the section and not from the missing Save.
    for (const auto& row : rows) {
        ASSERT_HR(S_OK, store_->SelectSection(0, row.section)) << row.name;
        const auto result = Read(store_.Get(), row.value);
        EXPECT_HR(kStoreNotFound, result.hr) << row.name;
        EXPECT_TRUE(result.dataWasNull) << row.name;
    }
    // Selecting a section that does not exist succeeds, and its list is empty rather than an
    // error.
    ASSERT_HR(S_OK, store_->SelectSection(0, "NoSuchSection"));
    EXPECT_TRUE(ListNames(store_.Get()).empty());
}

TEST_F(StoreContractTest, WritingToAMissingSectionCreatesIt) {
    ASSERT_HR(S_OK, store_->SelectSection(0, "CfgItem7"));
    // The length of 4 stores "app" together with its terminator.
    ASSERT_HR(S_OK, Write(store_.Get(), "ConfigKey", std::string("app", 4)));
    EXPECT_EQ(std::vector<std::string>{"ConfigKey"}, ListNames(store_.Get()));
}

TEST_F(StoreContractTest, ListValueNamesGivesTheCurrentSectionsNames) {
    for (const char* name : {"b", "A", "a", "Counter", "CfgItem10"}) {
        ASSERT_HR(S_OK, Write(store_.Get(), name, "x"));
    }
    ASSERT_HR(S_OK, store_->SelectSection(0, "Other"));
    ASSERT_HR(S_OK, Write(store_.Get(), "elsewhere", "x"));
    ASSERT_HR(S_OK, store_->SelectSection(0, "Section"));
    // The names come back in byte order, not in the order written: capitals sort before small
    // letters, and "CfgItem10" before "Counter" because 'f' is less than 'o'. "elsewhere" belongs
    // to the other section and must not show up.
    EXPECT_EQ((std::vector<std::string>{"A", "CfgItem10", "Counter", "a", "b"}),
              ListNames(store_.Get()));

    // The size may be left out.
    char* list = nullptr;
    ASSERT_HR(S_OK, store_->ListValueNames(&list, nullptr));
    ASSERT_NE(nullptr, list);
    // The list is a run of names, each ended by a NUL, so read as one C string it gives just the
    // first name.
    EXPECT_STREQ("A", list);
    // The list belongs to the caller, who frees it with the COM allocator.
    CoTaskMemFree(list);
}

TEST_F(StoreContractTest, AnEmptySectionListsNothing) {
    // Both start with values that the call must overwrite, so an output left untouched fails the
    // test.
    char* list = reinterpret_cast<char*>(1);
    DWORD size = 77;
    ASSERT_HR(S_OK, store_->ListValueNames(&list, &size));
    EXPECT_EQ(nullptr, list);
    EXPECT_EQ(0u, size);
}

TEST_F(StoreContractTest, WriteReplacesAndNullDataDeletes) {
    ASSERT_HR(S_OK, Write(store_.Get(), "Value", "first"));
    // The replacement is longer than the first value, so a length kept from the first write would
    // cut it short.
    ASSERT_HR(S_OK, Write(store_.Get(), "Value", "second, longer"));
    EXPECT_EQ("second, longer", Read(store_.Get(), "Value").bytes);

    // NULL data with a length of 0 is how a value is deleted.
    ASSERT_HR(S_OK, store_->WriteValue("Value", nullptr, 0, 0));
    EXPECT_HR(kStoreNotFound, Read(store_.Get(), "Value").hr);
    EXPECT_TRUE(ListNames(store_.Get()).empty());
    // Deleting what is not there is no error.
    EXPECT_HR(S_OK, store_->WriteValue("Value", nullptr, 0, 0));
    // NULL data with a length is a caller's mistake, not a deletion.
    ASSERT_HR(S_OK, Write(store_.Get(), "Kept", "x"));
    EXPECT_HR(E_INVALIDARG, store_->WriteValue("Kept", nullptr, 5, 0));
    // The refused call must leave the value as it was.
    EXPECT_EQ("x", Read(store_.Get(), "Kept").bytes);
}

TEST_F(StoreContractTest, DeleteSectionRemovesOnlyTheCurrentSection) {
    ASSERT_HR(S_OK, Write(store_.Get(), "One", "1"));
    ASSERT_HR(S_OK, Write(store_.Get(), "Two", "2"));
    ASSERT_HR(S_OK, store_->SelectSection(0, "Neighbour"));
    // The same name as in "Section" but with another value, so a deletion that matched on value
    // names alone would be noticed below.
    ASSERT_HR(S_OK, Write(store_.Get(), "One", "n"));
    ASSERT_HR(S_OK, store_->SelectSection(0, "Section"));
    ASSERT_HR(S_OK, store_->DeleteSection());
    // One Save commits the writes and the deletion together, as they are all part of the same
    // transaction.
    ASSERT_HR(S_OK, store_->Save());

    ComPtr<IManageStorage> other = Reopen();
    ASSERT_HR(S_OK, other->SelectSection(0, "Section"));
    EXPECT_TRUE(ListNames(other.Get()).empty());
    EXPECT_HR(kStoreNotFound, Read(other.Get(), "One").hr);
    ASSERT_HR(S_OK, other->SelectSection(0, "Neighbour"));
    EXPECT_EQ("n", Read(other.Get(), "One").bytes);
}

TEST_F(StoreContractTest, ReadDataStaysValidUntilTheNextCall) {
    ASSERT_HR(S_OK, Write(store_.Get(), "First", "first value"));
    ASSERT_HR(S_OK, Write(store_.Get(), "Second", "second"));
    BYTE* data = nullptr;
    DWORD length = 0;
    // Only the pointer is kept here, without a copy, so the check below reads the store's own
    // memory.
    ASSERT_HR(S_OK, store_->ReadValue("First", &data, &length));
    // AddRef and Release are not calls that end it.
    store_->AddRef();
    store_->Release();
    EXPECT_EQ("first value", std::string(reinterpret_cast<char*>(data), length));
    // The length may be left out.
    BYTE* second = nullptr;
    // This call ends the life of the first value's bytes. With no length reported, the check below
    // supplies the 6 bytes of "second" itself.
    ASSERT_HR(S_OK, store_->ReadValue("Second", &second, nullptr));
    EXPECT_EQ("second", std::string(reinterpret_cast<char*>(second), 6));
}

TEST_F(StoreContractTest, TheBytesHandedOutAreWipedByTheNextCall) {
    const std::string value = "a secret of some length";
    ASSERT_HR(S_OK, Write(store_.Get(), "Value", value));
    // The results of these calls are ignored: what counts is what each does to the bytes handed
    // out before it.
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
        // Read again for each row, because the call of the row before has wiped the bytes. The
        // check that follows proves they were there, so zeros afterwards come from this row's
        // call.
        ASSERT_HR(S_OK, store_->ReadValue("Value", &data, &length)) << row.name;
        ASSERT_EQ(value, std::string(reinterpret_cast<char*>(data), length)) << row.name;
        row.call();
        // The store keeps the memory it handed out: the bytes are there to
        // look at, and they are zeros.
        EXPECT_EQ(std::string(length, '\0'), std::string(reinterpret_cast<char*>(data), length))
            << row.name;
    }
}

TEST_F(StoreContractTest, EachSelectedSectionReadsItsOwnValues) {
    // Names of the same length, which take each other's place in the
    // store's copy of the name, and names longer and shorter than that.
    const char* const sections[] = {
        "SecA", "SecB", "SecA", "A section name far longer than the others, kept elsewhere",
        "SecB", "S",    "S",    "SecA"};
    // Each section gets its own name as its value, so a read from the wrong section gives itself
    // away. Sections that come up again are just given the same value once more.
    for (const char* section : sections) {
        ASSERT_HR(S_OK, store_->SelectSection(0, section));
        ASSERT_HR(S_OK, Write(store_.Get(), "Value", section));
    }
    ASSERT_HR(S_OK, store_->Save());
    // The same order again, now reading: "S" twice in a row selects the section already current,
    // and "SecA" comes back after names of other lengths.
    for (const char* section : sections) {
        ASSERT_HR(S_OK, store_->SelectSection(0, section));
        EXPECT_EQ(section, Read(store_.Get(), "Value").bytes) << section;
    }
    // A section name handed over in a buffer that is then changed and
    // selected again.
    char buffer[] = "SecA";
    ASSERT_HR(S_OK, store_->SelectSection(0, buffer));
    EXPECT_EQ("SecA", Read(store_.Get(), "Value").bytes);
    // The pointer stays the same and only the text changes, from "SecA" to "SecB". A store that
    // compared pointers, or kept this one instead of a copy, would go wrong here.
    buffer[3] = 'B';
    ASSERT_HR(S_OK, store_->SelectSection(0, buffer));
    EXPECT_EQ("SecB", Read(store_.Get(), "Value").bytes);
}

TEST_F(StoreContractTest, ASectionDeletedAfterReadsAndWrittenAgainReadsItsNewValues) {
    ASSERT_HR(S_OK, Write(store_.Get(), "Value", "old"));
    ASSERT_HR(S_OK, Write(store_.Get(), "Other", "old"));
    ASSERT_HR(S_OK, store_->Save());
    // This read comes before the deletion on purpose: anything the store remembers about the
    // section from it must not outlive DeleteSection.
    EXPECT_EQ("old", Read(store_.Get(), "Value").bytes);

    ASSERT_HR(S_OK, store_->DeleteSection());
    EXPECT_HR(kStoreNotFound, Read(store_.Get(), "Value").hr);
    // Writing makes the section anew in the same transaction as the deletion, before any Save.
    ASSERT_HR(S_OK, Write(store_.Get(), "Value", "new"));
    EXPECT_EQ("new", Read(store_.Get(), "Value").bytes);
    ASSERT_HR(S_OK, store_->Save());
    EXPECT_EQ("new", Read(store_.Get(), "Value").bytes);
    // "Other" was not written again, so finding it would mean that rows of the deleted section had
    // come back.
    EXPECT_HR(kStoreNotFound, Read(store_.Get(), "Other").hr);
}

TEST_F(StoreContractTest, BadArgumentsAreRefused) {
    // Starts as something other than NULL, to show that ReadValue clears it even when it refuses
    // the name.
    BYTE* data = reinterpret_cast<BYTE*>(1);
    EXPECT_HR(E_POINTER, store_->ReadValue(nullptr, &data, nullptr));
    EXPECT_EQ(nullptr, data);
    EXPECT_HR(E_POINTER, store_->ReadValue("x", nullptr, nullptr));
    EXPECT_HR(E_POINTER, store_->SelectSection(0, nullptr));
    // NULL data with length 0 would be a valid deletion, so the refusal here is due to the missing
    // name.
    EXPECT_HR(E_POINTER, store_->WriteValue(nullptr, nullptr, 0, 0));
    EXPECT_HR(E_POINTER, store_->ListValueNames(nullptr, nullptr));
    // The empty name ends ListValueNames' list, so it cannot be a value.
    EXPECT_HR(E_INVALIDARG, Write(store_.Get(), "", "x"));
}

TEST_F(StoreContractTest, UnsavedChangesAreRolledBackOnRelease) {
    ASSERT_HR(S_OK, Write(store_.Get(), "Saved", "1"));
    ASSERT_HR(S_OK, store_->Save());
    ASSERT_HR(S_OK, Write(store_.Get(), "Saved", "changed"));
    ASSERT_HR(S_OK, Write(store_.Get(), "Unsaved", "2"));
    ASSERT_HR(S_OK, store_->SelectSection(0, "Doomed"));
    ASSERT_HR(S_OK, Write(store_.Get(), "x", "y"));
    // Inside its own transaction the store sees its own changes.
    EXPECT_EQ("y", Read(store_.Get(), "x").bytes);
    // Drops the only reference, which destroys the store and rolls back all it did since its last
    // Save.
    store_.Reset();

    ComPtr<IManageStorage> other = Reopen();
    ASSERT_HR(S_OK, other->SelectSection(0, "Section"));
    // The rollback brings back the saved value, not just the absence of new ones.
    EXPECT_EQ("1", Read(other.Get(), "Saved").bytes);
    EXPECT_HR(kStoreNotFound, Read(other.Get(), "Unsaved").hr);
    ASSERT_HR(S_OK, other->SelectSection(0, "Doomed"));
    // The section written only in the lost transaction is empty again.
    EXPECT_TRUE(ListNames(other.Get()).empty());
}

TEST_F(StoreContractTest, AnotherStoreSeesOnlySavedChanges) {
    // Opened before the write, so the test shows that a store already open picks up a later commit
    // without being made again.
    ComPtr<IManageStorage> other = Reopen();
    ASSERT_HR(S_OK, other->SelectSection(0, "Section"));
    ASSERT_HR(S_OK, Write(store_.Get(), "Value", "1"));
    // The other store's read neither waits for the open write transaction nor sees into it.
    EXPECT_HR(kStoreNotFound, Read(other.Get(), "Value").hr);
    ASSERT_HR(S_OK, store_->Save());
    EXPECT_EQ("1", Read(other.Get(), "Value").bytes);
    // A Save with nothing to commit is fine.
    EXPECT_HR(S_OK, store_->Save());
    EXPECT_HR(S_OK, other->Save());
}

// Has no store ready, unlike StoreContractTest, because these tests check creation and count what
// is alive in the server.
class StoreServerTest : public ::testing::Test {
  protected:
    CTemporaryHome home_;
    CStoreServer server_;
};

TEST_F(StoreServerTest, ClassObjectFollowsTheServerRules) {
    ASSERT_TRUE(server_.IsLoaded());
    void* object = reinterpret_cast<void*>(1);
    // Neither a class the server offers nor an interface its objects have, so it serves for both
    // kinds of refusal.
    const IID kOther = {0x12345678, 0x1234, 0x1234, {1, 2, 3, 4, 5, 6, 7, 8}};
    EXPECT_HR(CLASS_E_CLASSNOTAVAILABLE,
              server_.GetClassObject()(kOther, IID_IClassFactory, &object));
    EXPECT_EQ(nullptr, object);
    EXPECT_HR(E_POINTER, server_.GetClassObject()(CLSID_ManageStorage, IID_IClassFactory, nullptr));
    object = reinterpret_cast<void*>(1);
    // The class is known this time, so the error is about the interface. As COM asks, the output
    // is set to NULL on failure.
    EXPECT_HR(E_NOINTERFACE, server_.GetClassObject()(CLSID_ManageStorage, kOther, &object));
    EXPECT_EQ(nullptr, object);

    ComPtr<IClassFactory> factory;
    ASSERT_HR(S_OK, server_.GetFactory(&factory));
    ComPtr<IUnknown> unknown;
    ASSERT_HR(S_OK, factory.QueryTo(IID_IUnknown, &unknown));
    EXPECT_EQ(static_cast<IUnknown*>(factory.Get()), unknown.Get());

    // No aggregation.
    object = reinterpret_cast<void*>(1);
    // An outer object asks for aggregation; the factory's own IUnknown will do as one.
    // IID_IUnknown is the interface that COM lets an aggregating caller ask for, so only the
    // aggregation itself can be the reason for the refusal.
    EXPECT_HR(CLASS_E_NOAGGREGATION, factory->CreateInstance(unknown.Get(), IID_IUnknown, &object));
    EXPECT_EQ(nullptr, object);
    EXPECT_HR(E_POINTER, factory->CreateInstance(nullptr, IID_IUnknown, nullptr));
    object = reinterpret_cast<void*>(1);
    EXPECT_HR(E_NOINTERFACE, factory->CreateInstance(nullptr, kOther, &object));
    EXPECT_EQ(nullptr, object);
}

TEST_F(StoreServerTest, StoreAnswersItsInterfacesWithOneIdentity) {
    ComPtr<IManageStorage> store;
    ASSERT_HR(S_OK, server_.Create(&store));
    ComPtr<IUnknown> first;
    ComPtr<IUnknown> second;
    ASSERT_HR(S_OK, store.QueryTo(IID_IUnknown, &first));
    ComPtr<IManageStorage> again;
    ASSERT_HR(S_OK, first.QueryTo(IID_IManageStorage, &again));
    ASSERT_HR(S_OK, again.QueryTo(IID_IUnknown, &second));
    // COM compares objects by their IUnknown pointer, so it must be the same whichever interface
    // it was asked through.
    EXPECT_EQ(first.Get(), second.Get());
    EXPECT_EQ(store.Get(), again.Get());
    ComPtr<IClassFactory> notAFactory;
    EXPECT_HR(E_NOINTERFACE, store.QueryTo(IID_IClassFactory, &notAFactory));
    EXPECT_EQ(nullptr, notAFactory.Get());
    EXPECT_HR(E_POINTER, store->QueryInterface(IID_IUnknown, nullptr));
}

TEST_F(StoreServerTest, CanUnloadOnlyWhenNothingLives) {
    ASSERT_TRUE(server_.IsLoaded());
    EXPECT_HR(S_OK, server_.CanUnloadNow());

    ComPtr<IClassFactory> factory;
    ASSERT_HR(S_OK, server_.GetFactory(&factory));
    // A class object that is still held is enough to keep the server loaded.
    EXPECT_HR(S_FALSE, server_.CanUnloadNow());
    ComPtr<IManageStorage> store;
    ASSERT_HR(S_OK,
              factory->CreateInstance(nullptr, IID_IManageStorage,
                                      reinterpret_cast<void**>(store.ReleaseAndGetAddressOf())));
    // The lock belongs to the server and not to this factory, so it stays in force after the
    // factory is released.
    ASSERT_HR(S_OK, factory->LockServer(TRUE));
    factory.Reset();
    EXPECT_HR(S_FALSE, server_.CanUnloadNow());

    // References count: two more, two fewer, and the store still works.
    EXPECT_EQ(2u, store->AddRef());
    EXPECT_EQ(3u, store->AddRef());
    EXPECT_EQ(2u, store->Release());
    EXPECT_EQ(1u, store->Release());
    EXPECT_HR(S_OK, store->SelectSection(0, "s"));
    store.Reset();
    // No object is left now, so only the lock still keeps the server loaded.
    EXPECT_HR(S_FALSE, server_.CanUnloadNow());

    // The first factory is gone, so a new one is fetched to undo the lock. It has to be released
    // as well before the server may unload.
    ASSERT_HR(S_OK, server_.GetFactory(&factory));
    ASSERT_HR(S_OK, factory->LockServer(FALSE));
    factory.Reset();
    EXPECT_HR(S_OK, server_.CanUnloadNow());
}

// Nothing keeps the server mapped after its last FreeLibrary: loaded again,
// it starts with fresh statics, so the reason of a failure before is gone.
TEST(StoreServerUnloadTest, LoadedAgainAfterItsLastFreeLibraryItStartsAfresh) {
    CTemporaryHome home;
    const std::string notAStore = home.Path() + "/not-a-store.db";
    // 4096 bytes of 'x' lack the header of an SQLite file, so opening it fails. The stream is a
    // temporary and closes at the end of this line, before the store reads the file.
    std::ofstream(notAStore) << std::string(4096, 'x');
    SetDatabaseSetting(notAStore);
    {
        // The block unloads this server before the next is loaded. With both loaded at once they
        // would share one mapping and its statics, and the old reason would still be there.
        CStoreServer server;
        ComPtr<IManageStorage> store;
        ASSERT_HR(kStoreDatabaseError, server.Create(&store));
        ASSERT_NE("", server.LastError());
        // The failed creation must leave no object behind that keeps the server loaded.
        ASSERT_HR(S_OK, server.CanUnloadNow());
    }
    CStoreServer again;
    EXPECT_EQ("", again.LastError());
}

}  // namespace
}  // namespace store
