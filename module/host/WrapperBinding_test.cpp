// The wrappers that free or close in their destructor bind that call while
// constructing: a library lacking it makes the constructor throw, before
// anything is opened, instead of the destructor ending the process.

#include <gtest/gtest.h>

#include <cstring>
#include <functional>

#include "module/host/IniStrings.h"
#include "module/host/MemParser.h"
#include "module/host/WinRegistry.h"
#include "platform/Loader.h"
#include "platform/delayload/DelayLoad.h"

namespace {

int g_opened = 0;

TandilRegistry* FakeRegistryOpen(int, const char*, int, ULONG) {
    ++g_opened;
    return reinterpret_cast<TandilRegistry*>(&g_opened);
}
TandilParser* FakeParserCreate(int) {
    ++g_opened;
    return reinterpret_cast<TandilParser*>(&g_opened);
}

template <typename Function>
FARPROC AsFarProc(Function function) {
    return reinterpret_cast<FARPROC>(reinterpret_cast<void (*)()>(function));
}

// Stands a library without any of the support library's exports (the
// loader tests' recorder) in for it, and answers the two opening calls itself, so
// that only the binding of the destructors' calls can fail.
FARPROC StandIn(unsigned notify, DelayLoadInfo* info) {
    if (notify == dliNotePreLoadLibrary) {
        return reinterpret_cast<FARPROC>(LoadLibraryA("loader_recorder.dll"));
    }
    if (notify == dliStartProcessing) {
        if (std::strcmp(info->dlp.szProcName, "TandilRegistryOpen") == 0) {
            return AsFarProc(&FakeRegistryOpen);
        }
        if (std::strcmp(info->dlp.szProcName, "TandilParserCreate") == 0) {
            return AsFarProc(&FakeParserCreate);
        }
    }
    return nullptr;
}

class WrapperBindingTest : public ::testing::Test {
  protected:
    void SetUp() override {
        g_opened = 0;
        __pfnDliNotifyHook2 = &StandIn;
    }
    void TearDown() override {
        __FUnloadDelayLoadedDLL2(kSupportLibraryName);
        __pfnDliNotifyHook2 = nullptr;
    }
};

TEST_F(WrapperBindingTest, ConstructorsBindTheDestructorsCallFirst) {
    struct Row {
        const char* name;
        std::function<void()> construct;
        const char* unbound;  // the export the destructor would call
    };
    const Row rows[] = {
        {"CWinRegistry",
         [] { CWinRegistry reader(eRootCurrentUser, "SOFTWARE", kRegistryOpenExisting, 0); },
         "TandilRegistryClose"},
        {"CMemParser", [] { CMemParser parser(kIniIgnoreCase); }, "TandilParserDestroy"},
        {"CIniStrings", [] { CIniStrings section(nullptr); }, "TandilFree"},
    };
    for (const Row& row : rows) {
        g_opened = 0;
        try {
            row.construct();
            ADD_FAILURE() << row.name << ": constructed without its destructor's call";
        } catch (const detail::DelayLoadFailure& failure) {
            EXPECT_EQ(failure.Code(), VcppException(ERROR_SEVERITY_ERROR, ERROR_PROC_NOT_FOUND))
                << row.name;
            EXPECT_STREQ(failure.Info().dlp.szProcName, row.unbound) << row.name;
        }
        EXPECT_EQ(g_opened, 0) << row.name << ": nothing is opened that could not be closed";
    }
}

}  // namespace
