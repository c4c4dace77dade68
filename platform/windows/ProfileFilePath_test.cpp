// Profile file names on Windows: a bare name is the file of that name in
// the Windows folder, for the platform's reader and for the support
// library's alike; any name with a folder is opened as given.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "platform/Profile.h"
#include "platform/testing/TemporaryHome.h"
#include "platform/text/ProfileFile.h"

namespace {

std::string WindowsFolder() {
    char folder[MAX_PATH];
    const UINT length = GetWindowsDirectoryA(folder, MAX_PATH);
    return std::string(folder, length);
}

TEST(ProfileFilePath, BareNamesAreInTheWindowsFolder) {
    struct Row {
        const char* name;
        const char* fileName;
        std::string expected;
    };
    const Row rows[] = {
        {"bare", "apps.ini", WindowsFolder() + "\\apps.ini"},
        {"relative with a folder", "sub\\apps.ini", "sub\\apps.ini"},
        {"relative with a slash", "sub/apps.ini", "sub/apps.ini"},
        {"absolute", "C:\\x\\apps.ini", "C:\\x\\apps.ini"},
        {"empty", "", ""},
        {"none", nullptr, ""},
    };
    for (const Row& row : rows) {
        EXPECT_EQ(detail::ProfileFilePath(row.fileName), row.expected) << row.name;
    }
}

// The platform's own reader and the support library's reading agree on the
// file a bare name leads to, though the home holds a file of that name too.
TEST(ProfileFilePath, BothReadersFindTheSameFileForABareName) {
    detail::TemporaryHome home;
    const std::string name = std::filesystem::path(home.Path()).filename().string() + ".ini";
    const std::string inWindows = WindowsFolder() + "\\" + name;
    std::ofstream(inWindows, std::ios::binary) << "[InWindows]\nk=v\n";
    std::ofstream(home.Path() + "\\" + name, std::ios::binary) << "[InHome]\nk=v\n";

    char buffer[32] = "";
    EXPECT_EQ(GetPrivateProfileSectionNamesA(buffer, sizeof buffer, name.c_str()), 10u);
    EXPECT_STREQ(buffer, "InWindows");
    detail::FileBytes bytes;
    EXPECT_EQ(detail::ReadProfileFile(name.c_str(), &bytes), static_cast<DWORD>(ERROR_SUCCESS));
    EXPECT_EQ(std::string(detail::AsText(bytes)), "[InWindows]\nk=v\n");
    std::filesystem::remove(inWindows);
}

}  // namespace
