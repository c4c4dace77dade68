// The checks of a file before it is read, on both platforms: what each rule
// accepts and refuses among private, shared and writable files, folders, a
// device and a file over the limit, and reads at an offset of what passed.
// The kinds Wine cannot make (links, FIFOs) are the command's tests on Linux
// (tests/cli/HomeSafety_test.cpp).
#include "agent/FileChecks.h"

#include <gtest/gtest.h>
#ifdef _WIN32
#include <aclapi.h>
#endif

#include <filesystem>
#include <fstream>
#include <string>

#include "platform/Home.h"
#include "platform/testing/TemporaryHome.h"

namespace agent {
namespace {

#ifdef _WIN32
// The null device is there without any setup and is neither a regular file nor a folder, so it can
// stand for devices in the table below.
constexpr char kDevice[] = "NUL";
#else
constexpr char kDevice[] = "/dev/null";
#endif

// Lets everybody read `path`, and write it too with `write`: on Linux by its
// mode, on Windows by an entry for Everyone in its access list.
void Share(const std::string& path, bool write) {
#ifdef _WIN32
    BYTE everyone[SECURITY_MAX_SID_SIZE];
    DWORD size = sizeof(everyone);
    // `size` goes in as the room in the buffer and comes back as the length of the identifier. A
    // failed ASSERT leaves only Share, not the test that called it.
    ASSERT_TRUE(CreateWellKnownSid(WinWorldSid, nullptr, everyone, &size));
    PACL list = nullptr;
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    // `list` points into the memory of `descriptor`: it is not freed by itself, and it must not be
    // used once `descriptor` is freed.
    ASSERT_EQ(DWORD{ERROR_SUCCESS},
              GetNamedSecurityInfoA(path.c_str(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION,
                                    nullptr, nullptr, &list, nullptr, &descriptor));
    EXPLICIT_ACCESS_A entry{};
    entry.grfAccessPermissions = FILE_GENERIC_READ | (write ? FILE_GENERIC_WRITE : 0);
    // GRANT_ACCESS adds to the entries already in `list`, so the user's own access stays.
    entry.grfAccessMode = GRANT_ACCESS;
    entry.grfInheritance = NO_INHERITANCE;
    entry.Trustee.TrusteeForm = TRUSTEE_IS_SID;
    entry.Trustee.TrusteeType = TRUSTEE_IS_WELL_KNOWN_GROUP;
    entry.Trustee.ptstrName = reinterpret_cast<LPSTR>(everyone);
    PACL shared = nullptr;
    // The merged list is a new allocation, so the old descriptor can go at once. Both LocalFree
    // calls come before the checks of their results, so a failure does not leak the memory.
    const DWORD made = SetEntriesInAclA(1, &entry, list, &shared);
    LocalFree(descriptor);
    ASSERT_EQ(DWORD{ERROR_SUCCESS}, made);
    const DWORD set =
        SetNamedSecurityInfoA(const_cast<char*>(path.c_str()), SE_FILE_OBJECT,
                              DACL_SECURITY_INFORMATION, nullptr, nullptr, shared, nullptr);
    LocalFree(shared);
    ASSERT_EQ(DWORD{ERROR_SUCCESS}, set);
#else
    namespace fs = std::filesystem;
    // With perm_options::add the other mode bits stay; the default would replace them and take the
    // owner's own access away.
    fs::permissions(
        path, write ? fs::perms::others_read | fs::perms::others_write : fs::perms::others_read,
        fs::perm_options::add);
#endif
}

class FileChecksTest : public ::testing::Test {
  protected:
    // A new file private to the user, holding `bytes`.
    std::string PrivateFile(const char* name, const std::string& bytes) {
        const std::string path = home_.Path() + "/" + name;
        // The file is made private before it has any content, and truncating it later does not
        // change who may open it. EXPECT is used because ASSERT cannot stand in a function that
        // returns a value.
        EXPECT_TRUE(detail::EnsurePrivateFile(path)) << path;
        // The unnamed stream closes at the end of this statement, so the bytes are written before
        // the path is returned. Binary mode keeps a newline one byte long on Windows, which the
        // offsets of the second test depend on.
        std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
        return path;
    }

    detail::TemporaryHome home_;
};

// The limit is inclusive: for the five bytes of "hello", the table expects Limited(5) to pass and
// Limited(4) to refuse.
FileRule Limited(std::uint64_t largest) {
    FileRule rule = HomeFileRule(false);
    rule.largest = largest;
    return rule;
}

// The three files hold the same five bytes, so their rows differ only by access, by the kind the
// rule asks for and by the limit. A wrong kind or size is expected as kRefused, the right kind
// open to too many people as kUnsafe.
TEST_F(FileChecksTest, EachRuleAcceptsWhatItMayReadAndRefusesTheRest) {
    const std::string mine = PrivateFile("mine", "hello");
    const std::string readable = PrivateFile("readable", "hello");
    Share(readable, false);
    const std::string writable = PrivateFile("writable", "hello");
    Share(writable, true);
    const std::string folder = home_.Path() + "/folder";
    ASSERT_TRUE(detail::EnsurePrivateDirectory(folder));

    const struct {
        const char* name;
        std::string path;
        FileRule rule;
        FileCheck expected;
    } rows[] = {
        {"a private file of the home", mine, HomeFileRule(true), FileCheck::kOk},
        {"a private secret file", mine, SecretFileRule(), FileCheck::kOk},
        {"a private folder", folder, HomeFolderRule(), FileCheck::kOk},
        {"nothing there", home_.Path() + "/none", HomeFileRule(true), FileCheck::kMissing},
        {"a folder on the way missing", home_.Path() + "/no/file", SecretFileRule(),
         FileCheck::kMissing},
        {"a folder where a file belongs", folder, HomeFileRule(true), FileCheck::kRefused},
        {"a file where a folder belongs", mine, HomeFolderRule(), FileCheck::kRefused},
        {"a device", kDevice, SecretFileRule(), FileCheck::kRefused},
        {"a file at its limit", mine, Limited(5), FileCheck::kOk},
        {"a file over its limit", mine, Limited(4), FileCheck::kRefused},
        {"others may read a home file", readable, HomeFileRule(true), FileCheck::kOk},
        {"others may read a secret file", readable, SecretFileRule(), FileCheck::kUnsafe},
        {"others may write a home file", writable, HomeFileRule(true), FileCheck::kUnsafe},
        {"others may write the event log", writable, EventLogRule(), FileCheck::kOk},
    };
    for (const auto& row : rows) {
        // Fresh for each row, so that nothing left by one row can satisfy the checks of the next.
        CDescriptor opened;
        std::string message;
        std::uint64_t size = 0;
        EXPECT_EQ(row.expected, OpenChecked(row.path, row.rule, &opened, &message, &size))
            << row.name << ": " << message;
        if (row.expected == FileCheck::kOk) {
            EXPECT_TRUE(opened) << row.name;
            // The size is compared for files alone; each file accepted above holds the five bytes
            // of "hello".
            if (row.rule.kind == FileKind::kFile) {
                EXPECT_EQ(5u, size) << row.name;
            }
        } else {
            EXPECT_FALSE(opened) << row.name;
            // One line that names the file.
            EXPECT_EQ(0u, message.find(row.path)) << row.name << ": " << message;
            EXPECT_EQ(std::string::npos, message.find('\n')) << row.name << ": " << message;
        }
    }
}

// The two lines take 6 and 7 bytes, so the second starts at offset 6 and the file ends at 13.
TEST_F(FileChecksTest, ReadsAtAnOffsetOfWhatPassed) {
    const std::string path = PrivateFile("log", "first\nsecond\n");
    CDescriptor file;
    std::string message;
    ASSERT_EQ(FileCheck::kOk, OpenChecked(path, EventLogRule(), &file, &message)) << message;
    char buffer[16] = {};
    // 16 bytes are asked for and 7 are left: a short count is the normal result near the end.
    EXPECT_EQ(7, ReadAt(file, 6, buffer, sizeof(buffer)));
    EXPECT_EQ("second\n", std::string(buffer, 7));
    // Going back to offset 0 shows that a read does not continue from where the last one stopped.
    EXPECT_EQ(3, ReadAt(file, 0, buffer, 3));
    EXPECT_EQ("fir", std::string(buffer, 3));
    EXPECT_EQ(0, ReadAt(file, 13, buffer, sizeof(buffer))) << "at the end";
}

}  // namespace
}  // namespace agent
