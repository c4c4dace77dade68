// Key items over the real store: the chunked values and their limits, a
// publication saved whole or not at all, the protected chunk length, the
// readers' rule for the user's item, a pass after a failed publication, and
// the search of the stored private keys for the one that opens an
// instruction's key.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <fstream>

#include "module/instructions/InstructionObject.h"
#include "module/pass/DispatchTestSupport.h"
#include "module/pass/PassTestSupport.h"
#include "tests/support/ForwardingStorage.h"
#include "tests/support/MakeObject.h"
#include "tests/support/RecordingStorage.h"

namespace passtest {
namespace {

// A write of value `name`.
bool IsWriteOf(const CRecordingStorage::Call& call, const char* name) {
    return call.operation == "WriteValue" && call.value == name;
}

Bytes Pattern(size_t size, BYTE seed = 1) {
    Bytes bytes(size);
    for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<BYTE>(seed + i * 7);
    return bytes;
}

// Reports protected reads of chunk values (PrivateKey0, ...) as `extra`
// bytes longer than stored, handing out a buffer of that length whose added
// bytes are 0xEE, so that a reader taking more than it may shows it.
class CLongerProtectedChunks final : public CForwardingStorage {
  public:
    CLongerProtectedChunks(IManageStorage* inner, const char* prefix, DWORD extra)
        : CForwardingStorage(inner), prefix_(prefix), extra_(extra) {}

    HRESULT STDMETHODCALLTYPE SetProtection(IUnknown* a, IUnknown* b) override {
        protectedReads_ = a != nullptr;
        return CForwardingStorage::SetProtection(a, b);
    }
    HRESULT STDMETHODCALLTYPE ReadValue(const char* name, BYTE** data, DWORD* length) override {
        DWORD stored = 0;
        const HRESULT hr = CForwardingStorage::ReadValue(name, data, &stored);
        if (length != nullptr) *length = stored;
        if (*data == nullptr || !protectedReads_ ||
            std::strncmp(name, prefix_, std::strlen(prefix_)) != 0) {
            return hr;
        }
        longer_.assign(*data, *data + stored);
        longer_.resize(stored + extra_, 0xEE);
        *data = longer_.data();
        if (length != nullptr) *length = static_cast<DWORD>(longer_.size());
        return hr;
    }

  private:
    const char* prefix_;
    DWORD extra_;
    bool protectedReads_ = false;
    Bytes longer_;
};

class KeyPublicationTest : public PassTest {
  protected:
    void SetUp() override {
        PassTest::SetUp();
        // The view holds the key shares, as after an authentication.
        Authenticated();
        ASSERT_NE(view_->AuthObjectA(), nullptr);
    }
    // The chunk sizes of `name` in `section` as saved.
    std::vector<size_t> SavedChunks(const std::string& section, const std::string& name,
                                    bool isProtected) {
        std::vector<size_t> sizes;
        for (int i = 0; i < 8; ++i) {
            const store::testing::ReadResult chunk =
                Saved(section, (name + std::to_string(i)).c_str(), isProtected);
            if (chunk.dataWasNull) break;
            sizes.push_back(chunk.bytes.size());
        }
        return sizes;
    }
};

TEST_F(KeyPublicationTest, ValuesAreChunkedBy150BytesUpTo600) {
    const struct {
        const char* name;
        size_t size;
        std::vector<size_t> chunks;  // empty: refused, nothing saved
    } rows[] = {
        {"empty", 0, {0}},
        {"one chunk", 150, {150}},
        {"one byte more", 151, {150, 1}},
        {"four chunks", 600, {150, 150, 150, 150}},
        {"one byte too many", 601, {}},
    };
    for (const bool isProtected : {false, true}) {
        for (const auto& row : rows) {
            const std::string section = std::string(row.name) + (isProtected ? " p" : "");
            const Bytes value = Pattern(row.size);
            const auto pass = Pass();
            store_->SelectSection(0, section.c_str());
            EXPECT_EQ(pass->WriteChunkedValue("Value", static_cast<DWORD>(value.size()),
                                              value.data(), isProtected),
                      !row.chunks.empty())
                << row.name;
            EXPECT_EQ(pass->StoreChanged(), !row.chunks.empty()) << row.name;
            EXPECT_EQ(SavedChunks(section, "Value", isProtected), row.chunks) << row.name;
            if (row.chunks.empty()) continue;
            EXPECT_EQ(Saved(section, "Modified").bytes.size(), 16u) << row.name;
            if (isProtected) {
                EXPECT_TRUE(Saved(section, "Value0").dataWasNull) << row.name << " is protected";
            }

            DWORD length = 99;
            CSecureBuffer read;
            store_->SelectSection(0, section.c_str());
            pass->ReadChunkedValue(&length, "Value", &read, isProtected);
            ASSERT_FALSE(read.IsEmpty()) << row.name;
            EXPECT_EQ(length, row.size) << row.name;
            EXPECT_EQ(Bytes(read.Data(), read.Data() + read.Size()), value) << row.name;
        }
    }
}

TEST_F(KeyPublicationTest, AShorterValueReplacesALongerOneWholly) {
    const Bytes longer = Pattern(600);
    const Bytes shorter = Pattern(151, 5);
    const auto pass = Pass();
    store_->SelectSection(0, "Shrinks");
    ASSERT_TRUE(pass->WriteChunkedValue("Value", 600, longer.data(), false));
    ASSERT_TRUE(pass->WriteChunkedValue("Value", 151, shorter.data(), false));
    EXPECT_EQ(SavedChunks("Shrinks", "Value", false), (std::vector<size_t>{150, 1}));
    DWORD length = 0;
    CSecureBuffer read;
    store_->SelectSection(0, "Shrinks");
    pass->ReadChunkedValue(&length, "Value", &read, false);
    EXPECT_EQ(Bytes(read.Data(), read.Data() + length), shorter);
}

TEST_F(KeyPublicationTest, AChunkedValueEndsAtTheFirstMissingIndexAndMayBeAbsent) {
    Put("Gap", "Value0", "abc");
    Put("Gap", "Value1", "de");
    Put("Gap", "Value3", "never read");
    const auto pass = Pass();
    DWORD length = 0;
    CSecureBuffer read;
    store_->SelectSection(0, "Gap");
    pass->ReadChunkedValue(&length, "Value", &read, false);
    EXPECT_EQ(AsString(Bytes(read.Data(), read.Data() + length)), "abcde");
    pass->ReadChunkedValue(&length, "Other", &read, false);
    EXPECT_FALSE(read.IsEmpty()) << "an absent value is an empty array, still allocated";
    EXPECT_EQ(length, 0u);
}

TEST_F(KeyPublicationTest, AProtectedChunkGivesAtMost150BytesWhateverLengthTheStoreReports) {
    const Bytes value = Pattern(150);
    PutChunks("Long", "PrivateKey", value, 1);
    CLongerProtectedChunks longer(store_.Get(), "PrivateKey", 10);
    const auto pass = Pass(&longer);
    DWORD length = 0;
    CSecureBuffer read;
    longer.SelectSection(0, "Long");
    pass->ReadChunkedValue(&length, "PrivateKey", &read, true);
    ASSERT_EQ(length, 160u);
    ASSERT_EQ(read.Size(), 160u);
    EXPECT_EQ(Bytes(read.Data(), read.Data() + 150), value);
    EXPECT_EQ(Bytes(read.Data() + 150, read.Data() + 160), Bytes(10, 0));
}

// A publication is one group: its item name, the item's values and the new
// Counter, written last, go to the store in one Save; a publication that
// the store refuses any of them fails and leaves nothing that counts.
TEST_F(KeyPublicationTest, APublicationIsSavedWholeOrNotAtAll) {
    const Bytes publicBlob = Pattern(148);
    const Bytes privateBlob = Pattern(596, 9);
    const Bytes tooLong = Pattern(601);
    ComPtr<IUnknown> wrongA;
    ComPtr<IUnknown> wrongB;
    const BYTE otherKey[store::kProtectionKeySize] = {7};
    ASSERT_HR(S_OK, store::CreateKeyShareObjects(otherKey, wrongA.ReleaseAndGetAddressOf(),
                                                 wrongB.ReleaseAndGetAddressOf()));
    using Call = CRecordingStorage::Call;
    using Rule = bool (*)(const Call& call);
    const struct {
        const char* name;
        LONG counter;
        Rule refuses;       // NULL: the store takes every call
        bool wrongObjects;  // the view holds objects that do not open the store
        const Bytes& privateKey;
    } rows[] = {
        {"a private key over 600 bytes", 2, nullptr, false, tooLong},
        {"objects that do not open the store", 2, nullptr, true, privateBlob},
        {"the first protected chunk refused", 2, [](const Call& call) { return call.protect == 1; },
         false, privateBlob},
        {"the last protected chunk refused", 2,
         [](const Call& call) { return IsWriteOf(call, "PrivateKey3"); }, false, privateBlob},
        {"the public key refused", 2,
         [](const Call& call) { return IsWriteOf(call, "PublicKey0"); }, false, privateBlob},
        {"the item's KEYTYPE refused", 2,
         [](const Call& call) { return IsWriteOf(call, "KEYTYPE"); }, false, privateBlob},
        {"the Counter refused", 2, [](const Call& call) { return IsWriteOf(call, "Counter"); },
         false, privateBlob},
        {"the Save refused", 2, [](const Call& call) { return call.operation == "Save"; }, false,
         privateBlob},
        {"a Counter that counts no item", -1, nullptr, false, privateBlob},
        {"a Counter at its largest value", 0x7FFFFFFF, nullptr, false, privateBlob},
    };
    for (const auto& row : rows) {
        PutCounter(row.counter);
        const std::string item = "ProvItem" + std::to_string(static_cast<DWORD>(row.counter));
        if (row.wrongObjects) {
            ASSERT_HR(S_OK, view_->OnAuthSuccess(wrongA.Get(), wrongB.Get()));
        }
        {
            // A store object of its own, whose unsaved writes go with it.
            ComPtr<IManageStorage> own;
            ASSERT_HR(S_OK, server_.Create(&own));
            const auto refusing = test_support::MakeObject<CRecordingStorage>();
            refusing->Wrap(own.Get());
            if (row.refuses != nullptr) refusing->FailWhen(row.refuses);
            const auto pass = Pass(refusing.Get());
            EXPECT_FALSE(pass->PublishKeyPair(
                static_cast<DWORD>(publicBlob.size()), publicBlob.data(),
                static_cast<DWORD>(row.privateKey.size()), row.privateKey.data()))
                << row.name;
            EXPECT_FALSE(pass->StoreChanged()) << row.name;
        }
        Authenticated();
        EXPECT_EQ(SavedCounter(), row.counter) << row.name;
        EXPECT_TRUE(Saved(kProvManagerSection, item.c_str()).dataWasNull) << row.name;
        EXPECT_TRUE(Saved(item, kKeyTypeValue).dataWasNull) << row.name;
    }

    // Taken whole: by one Save, its last call; the next number after a failed
    // publication is the same.
    PutCounter(2);
    const auto counting = test_support::MakeObject<CRecordingStorage>();
    counting->Wrap(store_.Get());
    const auto pass = Pass(counting.Get());
    ASSERT_TRUE(pass->PublishKeyPair(static_cast<DWORD>(publicBlob.size()), publicBlob.data(),
                                     static_cast<DWORD>(privateBlob.size()), privateBlob.data()));
    EXPECT_TRUE(pass->StoreChanged());
    const std::vector<Call>& calls = counting->Calls();
    EXPECT_EQ(std::count_if(calls.begin(), calls.end(),
                            [](const Call& call) { return call.operation == "Save"; }),
              1);
    ASSERT_FALSE(calls.empty());
    EXPECT_EQ(calls.back().operation, "Save");
    EXPECT_EQ(SavedCounter(), 3);
    EXPECT_EQ(std::string(Saved(kProvManagerSection, "ProvItem2").bytes.c_str()), "ProvItem2");
    EXPECT_EQ(SavedChunks("ProvItem2", "PublicKey", false), std::vector<size_t>{148});
    EXPECT_EQ(SavedChunks("ProvItem2", "PrivateKey", true),
              (std::vector<size_t>{150, 150, 150, 146}));
}

// The pass's two readers of key items, the published key it looks for and
// the private keys it tries on an instruction's key, take the user's item by
// the same rule: its KEYTYPE is "USER" itself, not a part of it nor a longer
// text. Temporary items are any type that names TEMP.
TEST_F(KeyPublicationTest, BothReadersTakeOnlyUserItselfForTheUsersItem) {
    const struct {
        const char* type;
        bool isUser;
        bool isTemp;
    } rows[] = {
        {"USER", true, false},      {"US", false, false},    {"U", false, false},
        {"", false, false},         {"USERS", false, false}, {"TEMP", false, true},
        {"MYTEMPKEY", false, true},
    };
    for (const auto& row : rows) {
        store_->SelectSection(0, kProvManagerSection);
        store_->DeleteSection();
        PutItem(0, "Item");
        Put("Item", kKeyTypeValue, StoredTextBytes(row.type));
        Put("Item", "PublicKey0", "public");
        Put("Item", "PrivateKey0", "private");
        PutCounter(1);
        const auto pass = Pass();
        CSecureBuffer key;
        DWORD length = 0;
        pass->FindUserPublicKey(kUserKeyType, &key, &length);
        EXPECT_EQ(!key.IsEmpty(), row.isUser) << row.type;
        if (row.isUser) {
            EXPECT_EQ(AsString(Bytes(key.Data(), key.Data() + length)), "public");
        }
        EXPECT_EQ(
            pass->ReadKeyItemValue("Item", kUserKeyType, &length, kPublicKeyValue, false, &key),
            row.isUser)
            << row.type;
        EXPECT_EQ(
            pass->ReadKeyItemValue("Item", kTempKeyType, &length, kPrivateKeyValue, false, &key),
            row.isTemp)
            << row.type;
        if (row.isTemp) {
            EXPECT_EQ(AsString(Bytes(key.Data(), key.Data() + length)), "private");
        }
    }
}

// The home of the dispatch tests without their first pass, which the test
// runs itself.
class RepublicationTest : public dispatchtest::DispatchTest {
  protected:
    void SetUp() override {
        // No first pass: the test's own first one fails to publish.
        passtest::PassTest::SetUp();
        if (HasFatalFailure()) return;
        WriteTemplates();
    }
};

TEST_F(RepublicationTest, AfterAFailedPublicationTheNextPassPublishesAndAppliesInstructions) {
    // The host hands over objects that do not open the store: the private
    // key cannot be stored.
    ComPtr<IUnknown> wrongA;
    ComPtr<IUnknown> wrongB;
    const BYTE otherKey[store::kProtectionKeySize] = {7};
    ASSERT_HR(S_OK, store::CreateKeyShareObjects(otherKey, wrongA.ReleaseAndGetAddressOf(),
                                                 wrongB.ReleaseAndGetAddressOf()));
    browser_->SetAuthObjects(wrongA.Get(), wrongB.Get());
    EXPECT_HR(E_FAIL, RunPass());
    EXPECT_EQ(browser_->AuthenticateCalls(), 1);
    EXPECT_EQ(SavedCounter(), -999) << "nothing saved";
    std::vector<BYTE> none;
    EXPECT_FALSE(FindPublishedUserKey(store_.Get(), &none))
        << "the administrator finds no key to encrypt for";

    browser_->SetAuthObjects(shareA_.Get(), shareB_.Get());
    ASSERT_HR(S_OK, RunPass());
    EXPECT_EQ(browser_->AuthenticateCalls(), 2) << "the key was made and published again";
    EXPECT_EQ(SavedCounter(), 1);
    ASSERT_TRUE(FindPublishedUserKey(store_.Get(), &publicKey_));
    const std::string add = Queue({"ADD", "Ledger", "alice", "secret"});
    EXPECT_HR(S_OK, RunPass());
    EXPECT_EQ(SavedResult(add), test_support::Completed(0));
    EXPECT_EQ(SavedCredentials(),
              (std::vector<dispatchtest::Credential>{{"Ledger", "alice", "secret"}}));
}

class InstructionKeyTest : public KeyPublicationTest {
  protected:
    // An instruction section "Instruction" whose key is `header` encrypted
    // for `pair`, read as the queue reads it.
    std::unique_ptr<CInstructionObject> Instruction(CProvisionManager& pass, const KeyPair& pair) {
        Put("Instruction", "INSTRUCTIONKEY0",
            AsString(keytest::EncryptForBlob(pair.publicBlob, header_)));
        store_->SelectSection(0, "Instruction");
        return std::unique_ptr<CInstructionObject>(pass.MakeInstruction("Instruction"));
    }
    // DecryptInstructionKey on the instruction's own key buffer; the bytes
    // and length it leaves.
    BOOL Decrypt(CProvisionManager& pass, CInstructionObject& instruction, Bytes* left) {
        DWORD length = 0;
        const BOOL result =
            pass.DecryptInstructionKey(&instruction, instruction.GetInstructionKey(), &length);
        left->assign(instruction.GetInstructionKey(), instruction.GetInstructionKey() + length);
        return result;
    }

    const Bytes header_ = Pattern(146, 3);
};

TEST_F(InstructionKeyTest, OnlyATempItemOpensWithItsUnprotectedKey) {
    const KeyPair temp = MakeKeyPair();
    PutKeyItem(0, kTempKeyType, temp, 0);
    PutCounter(1);
    const auto pass = Pass();
    const auto instruction = Instruction(*pass, temp);
    Bytes plain;
    EXPECT_EQ(Decrypt(*pass, *instruction, &plain), 1);
    EXPECT_EQ(plain, header_);
}

TEST_F(InstructionKeyTest, TheFirstKeyThatOpensWinsAndAWrongOneLeavesTheBytesAlone) {
    const KeyPair wrong = MakeKeyPair();
    const KeyPair right = MakeKeyPair();
    PutKeyItem(0, kUserKeyType, wrong, 1);
    PutCounter(1);
    const auto pass = Pass();
    const auto instruction = Instruction(*pass, right);
    const Bytes cipher(instruction->GetInstructionKey(),
                       instruction->GetInstructionKey() + instruction->GetInstructionKeyLength());
    Bytes left;
    EXPECT_EQ(Decrypt(*pass, *instruction, &left), 0);
    EXPECT_EQ(left, cipher) << "the data and its length are as they were";

    PutKeyItem(1, kUserKeyType, right, 1);
    PutCounter(2);
    EXPECT_EQ(Decrypt(*pass, *instruction, &left), 1);
    EXPECT_EQ(left, header_);
}

TEST_F(InstructionKeyTest, ItemsAtOrBeyondTheCounterAreNotTried) {
    const KeyPair pair = MakeKeyPair();
    PutKeyItem(0, kUserKeyType, pair, 1);
    PutCounter(0);  // the search stops below Counter
    const auto pass = Pass();
    const auto instruction = Instruction(*pass, pair);
    Bytes left;
    EXPECT_EQ(Decrypt(*pass, *instruction, &left), 0);

    PutCounter(1);
    EXPECT_EQ(Decrypt(*pass, *instruction, &left), 1);
    EXPECT_EQ(left, header_);
}

}  // namespace
}  // namespace passtest
