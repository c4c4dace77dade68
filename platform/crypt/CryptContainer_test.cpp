/*
 * Exercises key containers through the Crypt API against a real folder tree: what opening,
 * creating and deleting return, which files appear on disk and with which modes, and what survives
 * when a handle is released. Tests go through Acquire or MustAcquire, then inspect the tree with
 * FilesUnder and ModeOf or read the container file's raw bytes. On disk a container keeps the
 * public half of its key pair, while the private half lives with the provider handle that
 * generated it, so the order of release and reopen decides what a test can expect. The random
 * generator is tested at the end with a nameless context.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "platform/Crypt.h"
#include "platform/testing/CryptTesting.h"
#include "platform/testing/HostileFiles.h"
#include "platform/testing/TemporaryHome.h"

namespace {

namespace fs = std::filesystem;

constexpr char kExisting[] = "root SSOPROVISIONINGKEYS";

// Hands the API's result straight back, so a caller can test a failure and then read GetLastError.
// The argument order differs from the API's: flags come before the type, because most calls here
// vary the flags and keep PROV_RSA_AES.
BOOL Acquire(HCRYPTPROV* provider, const char* name, DWORD flags, DWORD type = PROV_RSA_AES,
             const char* providerName = nullptr) {
    return CryptAcquireContextA(provider, name, providerName, type, flags);
}

// Uses EXPECT because a gtest ASSERT can't be used in a function that returns a value. After a
// failure the test goes on with whatever handle the call left, 0 unless the call wrote one.
HCRYPTPROV MustAcquire(const char* name, DWORD flags, DWORD type = PROV_RSA_AES) {
    HCRYPTPROV provider = 0;
    EXPECT_TRUE(Acquire(&provider, name, flags, type)) << std::hex << GetLastError();
    return provider;
}

// The 148 bytes fit the public blob of a 1024-bit key: 20 bytes of header and 128 of modulus.
// Cutting the vector to the reported length lets callers compare two blobs with ==.
std::vector<BYTE> ExportPublic(HCRYPTKEY key) {
    std::vector<BYTE> blob(148);
    DWORD length = static_cast<DWORD>(blob.size());
    EXPECT_TRUE(CryptExportKey(key, 0, PUBLICKEYBLOB, 0, blob.data(), &length));
    blob.resize(length);
    return blob;
}

// Directories are skipped but searched, so a file that landed in an unexpected subfolder is still
// counted. A root that doesn't exist makes the iterator throw, which fails the test.
std::vector<fs::path> FilesUnder(const std::string& root) {
    std::vector<fs::path> files;
    for (const auto& entry : fs::recursive_directory_iterator(root)) {
        if (entry.is_regular_file()) files.push_back(entry.path());
    }
    return files;
}

// The mask drops the file type bits and leaves the permission bits. If stat fails, the zeroed
// struct gives mode 0, which matches none of the modes expected here.
mode_t ModeOf(const std::string& path) {
    struct stat info {};
    EXPECT_EQ(::stat(path.c_str(), &info), 0) << path;
    return info.st_mode & 0777;
}

// gtest builds a new fixture object for each test, so containers made by one test don't show up in
// the file counts of another.
class CryptContainerTest : public ::testing::Test {
  protected:
    detail::TemporaryHome home_;
};

struct AcquireRow {
    // Label printed when the row fails; the name passed to the API is `container`, where null
    // means no name at all.
    const char* name;
    const char* container;
    const char* providerName;
    DWORD type;
    DWORD flags;
    HRESULT error;  // S_OK: must succeed
};

// Each row runs in a fresh home where kExisting was created among the user's
// keys under PROV_RSA_AES.
TEST(CryptAcquireContext, FlagsAndErrors) {
    // One character past the limit: AnyNameStaysInsideItsFolderAndNamesAreDistinct shows that a
    // name of exactly MAX_PATH characters is accepted.
    const std::string longName(MAX_PATH + 1, 'x');
    const AcquireRow rows[] = {
        {"open absent", "absent", nullptr, PROV_RSA_AES, 0, NTE_BAD_KEYSET},
        {"create absent", "absent", nullptr, PROV_RSA_AES, CRYPT_NEWKEYSET, S_OK},
        {"create existing", kExisting, nullptr, PROV_RSA_AES, CRYPT_NEWKEYSET, NTE_EXISTS},
        {"open existing", kExisting, nullptr, PROV_RSA_AES, 0, S_OK},
        {"open existing under the full provider", kExisting, MS_ENHANCED_PROV_A, PROV_RSA_FULL, 0,
         S_OK},
        {"open existing under the AES provider's name", kExisting, MS_ENH_RSA_AES_PROV_A,
         PROV_RSA_AES, 0, S_OK},
        {"machine store is separate", kExisting, nullptr, PROV_RSA_AES, CRYPT_MACHINE_KEYSET,
         NTE_BAD_KEYSET},
        {"create in machine store", kExisting, nullptr, PROV_RSA_AES,
         CRYPT_MACHINE_KEYSET | CRYPT_NEWKEYSET, S_OK},
        {"new and delete together", kExisting, nullptr, PROV_RSA_AES,
         CRYPT_NEWKEYSET | CRYPT_DELETEKEYSET, NTE_BAD_FLAGS},
        {"verify context with a name", kExisting, nullptr, PROV_RSA_AES, CRYPT_VERIFYCONTEXT,
         NTE_BAD_FLAGS},
        {"verify context without a name", nullptr, nullptr, PROV_RSA_FULL, CRYPT_VERIFYCONTEXT,
         S_OK},
        {"undefined flag", kExisting, nullptr, PROV_RSA_AES, 0x1000, NTE_BAD_FLAGS},
        {"unknown provider type", kExisting, nullptr, 999, 0, NTE_PROV_TYPE_NOT_DEF},
        {"AES provider name with the full type", kExisting, MS_ENH_RSA_AES_PROV_A, PROV_RSA_FULL, 0,
         NTE_PROV_TYPE_NO_MATCH},
        {"unknown provider name", kExisting, "No Such Provider", PROV_RSA_FULL, 0,
         NTE_KEYSET_NOT_DEF},
        {"name too long", longName.c_str(), nullptr, PROV_RSA_AES, CRYPT_NEWKEYSET,
         NTE_BAD_KEYSET_PARAM},
    };
    for (const AcquireRow& row : rows) {
        detail::TemporaryHome home;
        // The setup handle is released before the row runs, so "open existing" has to find the
        // container in storage and not through a handle that is still open.
        HCRYPTPROV setup = 0;
        ASSERT_TRUE(Acquire(&setup, kExisting, CRYPT_NEWKEYSET)) << row.name;
        ASSERT_TRUE(CryptReleaseContext(setup, 0));

        // A marker value that a failing call must leave in place, checked below. Clearing the last
        // error next to it keeps a code left by the setup calls from passing as this row's result.
        HCRYPTPROV provider = 0xDEAD;
        SetLastError(0);
        const BOOL ok = Acquire(&provider, row.container, row.flags, row.type, row.providerName);
        if (row.error == S_OK) {
            EXPECT_TRUE(ok) << row.name << " error " << std::hex << GetLastError();
            EXPECT_TRUE(CryptReleaseContext(provider, 0)) << row.name;
        } else {
            EXPECT_FALSE(ok) << row.name;
            EXPECT_EQ(GetLastError(), static_cast<DWORD>(row.error)) << row.name;
            EXPECT_EQ(provider, 0xDEAD) << row.name;
        }
    }
}

TEST_F(CryptContainerTest, MachineContainerReopensAfterCreation) {
    // The handle is released at once, so the next Acquire must find the stored container again.
    // MustAcquire has already reported a failed creation.
    CryptReleaseContext(MustAcquire(kExisting, CRYPT_MACHINE_KEYSET | CRYPT_NEWKEYSET), 0);
    HCRYPTPROV provider = 0;
    EXPECT_TRUE(Acquire(&provider, kExisting, CRYPT_MACHINE_KEYSET));
    CryptReleaseContext(provider, 0);
    // The reverse of the table row "machine store is separate": a container in the machine store
    // is not found among the user's keys under the same name.
    EXPECT_FALSE(Acquire(&provider, kExisting, 0));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(NTE_BAD_KEYSET));
}

TEST_F(CryptContainerTest, FilesAreOwnerOnlyAndNoTemporaryFileIsLeft) {
    const HCRYPTPROV provider = MustAcquire(kExisting, CRYPT_NEWKEYSET);
    HCRYPTKEY key = 0;
    // Generating a pair writes the container file a second time, after its creation, so the count
    // below also covers the rewriting of a file that already exists.
    ASSERT_TRUE(CryptGenKey(provider, AT_KEYEXCHANGE, CRYPT_EXPORTABLE, &key));
    CryptDestroyKey(key);
    CryptReleaseContext(provider, 0);

    const std::vector<fs::path> files = FilesUnder(home_.Path());
    // Exactly one file may remain; a temporary file left by either write would make it two.
    ASSERT_EQ(files.size(), 1u);
    EXPECT_EQ(files[0].parent_path(), fs::path(detail::UserKeyFolder()));
    EXPECT_EQ(ModeOf(files[0].string()), 0600u);
    EXPECT_EQ(ModeOf(detail::UserKeyFolder()), 0700u);
    // The parent folder is checked as well as the user folder, since both are created on the way
    // to the first container.
    EXPECT_EQ(ModeOf(home_.Path() + "/keys"), 0700u);
}

TEST_F(CryptContainerTest, AnyNameStaysInsideItsFolderAndNamesAreDistinct) {
    // Names that would do harm or clash if used directly as file names: path separators, an
    // absolute path, the parent folder, a leading space, and a pair that differs only in case. The
    // last one has 260 characters, more than the 255 bytes that common file systems allow in a
    // file name.
    const std::string names[] = {
        "../../escape",         "a/b", "/etc/passwd", "..",
        " SSOPROVISIONINGKEYS", "A",   "a",           std::string(MAX_PATH, 'n')};
    for (const std::string& name : names) {
        CryptReleaseContext(MustAcquire(name.c_str(), CRYPT_NEWKEYSET), 0);
    }
    // A second pass, after all the names exist, shows that a later creation did not disturb an
    // earlier container. Two names sharing one file would already have failed in the first loop,
    // as creating an existing container does.
    for (const std::string& name : names) {
        HCRYPTPROV provider = 0;
        EXPECT_TRUE(Acquire(&provider, name.c_str(), 0)) << name;
        CryptReleaseContext(provider, 0);
    }
    const std::vector<fs::path> files = FilesUnder(home_.Path());
    // Eight names must give eight files. Because FilesUnder searches the whole home, the parent
    // check below also catches a file placed elsewhere inside it.
    EXPECT_EQ(files.size(), std::size(names));
    for (const fs::path& file : files) {
        EXPECT_EQ(file.parent_path(), fs::path(detail::UserKeyFolder())) << file;
    }
}

TEST_F(CryptContainerTest, UnusableUserFolderLeavesTheMachineStore) {
    fs::create_directories(home_.Path() + "/keys");
    // A regular file now stands where the user's key folder belongs, so the folder can neither be
    // listed nor created.
    std::ofstream(detail::UserKeyFolder()) << "not a folder";

    HCRYPTPROV provider = 0;
    // Opening reports the same error as for an absent container, while creating reports NTE_FAIL,
    // because there is nowhere to put the file. The machine store does not depend on the user
    // folder and still works.
    EXPECT_FALSE(Acquire(&provider, kExisting, 0));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(NTE_BAD_KEYSET));
    EXPECT_FALSE(Acquire(&provider, kExisting, CRYPT_NEWKEYSET));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(NTE_FAIL));
    EXPECT_TRUE(Acquire(&provider, kExisting, CRYPT_MACHINE_KEYSET | CRYPT_NEWKEYSET));
    CryptReleaseContext(provider, 0);
}

TEST_F(CryptContainerTest, DeleteRemovesTheContainer) {
    CryptReleaseContext(MustAcquire(kExisting, CRYPT_NEWKEYSET), 0);
    HCRYPTPROV provider = 0xDEAD;
    ASSERT_TRUE(Acquire(&provider, kExisting, CRYPT_DELETEKEYSET));
    // A successful delete sets the output to 0 in place of the marker: it gives no handle, so
    // there is nothing to release afterwards.
    EXPECT_EQ(provider, 0u);
    EXPECT_FALSE(Acquire(&provider, kExisting, 0));
    // Deleting twice is an error, the same one as opening a container that doesn't exist.
    EXPECT_FALSE(Acquire(&provider, kExisting, CRYPT_DELETEKEYSET));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(NTE_BAD_KEYSET));
}

TEST_F(CryptContainerTest, ADamagedContainerCanStillBeDeletedAndMadeAnew) {
    CryptReleaseContext(MustAcquire(kExisting, CRYPT_NEWKEYSET), 0);
    // Overwrites the container file with text that does not parse as a container. The file still
    // exists, so the name stays taken until it is deleted.
    for (const auto& entry : std::filesystem::directory_iterator(detail::UserKeyFolder())) {
        std::ofstream(entry.path(), std::ios::trunc) << "damaged";
    }
    HCRYPTPROV provider = 0;
    EXPECT_FALSE(Acquire(&provider, kExisting, 0));
    // Deleting must not depend on reading the contents, otherwise a damaged container would block
    // its name for good. The creation that follows proves that the name is free again.
    EXPECT_TRUE(Acquire(&provider, kExisting, CRYPT_DELETEKEYSET));
    CryptReleaseContext(MustAcquire(kExisting, CRYPT_NEWKEYSET), 0);
}

// Whatever sits at a container's name instead of its file, opening the
// container fails at once with NTE_BAD_KEYSET and reads nothing of it (a FIFO
// once stalled the open). A link is refused, even to a real container file.
TEST_F(CryptContainerTest, NamesThatLeadToNoContainerFileAreRefusedAtOnce) {
    CryptReleaseContext(MustAcquire(kExisting, CRYPT_NEWKEYSET), 0);
    // Finding the path by listing the home keeps the test independent of how container names are
    // turned into file names.
    const std::vector<fs::path> files = FilesUnder(home_.Path());
    ASSERT_EQ(files.size(), 1u);
    const std::string path = files[0].string();
    std::string container;
    {
        // The inner scope closes the stream before the file is removed. The bytes are kept so that
        // a planted entry can hold or lead to a genuine container.
        std::ifstream file(path, std::ios::binary);
        container.assign(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
    }
    ASSERT_FALSE(container.empty());
    fs::remove(path);
    constexpr size_t kLargestContainerFile = 64 * 1024;
    for (const detail::HostileFileRow& row : detail::kHostileFiles) {
        // Planting and removing inside the loop leaves the path free for the next row, so a
        // refusal belongs to one kind of entry alone.
        detail::PlantHostileFile(row.kind, path, kLargestContainerFile, container);
        HCRYPTPROV provider = 0xDEAD;
        SetLastError(0);
        EXPECT_FALSE(Acquire(&provider, kExisting, 0)) << row.name;
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(NTE_BAD_KEYSET)) << row.name;
        EXPECT_EQ(provider, 0xDEADu) << row.name;
        detail::RemoveHostileFile(path);
    }
    // The same bytes as a file of its own open the container.
    std::ofstream(path, std::ios::binary) << container;
    // This is the control for the loop: with the same bytes in a plain file the open succeeds, so
    // the refusals came from what sat at the path and not from its contents.
    CryptReleaseContext(MustAcquire(kExisting, 0), 0);
}

// A link planted at a container's name never takes a write: storing a pair
// replaces the link with the container's own file, and creating a container
// where a link sits fails as for an existing one and makes nothing where the
// link leads.
TEST_F(CryptContainerTest, WritesReplacePlantedLinksAndNeverFollowThem) {
    const std::string victim = home_.Path() + "/victim";
    std::ofstream(victim) << "victim";
    // The provider handle stays open while its file is swapped for a link, so the next write goes
    // through a handle that was acquired when the path was still in order.
    const HCRYPTPROV provider = MustAcquire(kExisting, CRYPT_NEWKEYSET);
    const std::vector<fs::path> files = FilesUnder(detail::UserKeyFolder());
    ASSERT_EQ(files.size(), 1u);
    const std::string path = files[0].string();
    fs::remove(path);
    ASSERT_EQ(::symlink(victim.c_str(), path.c_str()), 0);
    HCRYPTKEY key = 0;
    // Storing the pair is the write under test. If it followed the link, the key data would end up
    // in the victim file.
    ASSERT_TRUE(CryptGenKey(provider, AT_KEYEXCHANGE, 0, &key)) << std::hex << GetLastError();
    CryptDestroyKey(key);
    CryptReleaseContext(provider, 0);
    std::string victimText;
    std::getline(std::ifstream(victim), victimText);
    EXPECT_EQ(victimText, "victim");
    // symlink_status looks at the entry itself. fs::status would follow a surviving link to the
    // victim, which is a regular file too, and the check would pass wrongly.
    EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(path)));
    CryptReleaseContext(MustAcquire(kExisting, 0), 0);

    fs::remove(path);
    // Without its target the link dangles. A creation that followed it would make the victim file
    // anew, which the last check would notice.
    fs::remove(victim);
    ASSERT_EQ(::symlink(victim.c_str(), path.c_str()), 0);
    HCRYPTPROV created = 0;
    EXPECT_FALSE(Acquire(&created, kExisting, CRYPT_NEWKEYSET));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(NTE_EXISTS));
    EXPECT_FALSE(fs::exists(fs::symlink_status(victim)));
}

TEST_F(CryptContainerTest, ReleaseChecksItsHandle) {
    const HCRYPTPROV provider = MustAcquire(nullptr, CRYPT_VERIFYCONTEXT);
    // A nonzero flag makes the call fail but still gives up the handle, so the next release with
    // correct flags gets NTE_BAD_UID. A caller must not retry after NTE_BAD_FLAGS.
    EXPECT_FALSE(CryptReleaseContext(provider, 1));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(NTE_BAD_FLAGS));
    // Released anyway.
    EXPECT_FALSE(CryptReleaseContext(provider, 0));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(NTE_BAD_UID));
    EXPECT_FALSE(CryptReleaseContext(12345, 0));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(NTE_BAD_UID));
}

TEST_F(CryptContainerTest, GeneratedPairPersistsAndIsReplaced) {
    HCRYPTPROV provider = MustAcquire(kExisting, CRYPT_NEWKEYSET);
    HCRYPTKEY key = 0;
    // Creating a container makes no key pair; until CryptGenKey runs, asking for one gives
    // NTE_NO_KEY.
    EXPECT_FALSE(CryptGetUserKey(provider, AT_KEYEXCHANGE, &key));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(NTE_NO_KEY));

    ASSERT_TRUE(CryptGenKey(provider, AT_KEYEXCHANGE, CRYPT_EXPORTABLE, &key));
    const std::vector<BYTE> first = ExportPublic(key);
    CryptDestroyKey(key);
    // Generating again replaces the stored pair without an error. Both public blobs are kept so
    // that the reopened container can be matched to the second.
    ASSERT_TRUE(CryptGenKey(provider, AT_KEYEXCHANGE, CRYPT_EXPORTABLE, &key));
    const std::vector<BYTE> second = ExportPublic(key);
    CryptDestroyKey(key);
    CryptReleaseContext(provider, 0);
    EXPECT_NE(first, second);

    // The other provider type sees the same container and its latest pair's
    // public half; the private half was never stored.
    provider = MustAcquire(kExisting, 0, PROV_RSA_FULL);
    ASSERT_TRUE(CryptGetUserKey(provider, AT_KEYEXCHANGE, &key));
    EXPECT_EQ(ExportPublic(key), second);
    DWORD length = 0;
    // NTE_BAD_KEY says that there is no private half to export, even though the pair was made
    // exportable. A private half that is present but locked gives NTE_BAD_KEY_STATE, as
    // StoredPairKeepsItsExportability shows.
    EXPECT_FALSE(CryptExportKey(key, 0, PRIVATEKEYBLOB, 0, nullptr, &length));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(NTE_BAD_KEY));
    BYTE block[128] = {'x'};
    length = 1;
    // Encryption needs just the public half, so it works on the reopened pair. It turns the single
    // byte into a full 128-byte block, and the updated length then goes to CryptDecrypt, which
    // fails for want of the private half.
    ASSERT_TRUE(CryptEncrypt(key, 0, TRUE, 0, block, &length, sizeof block));
    EXPECT_FALSE(CryptDecrypt(key, 0, TRUE, 0, block, &length));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(NTE_BAD_KEY));
    CryptDestroyKey(key);
    CryptReleaseContext(provider, 0);
}

// The provider handle that generated a pair gives it back whole, and keys
// made from it outlive the handle; the container file holds none of the
// private numbers.
TEST_F(CryptContainerTest, NoPrivateKeyMaterialReachesTheContainerFile) {
    HCRYPTPROV provider = MustAcquire(kExisting, CRYPT_NEWKEYSET);
    HCRYPTKEY generated = 0;
    ASSERT_TRUE(CryptGenKey(provider, AT_KEYEXCHANGE, CRYPT_EXPORTABLE, &generated));
    // 596 is the full size of a 1024-bit private blob: the last part in the table below starts at
    // 468 and is 128 bytes long.
    std::vector<BYTE> privateBlob(596);
    DWORD length = static_cast<DWORD>(privateBlob.size());
    ASSERT_TRUE(CryptExportKey(generated, 0, PRIVATEKEYBLOB, 0, privateBlob.data(), &length));
    ASSERT_EQ(length, 596u);
    // A second handle to the same pair, taken while the generating provider is still open. Its
    // export must equal the first one byte for byte, private numbers included.
    HCRYPTKEY again = 0;
    ASSERT_TRUE(CryptGetUserKey(provider, AT_KEYEXCHANGE, &again));
    std::vector<BYTE> againBlob(596);
    ASSERT_TRUE(CryptExportKey(again, 0, PRIVATEKEYBLOB, 0, againBlob.data(), &length));
    EXPECT_EQ(againBlob, privateBlob);
    CryptReleaseContext(provider, 0);
    ASSERT_TRUE(CryptExportKey(again, 0, PRIVATEKEYBLOB, 0, againBlob.data(), &length))
        << "a key handle keeps its pair after the provider is released";
    CryptDestroyKey(again);

    const std::vector<fs::path> files = FilesUnder(detail::UserKeyFolder());
    ASSERT_EQ(files.size(), 1u);
    std::ifstream in(files[0], std::ios::binary);
    const std::string file((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // PRIVATEKEYBLOB of 1024 bits: 20 bytes of header, the modulus (128),
    // prime1, prime2, exponent1, exponent2, coefficient (64 each) and the
    // private exponent (128).
    struct Part {
        const char* name;
        size_t offset;
        size_t length;
        // Whether these bytes must be found in the container file.
        bool stored;
    };
    // The offsets follow from the lengths: 20 + 128 = 148, then steps of 64 up to 468. The modulus
    // row is the control: finding it shows that the file keeps numbers in the blob's byte order,
    // so a plain search would also find a private number stored that way.
    const Part parts[] = {
        {"modulus", 20, 128, true},
        {"prime1", 148, 64, false},
        {"prime2", 212, 64, false},
        {"exponent1", 276, 64, false},
        {"exponent2", 340, 64, false},
        {"coefficient", 404, 64, false},
        {"private exponent", 468, 128, false},
    };
    for (const Part& part : parts) {
        // The length is passed explicitly because the numbers may contain zero bytes, which would
        // end a C string early.
        const std::string bytes(reinterpret_cast<const char*>(privateBlob.data()) + part.offset,
                                part.length);
        EXPECT_EQ(file.find(bytes) != std::string::npos, part.stored) << part.name;
    }
    CryptDestroyKey(generated);
}

TEST_F(CryptContainerTest, StoredPairKeepsItsExportability) {
    HCRYPTPROV provider = MustAcquire(kExisting, CRYPT_NEWKEYSET);
    HCRYPTKEY key = 0;
    // Without CRYPT_EXPORTABLE the pair's private half stays locked, also for the second handle
    // that CryptGetUserKey returns. The private half is present here, since the generating
    // provider is still open.
    ASSERT_TRUE(CryptGenKey(provider, AT_KEYEXCHANGE, 0, &key));
    CryptDestroyKey(key);
    ASSERT_TRUE(CryptGetUserKey(provider, AT_KEYEXCHANGE, &key));
    DWORD length = 0;
    EXPECT_FALSE(CryptExportKey(key, 0, PRIVATEKEYBLOB, 0, nullptr, &length));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(NTE_BAD_KEY_STATE));
    CryptDestroyKey(key);
    CryptReleaseContext(provider, 0);
}

// The whole buffer is filled, two calls differ, and the arguments are checked
// before any byte is written.
TEST(CryptGenRandom, FillsTheWholeBufferAndChecksItsArguments) {
    HCRYPTPROV provider = MustAcquire(nullptr, CRYPT_VERIFYCONTEXT);
    // A filled buffer keeps no run of 32 of its original bytes (chance 2^-256
    // per run), at the start or at the end.
    std::vector<BYTE> first(1000, 0xA5), second(1000, 0xA5);
    ASSERT_TRUE(CryptGenRandom(provider, static_cast<DWORD>(first.size()), first.data()));
    ASSERT_TRUE(CryptGenRandom(provider, static_cast<DWORD>(second.size()), second.data()));
    const std::vector<BYTE> untouched(32, 0xA5);
    EXPECT_FALSE(std::equal(untouched.begin(), untouched.end(), first.begin()));
    // Looking at the last 32 bytes catches a fill that stops short of the requested length, which
    // the check at the start would miss.
    EXPECT_FALSE(std::equal(untouched.begin(), untouched.end(), first.end() - 32));
    EXPECT_NE(first, second);

    // Asking for zero bytes is valid even without a buffer; a null buffer is an error once the
    // length is nonzero.
    EXPECT_TRUE(CryptGenRandom(provider, 0, nullptr));
    SetLastError(0);
    EXPECT_FALSE(CryptGenRandom(provider, 16, nullptr));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));

    ASSERT_TRUE(CryptReleaseContext(provider, 0));
    std::vector<BYTE> kept(16, 0xA5);
    SetLastError(0);
    // The handle is stale by now, so the call must be refused and the buffer must keep its 0xA5
    // bytes.
    EXPECT_FALSE(CryptGenRandom(provider, static_cast<DWORD>(kept.size()), kept.data()));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(NTE_BAD_UID));
    EXPECT_EQ(kept, std::vector<BYTE>(16, 0xA5));
}

}  // namespace
