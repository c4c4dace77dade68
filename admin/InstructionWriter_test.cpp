// The writer checked against the reading side: sections written into a real
// store are opened with the module's key container, as a pass opens them.
#include "admin/InstructionWriter.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "components/store/StoreTesting.h"
#include "module/host/StoredValueCodec.h"
#include "module/keys/KeyContainer.h"
#include "tests/support/KeyTesting.h"

namespace {

using keytest::Bytes;
using store::testing::CStoreServer;
using store::testing::CTemporaryHome;
using store::testing::ListNames;
using store::testing::Read;
using store::testing::Write;

// PKCS #1 v1.5 padding takes 11 of these bytes, so one block carries at most 128 - 11 = 117 header
// bytes. The expected chunk counts below rest on this size.
constexpr DWORD kModulusLength = 128;  // the provider's default 1024 bits

// Takes the parts as given and checks none of them, so a test can also build a date that does not
// exist. wDayOfWeek stays zero; SystemTimeToFileTime ignores it.
SYSTEMTIME Time(WORD year, WORD month, WORD day, WORD hour, WORD minute, WORD second,
                WORD milliseconds) {
    SYSTEMTIME time{};
    time.wYear = year;
    time.wMonth = month;
    time.wDay = day;
    time.wHour = hour;
    time.wMinute = minute;
    time.wSecond = second;
    time.wMilliseconds = milliseconds;
    return time;
}

// The four secrets cover the cases the writer must keep apart: plain text, a zero byte inside,
// present but empty, and absent. The tests compare against these literals, so a change here must
// be made in their expectations too.
InstructionFields SampleFields(ALG_ID cipher) {
    InstructionFields fields;
    fields.uid = "uid-17";
    fields.instructionType = "ADD";
    fields.configKey = "mail.example";
    fields.configName = "Mail";
    fields.description = "office mail";
    fields.provisioningAgent = "admin console";
    fields.ssoUserId = "alice";
    fields.userId = MakeSecretBytes("alice.w");
    // The explicit length keeps all five bytes; a string_view made from the pointer alone would
    // end at the zero and hold just "pa".
    fields.password = MakeSecretBytes(std::string_view("pa\0ss", 5));  // a zero byte inside
    // An engaged optional with no bytes is still encrypted, giving one block of padding, whereas a
    // disengaged one is skipped by PrepareSection.
    fields.thirdField = MakeSecretBytes("");                           // present but empty
    // fourthField absent.
    fields.creationTime = Time(2011, 5, 9, 13, 45, 10, 250);
    fields.executionTime = Time(2011, 5, 10, 0, 0, 0, 0);
    fields.cipher = cipher;
    return fields;
}

// A key pair in the home's container, a store on the home's database.
class AdminWriterTest : public ::testing::Test {
  protected:
    // Runs before each test of the fixture. The server must be loaded before it can create a
    // store, and the exported pair supplies the public blob to write with and the private blob to
    // read back with.
    void SetUp() override {
        ASSERT_TRUE(server_.IsLoaded());
        ASSERT_HR(S_OK, server_.Create(&store_));
        // A fatal assertion inside a helper returns from that helper alone, so the macro is needed
        // to stop SetUp as well when the key pair cannot be made.
        ASSERT_NO_FATAL_FAILURE(keytest::OpenWithExportedPair(&keys_, &publicBlob_, &privateBlob_));
    }

    // Encrypts for the fixture's own public key, so that OpenKey can undo it with privateBlob_.
    // WriteInstructionSection saves by itself; no Save is needed after this.
    HRESULT WriteSection(const char* section, const InstructionFields& fields) {
        return WriteInstructionSection(store_.Get(), section, publicBlob_.data(),
                                       static_cast<DWORD>(publicBlob_.size()), fields);
    }

    // A second store on the same database: it sees only what was saved.
    ComPtr<IManageStorage> Reopen() {
        ComPtr<IManageStorage> other;
        // EXPECT rather than ASSERT, because a fatal assertion can be used only in a function
        // returning void. If Create fails, the caller gets the pointer as Create left it.
        EXPECT_HR(S_OK, server_.Create(&other));
        return other;
    }

    // INSTRUCTIONKEY0, 1, ... of the current section, up to the first gap.
    static std::vector<Bytes> KeyChunks(IManageStorage* store) {
        // Reads from whichever section is selected on the store, so the caller must select the
        // instruction section first. Index 0 missing gives an empty list.
        std::vector<Bytes> chunks;
        for (int i = 0;; ++i) {
            const auto chunk = Read(store, ("INSTRUCTIONKEY" + std::to_string(i)).c_str());
            if (chunk.dataWasNull) return chunks;
            chunks.emplace_back(chunk.bytes.begin(), chunk.bytes.end());
        }
    }

    // The plaintext of `cipher` under the private key; nullopt when it fails.
    std::optional<Bytes> OpenKey(Bytes cipher) {
        // The parameter is a copy because decryption overwrites the buffer. `length` goes in as
        // the ciphertext size and comes back as the plaintext size, which is shorter by the
        // padding: one full 128-byte block yields at most 117 bytes.
        DWORD length = static_cast<DWORD>(cipher.size());
        if (!keys_.DecryptWithKeyBlob(privateBlob_.data(), static_cast<DWORD>(privateBlob_.size()),
                                      cipher.data(), &length)) {
            return std::nullopt;
        }
        cipher.resize(length);
        return cipher;
    }

    // The instruction key header of the current section.
    std::optional<Bytes> Header(IManageStorage* store) {
        // Joins the blocks in index order and decrypts them in a single call, as opposed to block
        // by block. The section test does both and compares the results.
        Bytes all;
        for (const Bytes& chunk : KeyChunks(store))
            all.insert(all.end(), chunk.begin(), chunk.end());
        return OpenKey(all);
    }

    // The plaintext of value `name` of the current section.
    std::optional<std::string> OpenValue(IManageStorage* store, const char* name,
                                         const Bytes& header, ALG_ID cipher) {
        // Two outcomes give nullopt here: the value is missing, or decryption fails. A test that
        // wants to prove absence therefore looks at dataWasNull itself.
        const auto value = Read(store, name);
        if (value.dataWasNull) return std::nullopt;
        // A working copy, since DecryptValue writes the plaintext over the ciphertext. `header`
        // must be the decrypted header, from which the value key and the IV are taken.
        std::string data = value.bytes;
        DWORD length = static_cast<DWORD>(data.size());
        if (!keys_.DecryptValue(header.data(), static_cast<DWORD>(header.size()), &length,
                                reinterpret_cast<BYTE*>(data.data()), cipher)) {
            return std::nullopt;
        }
        // Cuts off the padding. The ciphertext of an empty value is a whole block, so without this
        // step it would not compare equal to "".
        data.resize(length);
        return data;
    }

    // Members are destroyed in reverse order of declaration, so store_ is released while server_
    // and home_ still exist. Keep the order when adding members.
    CTemporaryHome home_;
    CStoreServer server_;
    ComPtr<IManageStorage> store_;
    CKeyContainer keys_;
    Bytes publicBlob_;
    Bytes privateBlob_;
};

// The header lengths add up from prefix, IV, key material and salt: 2 + 8 + 128 + 8 = 146 for 3DES
// and 2 + 16 + 256 + 8 = 282 for AES-256. Cut into pieces of 117, these become 117 + 29, two
// chunks, and 117 + 117 + 48, three chunks.
TEST_F(AdminWriterTest, SectionsOpenWithTheKeyContainerForBothCiphers) {
    const struct {
        const char* name;
        ALG_ID cipher;
        size_t headerLength;
        size_t chunks;  // blocks of at most 117 header bytes each
        const char* csp;
    } rows[] = {
        {"3DES", CALG_3DES, 146, 2, "TRIPLEDES"},
        {"AES-256", CALG_AES_256, 282, 3, "AES256v3"},
    };
    for (const auto& row : rows) {
        // The row name also serves as the section name, which keeps the two instructions apart in
        // the one store. The cipher comes from the field, not from that name.
        const InstructionFields fields = SampleFields(row.cipher);
        ASSERT_HR(S_OK, WriteSection(row.name, fields)) << row.name;

        // Reading through a second store shows that the writer itself called Save; store_ could
        // also show writes still waiting to be saved.
        const ComPtr<IManageStorage> saved = Reopen();
        ASSERT_HR(S_OK, saved->SelectSection(0, row.name));
        const struct {
            const char* value;
            std::string text;
        } texts[] = {
            {"UID", "uid-17"},
            {"INSTRUCTIONTYPE", "ADD"},
            {"ConfigKey", "mail.example"},
            {"ConfigName", "Mail"},
            {"DESCRIPTION", "office mail"},
            {"PROVISIONINGAGENT", "admin console"},
            {"SSOUSERID", "alice"},
            {"CREATIONTIME", "2011-05-09 13:45:10.250Z"},
            {"EXECUTIONTIME", "2011-05-10 00:00:00.000Z"},
            {"INSTRUCTIONCSP", row.csp},
            {"OperationType", "0"},
        };
        // Compares the stored bytes whole, not a decoded text, so the encoding is checked along
        // with the content. The creation time's 250 milliseconds appear as ".250", and a time
        // without any still gets three digits.
        for (const auto& text : texts) {
            EXPECT_EQ(StoredTextBytes(text.text), Read(saved.Get(), text.value).bytes)
                << row.name << " " << text.value;
        }
        // The reader's cipher rule: a 3 anywhere means AES-256.
        EXPECT_EQ(row.cipher == CALG_AES_256, std::string(row.csp).find('3') != std::string::npos);
        // An absent field must leave no value at all. An encrypted empty value would be something
        // else to the reader, as THIRDFIELD below shows.
        EXPECT_TRUE(Read(saved.Get(), "FOURTHFIELD").dataWasNull) << row.name;

        // One RSA block per chunk, each undone by itself.
        const std::vector<Bytes> chunks = KeyChunks(saved.Get());
        ASSERT_EQ(row.chunks, chunks.size()) << row.name;
        Bytes pieces;
        for (const Bytes& chunk : chunks) {
            // RSA output has the full modulus length whatever the input length, so the last chunk
            // is 128 bytes too, although it carries just 29 header bytes for 3DES or 48 for
            // AES-256.
            EXPECT_EQ(kModulusLength, chunk.size()) << row.name;
            // Decrypting a chunk alone works only if the writer padded each piece separately and
            // did not split a block across two values.
            const auto piece = OpenKey(chunk);
            ASSERT_TRUE(piece.has_value()) << row.name;
            EXPECT_LE(piece->size(), kModulusLength - 11) << row.name;
            pieces.insert(pieces.end(), piece->begin(), piece->end());
        }
        const auto header = Header(saved.Get());
        ASSERT_TRUE(header.has_value()) << row.name;
        EXPECT_EQ(row.headerLength, header->size()) << row.name;
        // Equal results mean that the chunk order in the store is the order in which the
        // container's multi-block decryption puts the header together.
        EXPECT_EQ(pieces, *header) << row.name;

        EXPECT_EQ("alice.w", OpenValue(saved.Get(), "USERID", *header, row.cipher)) << row.name;
        // The expected string carries its length, 5, for the same reason as in SampleFields: a
        // comparison with a plain literal would end at the zero byte.
        EXPECT_EQ(std::string("pa\0ss", 5), OpenValue(saved.Get(), "PASSWORD", *header, row.cipher))
            << row.name;
        // A nullopt does not compare equal to "", so this passes only when the value is present,
        // decrypts and has no bytes.
        EXPECT_EQ("", OpenValue(saved.Get(), "THIRDFIELD", *header, row.cipher)) << row.name;
        // The other cipher's key does not open the values.
        const ALG_ID other = row.cipher == CALG_3DES ? CALG_AES_256 : CALG_3DES;
        // A wrong key may fail on the padding, giving nullopt, or may pass that check by chance
        // and give other bytes. value_or accepts either outcome as long as the real text does not
        // appear.
        EXPECT_NE("alice.w", OpenValue(saved.Get(), "USERID", *header, other).value_or(""))
            << row.name;
    }
}

// Both sections get identical fields and the same public key, so any difference between them comes
// from the random header that PrepareSection generates per instruction.
TEST_F(AdminWriterTest, EveryInstructionGetsAFreshHeader) {
    const InstructionFields fields = SampleFields(CALG_AES_256);
    ASSERT_HR(S_OK, WriteSection("First", fields));
    ASSERT_HR(S_OK, WriteSection("Second", fields));
    ASSERT_HR(S_OK, store_->SelectSection(0, "First"));
    const auto first = Header(store_.Get());
    const std::string firstUserId = Read(store_.Get(), "USERID").bytes;
    // Header and Read work on the selected section, so the first section's header and user id must
    // be taken before this switch.
    ASSERT_HR(S_OK, store_->SelectSection(0, "Second"));
    const auto second = Header(store_.Get());
    // Both optionals are dereferenced below, so a header that did not open has to end the test
    // here.
    ASSERT_TRUE(first.has_value() && second.has_value());
    // Prefix, IV, material and salt all differ (each 2 bytes or more).
    for (const auto& [offset, length] : {std::pair{0, 2}, {2, 16}, {18, 256}, {274, 8}}) {
        // Offsets follow the AES-256 layout: prefix at 0, IV at 2, material at 2 + 16 = 18, salt
        // at 18 + 256 = 274, ending at 282. Comparing part by part catches a fixed part that a
        // comparison of whole headers would miss.
        EXPECT_NE(Bytes(first->begin() + offset, first->begin() + offset + length),
                  Bytes(second->begin() + offset, second->begin() + offset + length))
            << "part at " << offset;
    }
    // "Second" is still selected here. The plaintext is the same in both, so the ciphertexts
    // differ because the value key and the IV do.
    EXPECT_NE(firstUserId, Read(store_.Get(), "USERID").bytes);
}

// Each leftover is a value the new instruction does not overwrite: a secret that SampleFields
// leaves absent, a value the writer does not write, and a key chunk beyond the two of a 3DES
// header. Only emptying the section removes them.
TEST_F(AdminWriterTest, AnEarlierSectionOfTheSameNameLeavesNothingBehind) {
    ASSERT_HR(S_OK, store_->SelectSection(0, "Reused"));
    ASSERT_HR(S_OK, Write(store_.Get(), "FOURTHFIELD", "stale"));
    ASSERT_HR(S_OK, Write(store_.Get(), "KEYTYPE", StoredTextBytes("USER")));
    ASSERT_HR(S_OK, Write(store_.Get(), "INSTRUCTIONKEY3", "stale chunk"));
    // Saved first, so that the leftovers are really in the database and the writer's deletion has
    // to reach them there.
    ASSERT_HR(S_OK, store_->Save());

    ASSERT_HR(S_OK, WriteSection("Reused", SampleFields(CALG_3DES)));
    const ComPtr<IManageStorage> saved = Reopen();
    ASSERT_HR(S_OK, saved->SelectSection(0, "Reused"));
    for (const char* name : {"FOURTHFIELD", "KEYTYPE", "INSTRUCTIONKEY3"}) {
        EXPECT_TRUE(Read(saved.Get(), name).dataWasNull) << name;
    }
    // Guards against passing for the wrong reason: the checks above would also hold for a section
    // that was emptied and then not filled.
    EXPECT_FALSE(Read(saved.Get(), "USERID").dataWasNull);
}

// Every row breaks a single input, so the expected code does not depend on the order of the
// checks. The 4-byte blob is shorter than the 8-byte BLOBHEADER and is refused before import; the
// blob cut by one byte still has an intact header and is refused by CryptImportKey.
TEST_F(AdminWriterTest, FailuresSaveNothing) {
    Bytes truncated(publicBlob_.begin(), publicBlob_.end() - 1);
    Bytes wrongVersion = publicBlob_;
    // Byte 1 of a BLOBHEADER is the version. The type in byte 0 stays PUBLICKEYBLOB, so the
    // writer's own type check passes and the provider makes the decision.
    wrongVersion[1] = 3;
    InstructionFields badCipher = SampleFields(CALG_3DES);
    // A hash algorithm, for which LayoutOf has no header layout, so preparation ends before the
    // blob is looked at.
    badCipher.cipher = CALG_SHA1;
    InstructionFields badTime = SampleFields(CALG_3DES);
    // 30 February: each number is within its own range, but SystemTimeToFileTime refuses the
    // combination.
    badTime.executionTime = Time(2011, 2, 30, 0, 0, 0, 0);
    InstructionFields zeroInText = SampleFields(CALG_3DES);
    // Length 10 counts "mail", the zero and "other" (4 + 1 + 5), so that the zero really lies
    // inside the string.
    zeroInText.configKey = std::string("mail\0other", 10);
    const InstructionFields good = SampleFields(CALG_3DES);
    const struct {
        const char* name;
        Bytes blob;
        InstructionFields fields;
        HRESULT expected;
    } rows[] = {
        {"truncated blob", truncated, good, NTE_BAD_DATA},
        {"too short for a blob header", Bytes(publicBlob_.begin(), publicBlob_.begin() + 4), good,
         NTE_BAD_DATA},
        {"private blob", privateBlob_, good, NTE_BAD_TYPE},
#ifdef _WIN32
        // Wine's provider reports a blob of another version as bad data.
        {"blob version 3", wrongVersion, good, NTE_BAD_DATA},
#else
        {"blob version 3", wrongVersion, good, NTE_BAD_VER},
#endif
        {"unsupported cipher", publicBlob_, badCipher, NTE_BAD_ALGID},
        {"execution time that is no date", publicBlob_, badTime, E_INVALIDARG},
        {"text with a zero byte inside", publicBlob_, zeroInText, E_INVALIDARG},
    };
    // An existing section and Counter that a failed write must leave alone.
    ASSERT_HR(S_OK, store_->SelectSection(0, "Target"));
    ASSERT_HR(S_OK, Write(store_.Get(), "Kept", "kept"));
    ASSERT_HR(S_OK, store_->SelectSection(0, "ProvManager"));
    // With Counter at 2, a queued instruction would become ProvItem2, which is the section
    // examined after each row.
    ASSERT_HR(S_OK, Write(store_.Get(), "Counter", StoredCounterBytes(2)));
    ASSERT_HR(S_OK, store_->Save());

    for (const auto& row : rows) {
        const DWORD length = static_cast<DWORD>(row.blob.size());
        EXPECT_HR(row.expected, WriteInstructionSection(store_.Get(), "Target", row.blob.data(),
                                                        length, row.fields))
            << row.name;
        // Marker values that no successful call would leave here. QueueInstruction fills its
        // outputs after success, so a failure must leave both as they are.
        DWORD item = 0xDEAD;
        std::string section = "untouched";
        EXPECT_HR(row.expected, QueueInstruction(store_.Get(), row.blob.data(), length, row.fields,
                                                 &item, &section))
            << row.name;
        EXPECT_EQ(0xDEADu, item) << row.name;
        EXPECT_EQ("untouched", section) << row.name;
        // Whatever the store holds unsaved goes with a later Save.
        ASSERT_HR(S_OK, store_->Save()) << row.name;

        const ComPtr<IManageStorage> saved = Reopen();
        ASSERT_HR(S_OK, saved->SelectSection(0, "Target"));
        // The list must match exactly: "Kept" missing would mean that the section was emptied
        // before the failure, and a further name that part of the instruction was written.
        EXPECT_EQ(std::vector<std::string>{"Kept"}, ListNames(saved.Get())) << row.name;
        ASSERT_HR(S_OK, saved->SelectSection(0, "ProvItem2"));
        EXPECT_TRUE(ListNames(saved.Get()).empty()) << row.name;
        ASSERT_HR(S_OK, saved->SelectSection(0, "ProvManager"));
        EXPECT_EQ(std::vector<std::string>{"Counter"}, ListNames(saved.Get())) << row.name;
        EXPECT_EQ(StoredCounterBytes(2), Read(saved.Get(), "Counter").bytes) << row.name;
    }
    // The pointer checks come before any other work, so a null blob gives E_POINTER rather than
    // the NTE_BAD_DATA that its zero length would give.
    EXPECT_HR(E_POINTER, WriteInstructionSection(store_.Get(), "Target", nullptr, 0, good));
    EXPECT_HR(E_POINTER, WriteInstructionSection(nullptr, "Target", publicBlob_.data(),
                                                 static_cast<DWORD>(publicBlob_.size()), good));
}

// The Counter rule of "ProvManager": the item goes under the number Counter,
// then Counter + 1 is stored.
TEST_F(AdminWriterTest, QueueingFollowsTheCounter) {
    const struct {
        const char* name;
        std::optional<std::string> counter;  // nullopt: no Counter value
        DWORD item;                          // expected item number
    } rows[] = {
        {"no Counter", std::nullopt, 0},
        {"Counter 0", StoredCounterBytes(0), 0},
        {"Counter 3", StoredCounterBytes(3), 3},
        {"Counter with bytes beyond the first four", StoredCounterBytes(5) + "xx", 5},
    };
    for (const auto& row : rows) {
        // A home of its own for each row, so that the Counter and the items of one row cannot be
        // seen by the next.
        CTemporaryHome home;
        ComPtr<IManageStorage> store;
        ASSERT_HR(S_OK, server_.Create(&store)) << row.name;
        // The row without a Counter leaves the store empty, which makes the writer count from 0.
        if (row.counter) {
            ASSERT_HR(S_OK, store->SelectSection(0, "ProvManager"));
            ASSERT_HR(S_OK, Write(store.Get(), "Counter", *row.counter));
            ASSERT_HR(S_OK, store->Save());
        }
        DWORD item = 0xDEAD;
        std::string section;
        ASSERT_HR(S_OK, QueueInstruction(store.Get(), publicBlob_.data(),
                                         static_cast<DWORD>(publicBlob_.size()),
                                         SampleFields(CALG_3DES), &item, &section))
            << row.name;
        const std::string expected = "ProvItem" + std::to_string(row.item);
        EXPECT_EQ(row.item, item) << row.name;
        EXPECT_EQ(expected, section) << row.name;

        ComPtr<IManageStorage> saved;
        ASSERT_HR(S_OK, server_.Create(&saved));
        ASSERT_HR(S_OK, saved->SelectSection(0, "ProvManager"));
        // The comparison covers all stored bytes. In the row with "xx" after the Counter, 5 is
        // read from the first four bytes and the new value is a plain 6, without the extra bytes.
        EXPECT_EQ(StoredCounterBytes(static_cast<LONG>(row.item + 1)),
                  Read(saved.Get(), "Counter").bytes)
            << row.name;
        // The item in "ProvManager" holds the name of the instruction's section, and here that is
        // the item's own name: value ProvItem3 holds "ProvItem3".
        EXPECT_EQ(StoredTextBytes(expected), Read(saved.Get(), expected.c_str()).bytes) << row.name;
        ASSERT_HR(S_OK, saved->SelectSection(0, expected.c_str()));
        EXPECT_EQ(StoredTextBytes("0"), Read(saved.Get(), "OperationType").bytes) << row.name;
        const auto header = Header(saved.Get());
        ASSERT_TRUE(header.has_value()) << row.name;
        EXPECT_EQ("alice.w", OpenValue(saved.Get(), "USERID", *header, CALG_3DES)) << row.name;
    }
}

// Three ways to be refused: -1 fails the sign check; at 0x7FFFFFFF the room left is 0, less than
// the one instruction to add; a single byte cannot be decoded as a Counter. All are found before
// anything is encrypted.
TEST_F(AdminWriterTest, QueueingRefusesACounterThatNoPassCounts) {
    const struct {
        const char* name;
        std::string counter;
    } rows[] = {
        {"negative", StoredCounterBytes(-1)},
        {"largest count", StoredCounterBytes(0x7FFFFFFF)},
        {"shorter than four bytes", "\x03"},
    };
    for (const auto& row : rows) {
        ASSERT_HR(S_OK, store_->SelectSection(0, "ProvManager"));
        ASSERT_HR(S_OK, Write(store_.Get(), "Counter", row.counter));
        ASSERT_HR(S_OK, store_->Save());
        EXPECT_HR(kQueueCounterUnusable,
                  QueueInstruction(store_.Get(), publicBlob_.data(),
                                   static_cast<DWORD>(publicBlob_.size()), SampleFields(CALG_3DES),
                                   nullptr, nullptr))
            << row.name;
        const ComPtr<IManageStorage> saved = Reopen();
        ASSERT_HR(S_OK, saved->SelectSection(0, "ProvManager"));
        // Neither an item nor a repaired Counter may appear; the stored bytes must stay as the row
        // set them.
        EXPECT_EQ(std::vector<std::string>{"Counter"}, ListNames(saved.Get())) << row.name;
        EXPECT_EQ(row.counter, Read(saved.Get(), "Counter").bytes) << row.name;
    }
}

// A batch takes the numbers Counter, Counter + 1, ... in its order and goes
// in one Save; one instruction that cannot be prepared keeps all of them out.
TEST_F(AdminWriterTest, ABatchIsQueuedWholeOrNotAtAll) {
    ASSERT_HR(S_OK, store_->SelectSection(0, "ProvManager"));
    ASSERT_HR(S_OK, Write(store_.Get(), "Counter", StoredCounterBytes(2)));
    ASSERT_HR(S_OK, store_->Save());
    // Three copies, of which two are then changed: the second user id shows whether order is kept,
    // and the third cipher shows that one imported key and provider serve both ciphers within a
    // batch.
    std::vector<InstructionFields> batch(3, SampleFields(CALG_AES_256));
    batch[1].userId = MakeSecretBytes("bob");
    batch[2].cipher = CALG_3DES;
    const DWORD length = static_cast<DWORD>(publicBlob_.size());

    std::vector<InstructionFields> bad = batch;
    // The bad instruction is the last one, so the first two have already been prepared when the
    // batch fails. Their results must be dropped without reaching the store.
    bad[2].executionTime.wMonth = 13;
    std::vector<QueuedInstruction> queued;
    EXPECT_HR(E_INVALIDARG,
              QueueInstructions(store_.Get(), publicBlob_.data(), length, bad, &queued));
    EXPECT_TRUE(queued.empty());
    ASSERT_HR(S_OK, store_->Save());  // nothing unsaved is left to go with it
    {
        // The inner scope releases this store before the batch is written, and the later check
        // opens a new one.
        const ComPtr<IManageStorage> saved = Reopen();
        ASSERT_HR(S_OK, saved->SelectSection(0, "ProvManager"));
        EXPECT_EQ(std::vector<std::string>{"Counter"}, ListNames(saved.Get()));
        EXPECT_EQ(StoredCounterBytes(2), Read(saved.Get(), "Counter").bytes);
        ASSERT_HR(S_OK, saved->SelectSection(0, "ProvItem2"));
        EXPECT_TRUE(ListNames(saved.Get()).empty());
    }

    ASSERT_HR(S_OK, QueueInstructions(store_.Get(), publicBlob_.data(), length, batch, &queued));
    ASSERT_EQ(3u, queued.size());
    const ComPtr<IManageStorage> saved = Reopen();
    for (size_t i = 0; i < queued.size(); ++i) {
        const std::string section = "ProvItem" + std::to_string(2 + i);
        // Counter was 2, so the three instructions get 2, 3 and 4.
        EXPECT_EQ(2 + i, queued[i].itemNumber);
        EXPECT_EQ(section, queued[i].section);
        // Each turn needs two selections: the item is read from "ProvManager", the instruction
        // from its own section, and the previous turn ended in the latter.
        ASSERT_HR(S_OK, saved->SelectSection(0, "ProvManager"));
        EXPECT_EQ(StoredTextBytes(section), Read(saved.Get(), section.c_str()).bytes);
        ASSERT_HR(S_OK, saved->SelectSection(0, section.c_str()));
        const auto header = Header(saved.Get());
        ASSERT_TRUE(header.has_value()) << section;
        EXPECT_EQ(i == 1 ? "bob" : "alice.w",
                  OpenValue(saved.Get(), "USERID", *header, batch[i].cipher))
            << section;
    }
    ASSERT_HR(S_OK, saved->SelectSection(0, "ProvManager"));
    // The Counter went from 2 to 2 + 3 = 5 for the batch, past the last item, ProvItem4, so that a
    // pass counts all three.
    EXPECT_EQ(StoredCounterBytes(5), Read(saved.Get(), "Counter").bytes);
}

// A key item as a pass publishes it, then an instruction queued after it: the
// key is still found, and the instruction opens with the item's private key.
TEST_F(AdminWriterTest, AQueuedInstructionFollowsThePublishedKeyItem) {
    ASSERT_HR(S_OK, store_->SelectSection(0, "ProvManager"));
    ASSERT_HR(S_OK, Write(store_.Get(), "ProvItem0", StoredTextBytes("ProvItem0")));
    ASSERT_HR(S_OK, Write(store_.Get(), "Counter", StoredCounterBytes(1)));
    ASSERT_HR(S_OK, store_->SelectSection(0, "ProvItem0"));
    ASSERT_HR(S_OK, Write(store_.Get(), "KEYTYPE", StoredTextBytes("USER")));
    // The whole blob fits in chunk 0; FindPublishedUserKey ends at the missing PublicKey1.
    ASSERT_HR(S_OK, Write(store_.Get(), "PublicKey0",
                          std::string(publicBlob_.begin(), publicBlob_.end())));
    ASSERT_HR(S_OK, store_->Save());

    Bytes published;
    ASSERT_TRUE(FindPublishedUserKey(store_.Get(), &published));
    EXPECT_EQ(publicBlob_, published);
    DWORD item = 0;
    ASSERT_HR(S_OK,
              QueueInstruction(store_.Get(), published.data(), static_cast<DWORD>(published.size()),
                               SampleFields(CALG_AES_256), &item, nullptr));
    // The key item holds number 0 and Counter was 1, so the instruction takes number 1 and does
    // not overwrite the key.
    EXPECT_EQ(1u, item);

    Bytes again;
    // Counter is now 2, but the search still ends at item 0, the first with KEYTYPE "USER".
    ASSERT_TRUE(FindPublishedUserKey(store_.Get(), &again));
    EXPECT_EQ(publicBlob_, again);
    // FindPublishedUserKey leaves the key item's section selected, so the instruction's section
    // has to be selected again.
    ASSERT_HR(S_OK, store_->SelectSection(0, "ProvItem1"));
    const auto header = Header(store_.Get());
    ASSERT_TRUE(header.has_value());
    EXPECT_EQ(std::string("pa\0ss", 5), OpenValue(store_.Get(), "PASSWORD", *header, CALG_AES_256));
}

// One key item of "ProvManager": its ProvItem number, the section the item
// names, its KEYTYPE (nullopt: none) and its PublicKey<n> chunks by index.
struct KeyItem {
    int number;
    // Separate from the number, so that a row can name a section unlike its item. The search then
    // has to follow the item's text and cannot build the section name from the index.
    const char* section;
    std::optional<std::string> keyType;
    // The index is explicit so that a row can leave gaps: chunks 0 and 2 give "ab" alone, because
    // reading stops at the missing 1.
    std::vector<std::pair<int, std::string>> chunks;
};

// The rows separate skipping from stopping. An item that is missing or has another KEYTYPE is
// passed over: with Counter 2 and only ProvItem1 present, the key is still found. A USER item ends
// the search even when its PublicKey0 is missing, so the second item's key is not used in its
// place.
TEST(FindPublishedUserKey, ReadsTheFirstUserItemAsAPassDoes) {
    const struct {
        const char* name;
        // Signed, so that a row can store -1, which the search treats as no items.
        std::optional<LONG> counter;
        std::vector<KeyItem> items;
        std::optional<std::string> expected;  // nullopt: false
    } rows[] = {
        {"no Counter", std::nullopt, {{0, "K", "USER", {{0, "key"}}}}, std::nullopt},
        {"empty store", std::nullopt, {}, std::nullopt},
        {"USER item, chunks joined", 1, {{0, "K", "USER", {{0, "ab"}, {1, "cd"}}}}, "abcd"},
        {"TEMP item only", 1, {{0, "K", "TEMP", {{0, "key"}}}}, std::nullopt},
        {"US, a part of USER, is not USER", 1, {{0, "K", "US", {{0, "key"}}}}, std::nullopt},
        {"U is not USER", 1, {{0, "K", "U", {{0, "key"}}}}, std::nullopt},
        {"an empty KEYTYPE is not USER", 1, {{0, "K", "", {{0, "key"}}}}, std::nullopt},
        {"USERS is not USER", 1, {{0, "K", "USERS", {{0, "key"}}}}, std::nullopt},
        {"no KEYTYPE", 1, {{0, "K", std::nullopt, {{0, "key"}}}}, std::nullopt},
        {"TEMP passed over for a later USER",
         2,
         {{0, "T", "TEMP", {{0, "temp"}}}, {1, "U", "USER", {{0, "user"}}}},
         "user"},
        {"first USER item wins",
         2,
         {{0, "A", "USER", {{0, "first"}}}, {1, "B", "USER", {{0, "second"}}}},
         "first"},
        {"USER item without PublicKey0 stops the search",
         2,
         {{0, "A", "USER", {{1, "orphan"}}}, {1, "B", "USER", {{0, "second"}}}},
         std::nullopt},
        {"gap in the chunks", 1, {{0, "K", "USER", {{0, "ab"}, {2, "ef"}}}}, "ab"},
        {"missing item number passed over", 2, {{1, "K", "USER", {{0, "key"}}}}, "key"},
        {"key item after three instructions, Counter advanced",
         4,
         {{3, "K", "USER", {{0, "key"}}}},
         "key"},
        {"item at the number Counter is a publication not completed",
         1,
         {{1, "K", "USER", {{0, "key"}}}},
         std::nullopt},
        {"item beyond Counter is not read", 0, {{1, "K", "USER", {{0, "key"}}}}, std::nullopt},
        {"negative Counter", -1, {{0, "K", "USER", {{0, "key"}}}}, std::nullopt},
    };
    CStoreServer server;
    ASSERT_TRUE(server.IsLoaded());
    for (const auto& row : rows) {
        CTemporaryHome home;
        ComPtr<IManageStorage> store;
        ASSERT_HR(S_OK, server.Create(&store)) << row.name;
        for (const KeyItem& item : row.items) {
            // Selected anew for each item, since the previous turn left that item's own section
            // selected.
            ASSERT_HR(S_OK, store->SelectSection(0, "ProvManager"));
            ASSERT_HR(S_OK, Write(store.Get(), ("ProvItem" + std::to_string(item.number)).c_str(),
                                  StoredTextBytes(item.section)));
            ASSERT_HR(S_OK, store->SelectSection(0, item.section));
            if (item.keyType) {
                ASSERT_HR(S_OK, Write(store.Get(), "KEYTYPE", StoredTextBytes(*item.keyType)));
            }
            for (const auto& [index, bytes] : item.chunks) {
                ASSERT_HR(S_OK,
                          Write(store.Get(), ("PublicKey" + std::to_string(index)).c_str(), bytes));
            }
        }
        // Written apart from the items, so a row can place an item at or beyond the Counter, where
        // the search must not look.
        if (row.counter) {
            ASSERT_HR(S_OK, store->SelectSection(0, "ProvManager"));
            ASSERT_HR(S_OK, Write(store.Get(), "Counter", StoredCounterBytes(*row.counter)));
        }
        ASSERT_HR(S_OK, store->Save());

        // Starts with a byte in it, to show that the output is cleared even when the function
        // returns false.
        Bytes found{'x'};
        const bool ok = FindPublishedUserKey(store.Get(), &found);
        EXPECT_EQ(row.expected.has_value(), ok) << row.name;
        // For rows that expect false, value_or gives "", so the output must be empty and may not
        // keep the 'x' or part of a key.
        EXPECT_EQ(row.expected.value_or(""), std::string(found.begin(), found.end())) << row.name;
    }
}

}  // namespace
