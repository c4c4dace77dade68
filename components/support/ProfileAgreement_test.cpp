// The application template file is read twice: its section names through
// GetPrivateProfileSectionNamesA, its entries through the support library's
// parser. These tests hold the two readers to one answer for one file name
// and one file.
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "module/host/MemParser.h"
#include "platform/Profile.h"
#include "platform/testing/TemporaryHome.h"

namespace {

// A bare name is the file in the home folder for both readers, though the
// current folder holds a file of that name too.
TEST(ProfileAgreement, BareNameIsTheSameFileForBothReaders) {
    detail::TemporaryHome home;
    detail::TemporaryCurrentFolder current;
    std::ofstream(home.Path() + "/apps.ini", std::ios::binary) << "[InHome]\nk=home\n";
    std::ofstream(current.Path() + "/apps.ini", std::ios::binary) << "[InCurrent]\nk=current\n";

    // The smallest buffer that holds the list: "InHome", its NUL, the final
    // NUL, and the byte the platform wants free.
    char buffer[10];
    std::memset(buffer, 'X', sizeof buffer);
    EXPECT_EQ(GetPrivateProfileSectionNamesA(buffer, sizeof buffer, "apps.ini"), 7u);
    EXPECT_EQ(std::string(buffer, sizeof buffer), std::string("InHome\0\0XX", 10));

    CMemParser parser(kIniIgnoreCase);
    ASSERT_EQ(parser.LoadFile("apps.ini", nullptr), 1);
    const auto section = parser.Root("InHome");
    ASSERT_TRUE(section);
    EXPECT_STREQ(section->Lookup("k"), "home");
    EXPECT_FALSE(parser.Root("InCurrent"));
}

TEST(ProfileAgreement, NullNameReadsNothing) {
    detail::TemporaryHome home;
    CMemParser parser(kIniIgnoreCase);
    EXPECT_EQ(parser.LoadFile(nullptr, nullptr), 0);
    EXPECT_FALSE(parser.Root(nullptr));
    EXPECT_EQ(parser.LoadFile("", nullptr), 0);
    EXPECT_FALSE(parser.Root(nullptr));
}

}  // namespace
