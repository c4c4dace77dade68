/*
 * Tests the agent list check at two levels. A table drives the list matcher with one fixed path,
 * needing no registry, while the fixture's tests write a list into the registry and ask about the
 * test program's own executable. Each store replaces the value left by the one before, so every
 * expectation belongs to the store just above it.
 */
#include "module/host/HostCheck.h"

#include <gtest/gtest.h>

#include <string>

#include "module/foundation/RegistryNames.h"
#include "platform/testing/BuiltFiles.h"
#include "platform/testing/RegistryTesting.h"
#include "platform/testing/TemporaryHome.h"

namespace {

TEST(AgentListNames, MatchesWholeEntriesExactly) {
    struct Row {
        const char* name;
        const char* list;
        bool named;
    };
    const Row rows[] = {
        {"the only entry", "/opt/agent", true},
        {"first of two", "/opt/agent;/usr/bin/other", true},
        {"last of two", "/usr/bin/other;/opt/agent", true},
        {"between empty entries", ";;/opt/agent;", true},
        {"absent", "/usr/bin/other", false},
        {"empty list", "", false},
        {"a prefix of an entry", "/opt/agent2", false},
        {"an entry that is a prefix", "/opt/agen", false},
        {"inside an entry", "/x/opt/agent", false},
        {"other letter case", "/opt/Agent", false},
        {"with a trailing blank", "/opt/agent ", false},
        {"the folder only", "/opt", false},
    };
    for (const Row& row : rows) {
        // The path stays fixed while the list varies: "/opt/agent2" catches a comparison that
        // stops at the path's end, "/opt/agen" one that stops at the entry's end.
        EXPECT_EQ(AgentListNames(row.list, "/opt/agent"), row.named) << row.name;
    }
    // Both entries of ";" are empty, so plain equality would match the empty path.
    EXPECT_FALSE(AgentListNames(";", "")) << "an empty path is never named";
}

class HostCheckTest : public ::testing::Test {
  protected:
    static std::string Executable() { return detail::ExecutablePath(); }
    static void StoreList(DWORD type, const std::string& list) {
        const std::string shell = std::string(kProductKey) + '\\' + kShellSection;
        detail::SetRegistryText(HKEY_LOCAL_MACHINE, shell.c_str(), kAgentListEntry, list, type);
    }

    detail::TemporaryHome home_;
};

// Nothing is stored first, so this holds only when the test starts without an agent list.
TEST_F(HostCheckTest, NoSettingRefuses) { EXPECT_FALSE(IsListedAgent()); }

TEST_F(HostCheckTest, TheRunningExecutableMustBeListed) {
    StoreList(REG_SZ, "/usr/bin/other;" + Executable());
    EXPECT_TRUE(IsListedAgent());
    StoreList(REG_SZ, "/usr/bin/other");
    EXPECT_FALSE(IsListedAgent());
    // The running path is a proper prefix of this entry.
    StoreList(REG_SZ, Executable() + ".old");
    EXPECT_FALSE(IsListedAgent());
}

TEST_F(HostCheckTest, OnlyATextListCounts) {
    // The text would pass as REG_SZ, so only the value's type can cause the refusal.
    StoreList(REG_EXPAND_SZ, Executable());
    EXPECT_FALSE(IsListedAgent());
    StoreList(REG_BINARY, Executable());
    EXPECT_FALSE(IsListedAgent());
}

}  // namespace
