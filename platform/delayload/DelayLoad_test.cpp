/*
 * Tests the delay-load helper against a real module, loader_probe.dll, and a name that cannot be
 * loaded. The fixture installs recording hooks, so a test calls an import, then compares the codes
 * in g_script with the path it expects: 0 start, 1 before loading, 2 before lookup, 5 end, with 3
 * and 4 for a failed load or lookup. Descriptors and slots are static and outlast a test, so
 * TearDown must unload both libraries to give the next one an unbound start.
 */
#include "platform/delayload/DelayLoad.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "platform/Loader.h"

namespace probe {
WENDARO_DELAY_LOAD_LIBRARY(kLibrary, "loader_probe.dll");
WENDARO_DELAY_IMPORT(kLibrary, ProbeAnswer, int());
WENDARO_DELAY_IMPORT(kLibrary, ProbeTwice, int(int));
// loader_probe.dll loads but has no such entry, which makes the lookup fail.
WENDARO_DELAY_IMPORT(kLibrary, ProbeMissing, int());
}  // namespace probe

namespace nowhere {
// Has an entry name that loader_probe.dll does export, so that a failure hook can put that module
// in its place.
WENDARO_DELAY_LOAD_LIBRARY(kLibrary, "nowhere_at_all.dll");
WENDARO_DELAY_IMPORT(kLibrary, ProbeAnswer, int());
}  // namespace nowhere

namespace {

using Calls = std::vector<std::string>;

// Differs from the 42 of the real ProbeAnswer, so a result shows which one ran.
int Replacement() { return 7; }

// What the hooks saw ("N<code>" for notifications, "F<code>" for failures)
// and what they answer, by code.
struct HookScript {
    Calls calls;
    std::vector<DelayLoadInfo> infos;
    std::map<unsigned, FARPROC> notifyAnswers;
    std::map<unsigned, FARPROC> failureAnswers;
};
// Global because the hooks are plain function pointers with no context argument.
HookScript g_script;

FARPROC Answer(const std::map<unsigned, FARPROC>& answers, unsigned code) {
    auto found = answers.find(code);
    // Null is no answer: the helper then does the step itself, or throws after a failure.
    return found != answers.end() ? found->second : nullptr;
}

FARPROC RecordingNotify(unsigned code, DelayLoadInfo* info) {
    g_script.calls.push_back("N" + std::to_string(code));
    // A copy, because the helper keeps changing its one info from call to call.
    g_script.infos.push_back(*info);
    return Answer(g_script.notifyAnswers, code);
}

FARPROC RecordingFailure(unsigned code, DelayLoadInfo* info) {
    g_script.calls.push_back("F" + std::to_string(code));
    g_script.infos.push_back(*info);
    return Answer(g_script.failureAnswers, code);
}

FARPROC AsAnswer(HMODULE module) { return reinterpret_cast<FARPROC>(module); }

FARPROC AsAnswer(int (*function)()) {
    return reinterpret_cast<FARPROC>(reinterpret_cast<void (*)()>(function));
}

class DelayLoadTest : public ::testing::Test {
  protected:
    void SetUp() override {
        g_script = HookScript{};
        __pfnDliNotifyHook2 = &RecordingNotify;
        __pfnDliFailureHook2 = &RecordingFailure;
    }
    void TearDown() override {
        __FUnloadDelayLoadedDLL2("loader_probe.dll");
        __FUnloadDelayLoadedDLL2("nowhere_at_all.dll");
        __pfnDliNotifyHook2 = nullptr;
        __pfnDliFailureHook2 = nullptr;
        EXPECT_EQ(GetModuleHandleA("loader_probe.dll"), nullptr);
    }
    // The calls recorded so far, which are then forgotten.
    Calls TakeCalls() {
        Calls calls = std::move(g_script.calls);
        g_script.calls.clear();
        // Cleared together with the calls, so that one index names the same hook call in both.
        g_script.infos.clear();
        return calls;
    }
};

TEST_F(DelayLoadTest, FirstCallLoadsLaterEntriesReuseTheModuleBoundOnesCallNoHook) {
    EXPECT_EQ(GetModuleHandleA("loader_probe.dll"), nullptr);
    EXPECT_EQ(probe::ProbeAnswer(), 42);
    ASSERT_EQ(g_script.infos.size(), 4u);
    // Index 1 is the call N1, made before the load, so hmodCur is still null; the reference ends
    // with TakeCalls, which clears infos.
    const DelayLoadInfo& preLoad = g_script.infos[1];
    EXPECT_EQ(preLoad.cb, sizeof(DelayLoadInfo));
    EXPECT_EQ(preLoad.pidd, &probe::kLibrary);
    EXPECT_STREQ(preLoad.szDll, "loader_probe.dll");
    EXPECT_TRUE(preLoad.dlp.fImportByName);
    EXPECT_STREQ(preLoad.dlp.szProcName, "ProbeAnswer");
    EXPECT_EQ(preLoad.hmodCur, nullptr);
    const HMODULE module = GetModuleHandleA("loader_probe.dll");
    ASSERT_NE(module, nullptr);
    EXPECT_EQ(g_script.infos[2].hmodCur, module);
    EXPECT_EQ(g_script.infos[3].pfnCur, GetProcAddress(module, "ProbeAnswer"));
    EXPECT_EQ(TakeCalls(), (Calls{"N0", "N1", "N2", "N5"}));

    EXPECT_EQ(probe::ProbeAnswer(), 42);
    EXPECT_TRUE(TakeCalls().empty());

    // N1 is absent because the module is already loaded; just the lookup is left to do.
    EXPECT_EQ(probe::ProbeTwice(21), 42);
    EXPECT_EQ(TakeCalls(), (Calls{"N0", "N2", "N5"}));
}

TEST_F(DelayLoadTest, UnloadEmptiesTheSlotsSoTheNextCallBindsAgain) {
    EXPECT_EQ(probe::ProbeAnswer(), 42);
    EXPECT_EQ(probe::ProbeTwice(2), 4);
    TakeCalls();

    // Names are compared with case, and a failed unload must leave the slots bound.
    EXPECT_FALSE(__FUnloadDelayLoadedDLL2("LOADER_PROBE.DLL"));
    EXPECT_FALSE(__FUnloadDelayLoadedDLL2("never_declared.dll"));
    EXPECT_TRUE(probe::ProbeAnswer.IsBound());

    EXPECT_TRUE(__FUnloadDelayLoadedDLL2("loader_probe.dll"));
    EXPECT_FALSE(probe::ProbeAnswer.IsBound());
    EXPECT_FALSE(probe::ProbeTwice.IsBound());
    EXPECT_EQ(GetModuleHandleA("loader_probe.dll"), nullptr);

    EXPECT_EQ(probe::ProbeTwice(5), 10);
    EXPECT_EQ(TakeCalls(), (Calls{"N0", "N1", "N2", "N5"}));
}

TEST_F(DelayLoadTest, HookAnswersReplaceSteps) {
    struct Row {
        const char* name;
        unsigned code;
        bool answerModule;  // else Replacement
        int expectedResult;
        Calls expectedCalls;
        Calls expectedSecondCall;
    };
    // The start hook's answer is returned without being stored, so the second call asks again; the
    // other answers lead to a filled slot, and the second call needs no helper.
    const Row rows[] = {
        {"start answers the whole call", dliStartProcessing, false, 7, {"N0", "N5"}, {"N0", "N5"}},
        {"pre-load answers a module",
         dliNotePreLoadLibrary,
         true,
         42,
         {"N0", "N1", "N2", "N5"},
         {}},
        {"pre-get-proc answers the address",
         dliNotePreGetProcAddress,
         false,
         7,
         {"N0", "N1", "N2", "N5"},
         {}},
    };
    for (const Row& row : rows) {
        g_script = HookScript{};
        // The load made here passes to the helper with the handle, and the unload at the row's end
        // frees it.
        g_script.notifyAnswers[row.code] =
            row.answerModule ? AsAnswer(LoadLibraryA("loader_probe.dll")) : AsAnswer(&Replacement);
        EXPECT_EQ(probe::ProbeAnswer(), row.expectedResult) << row.name;
        EXPECT_EQ(TakeCalls(), row.expectedCalls) << row.name;
        EXPECT_EQ(probe::ProbeAnswer(), row.expectedResult) << row.name;
        EXPECT_EQ(TakeCalls(), row.expectedSecondCall) << row.name;
        __FUnloadDelayLoadedDLL2("loader_probe.dll");
        EXPECT_EQ(GetModuleHandleA("loader_probe.dll"), nullptr) << row.name;
    }
}

TEST_F(DelayLoadTest, LibraryFoundNowhereThrowsModNotFound) {
    try {
        nowhere::ProbeAnswer();
        FAIL() << "no exception";
    } catch (const detail::DelayLoadFailure& failure) {
        // The low 16 bits are the Win32 error: 0x7E is 126, ERROR_MOD_NOT_FOUND.
        EXPECT_EQ(failure.Code(), 0xC06D007Eu);
        EXPECT_STREQ(failure.Info().szDll, "nowhere_at_all.dll");
        EXPECT_STREQ(failure.Info().dlp.szProcName, "ProbeAnswer");
        EXPECT_EQ(failure.Info().dwLastError, ERROR_MOD_NOT_FOUND);
        EXPECT_EQ(failure.Info().hmodCur, nullptr);
    }
    // No N5: the throw leaves the helper before the end notice.
    EXPECT_EQ(TakeCalls(), (Calls{"N0", "N1", "F3"}));
    EXPECT_FALSE(nowhere::ProbeAnswer.IsBound());
}

TEST_F(DelayLoadTest, FailureHookModuleForLoadGoesOnWithIt) {
    // The descriptor of nowhere_at_all.dll takes over this load, so unloading that name is what
    // frees loader_probe.dll.
    g_script.failureAnswers[dliFailLoadLib] = AsAnswer(LoadLibraryA("loader_probe.dll"));
    EXPECT_EQ(nowhere::ProbeAnswer(), 42);
    EXPECT_EQ(TakeCalls(), (Calls{"N0", "N1", "F3", "N2", "N5"}));
    EXPECT_TRUE(__FUnloadDelayLoadedDLL2("nowhere_at_all.dll"));
}

TEST_F(DelayLoadTest, MissingEntryThrowsProcNotFoundAndStaysUnbound) {
    // The first round loads the module and keeps it, so the second has no N1; the slot stays
    // empty, so the lookup fails afresh.
    for (int attempt = 0; attempt < 2; ++attempt) {
        try {
            probe::ProbeMissing();
            FAIL() << "no exception";
        } catch (const detail::DelayLoadFailure& failure) {
            EXPECT_EQ(failure.Code(), 0xC06D007Fu);
            EXPECT_EQ(failure.Info().dwLastError, ERROR_PROC_NOT_FOUND);
            EXPECT_STREQ(failure.Info().dlp.szProcName, "ProbeMissing");
            EXPECT_NE(failure.Info().hmodCur, nullptr);
        }
    }
    EXPECT_EQ(TakeCalls(), (Calls{"N0", "N1", "N2", "F4", "N0", "N2", "F4"}));

    // A failure hook's address is stored like a found one, so the call after it reaches no hook.
    g_script.failureAnswers[dliFailGetProc] = AsAnswer(&Replacement);
    EXPECT_EQ(probe::ProbeMissing(), 7);
    EXPECT_EQ(TakeCalls(), (Calls{"N0", "N2", "F4", "N5"}));
    EXPECT_EQ(probe::ProbeMissing(), 7);
    EXPECT_TRUE(TakeCalls().empty());
}

TEST_F(DelayLoadTest, WithoutHooksTheHelperBindsAndThrowsByItself) {
    __pfnDliNotifyHook2 = nullptr;
    __pfnDliFailureHook2 = nullptr;
    // With both hooks null nothing is recorded; the 8 shows that the load and lookup still ran.
    EXPECT_EQ(probe::ProbeTwice(4), 8);
    EXPECT_THROW(nowhere::ProbeAnswer(), detail::DelayLoadFailure);
    EXPECT_TRUE(TakeCalls().empty());
}

}  // namespace
