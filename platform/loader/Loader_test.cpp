/*
 * Tests the loader against small libraries whose construction, DllMain calls and destruction show
 * up as events in a shared recorder. A typical test loads and frees by name, then compares the
 * events taken since the last look with the exact expected order. The last-error value is usually
 * reset before a failing call, so that the check cannot pass on an older error. Each successful
 * load is paired with a free, because the loader's table outlives the single test.
 */
#include "platform/Loader.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "platform/InProcessServer.h"
#include "platform/testdata/LoaderRecorder.h"
#include "platform/testing/BuiltFiles.h"

namespace {

using Events = std::vector<std::string>;

class LoaderTest : public ::testing::Test {
  protected:
    // Taking the events empties the recorder, so nothing left by an earlier test is counted in
    // this one.
    void SetUp() override { TakeLoaderEvents(); }
};

TEST_F(LoaderTest, FirstLoadAttachesLaterLoadsOnlyCount) {
    HMODULE first = LoadLibraryA("loader_probe.dll");
    ASSERT_NE(first, nullptr) << detail::LastLoadError();
    // Construction comes first because dlopen runs the constructors before the loader calls
    // DllMain.
    EXPECT_EQ(TakeLoaderEvents(), (Events{"probe construct", "probe attach"}));

    // The suffix is matched without regard to case, so this maps to the same libloader_probe.so
    // and raises the count to 2.
    HMODULE second = LoadLibraryA("loader_probe.DLL");
    EXPECT_EQ(second, first);
    EXPECT_EQ(GetModuleHandleA("loader_probe.dll"), first);

    EXPECT_TRUE(FreeLibrary(second));
    // The count went from 2 to 1, so the library stays listed and no event is recorded. The
    // GetModuleHandleA calls added nothing to it.
    EXPECT_EQ(GetModuleHandleA("loader_probe.dll"), first);
    EXPECT_TRUE(TakeLoaderEvents().empty());

    EXPECT_TRUE(FreeLibrary(first));
    EXPECT_EQ(TakeLoaderEvents(), (Events{"probe detach", "probe destroy"}));
    EXPECT_EQ(GetModuleHandleA("loader_probe.dll"), nullptr);
    EXPECT_EQ(GetLastError(), ERROR_MOD_NOT_FOUND);

    SetLastError(0);
    // The old handle is only looked up as a key, so using it after the unload gives an error and
    // touches no freed memory.
    EXPECT_FALSE(FreeLibrary(first));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
}

TEST_F(LoaderTest, LoadAfterUnloadAttachesAgain) {
    HMODULE module = LoadLibraryA("loader_probe.dll");
    ASSERT_NE(module, nullptr) << detail::LastLoadError();
    ASSERT_TRUE(FreeLibrary(module));
    // Drops the events of the first load and unload, leaving only those of the second load to
    // compare.
    TakeLoaderEvents();

    module = LoadLibraryA("loader_probe.dll");
    ASSERT_NE(module, nullptr);
    EXPECT_EQ(TakeLoaderEvents(), (Events{"probe construct", "probe attach"}));
    EXPECT_TRUE(FreeLibrary(module));
}

TEST_F(LoaderTest, FalseFromAttachDetachesUnloadsAndFails) {
    SetLastError(0);
    EXPECT_EQ(LoadLibraryA("loader_refuse.dll"), nullptr);
    EXPECT_EQ(GetLastError(), ERROR_DLL_INIT_FAILED);
    // Detach follows even though attach returned false, and destruction shows that the library was
    // really closed.
    EXPECT_EQ(TakeLoaderEvents(),
              (Events{"refuse construct", "refuse attach", "refuse detach", "refuse destroy"}));
    EXPECT_EQ(GetModuleHandleA("loader_refuse.dll"), nullptr);
}

// Covers names refused before the search as well as names the search cannot find. ".dll" has no
// stem and is therefore not mapped, and the path with a folder is tried only as written. The row
// with another stem case relies on a file system that tells case apart.
TEST_F(LoaderTest, NamesThatFindNothing) {
    struct Row {
        const char* name;
        LPCSTR fileName;
    };
    const Row rows[] = {
        {"missing library", "nosuch.dll"},
        {"empty name", ""},
        {"NULL name", nullptr},
        {"stem case differs", "LOADER_PROBE.dll"},
        {"path to a missing folder", "./nosuch/loader_probe.dll"},
        {"suffix alone", ".dll"},
    };
    for (const Row& row : rows) {
        SetLastError(0);
        EXPECT_EQ(LoadLibraryA(row.fileName), nullptr) << row.name;
        EXPECT_EQ(GetLastError(), ERROR_MOD_NOT_FOUND) << row.name;
    }
}

TEST_F(LoaderTest, EveryNameOfOneFileGivesOneHandle) {
    HMODULE bare = LoadLibraryA("loader_probe.dll");
    ASSERT_NE(bare, nullptr) << detail::LastLoadError();
    const std::string names[] = {
        detail::ExecutableFolder() + "/loader_probe.dll",
        detail::ExecutableFolder() + "/libloader_probe.so",
        "libloader_probe.so",
    };
    for (const std::string& name : names) {
        // The system recognises the file behind each spelling and returns the handle it already
        // has, so these three loads bring the count to 4.
        EXPECT_EQ(LoadLibraryA(name.c_str()), bare) << name;
        EXPECT_EQ(GetModuleHandleA(name.c_str()), bare) << name;
    }
    // Three frees take the count from 4 to 1. The check that follows therefore sees no detach,
    // which comes only with the last free.
    for (size_t i = 0; i < std::size(names); ++i) EXPECT_TRUE(FreeLibrary(bare));
    EXPECT_EQ(TakeLoaderEvents(), (Events{"probe construct", "probe attach"}));
    EXPECT_TRUE(FreeLibrary(bare));
}

TEST_F(LoaderTest, GetProcAddressFindsOnlyTheLibrarysOwnExports) {
    HMODULE module = LoadLibraryA("loader_probe.dll");
    ASSERT_NE(module, nullptr) << detail::LastLoadError();

    FARPROC answer = GetProcAddress(module, "ProbeAnswer");
    ASSERT_NE(answer, nullptr);
    // The probe's function takes no arguments and returns int, so the pointer must be cast back to
    // that type before the call.
    EXPECT_EQ(reinterpret_cast<int (*)()>(reinterpret_cast<void (*)()>(answer))(), 42);

    struct Row {
        const char* name;
        LPCSTR procName;
    };
    // dlsym would find malloc through the C library, but the loader rejects a symbol that lies
    // outside the module itself.
    const Row missing[] = {
        {"other case", "probeanswer"},
        {"absent", "ProbeNothing"},
        {"defined by a dependency only", "malloc"},
    };
    for (const Row& row : missing) {
        SetLastError(0);
        EXPECT_EQ(GetProcAddress(module, row.procName), nullptr) << row.name;
        EXPECT_EQ(GetLastError(), ERROR_PROC_NOT_FOUND) << row.name;
    }
    EXPECT_TRUE(FreeLibrary(module));

    // Once the module is freed, the handle is checked before the name, so the error is about the
    // handle and not about a missing export.
    SetLastError(0);
    EXPECT_EQ(GetProcAddress(module, "ProbeAnswer"), nullptr);
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
}

TEST_F(LoaderTest, ModuleFileNames) {
    char path[4096];
    const DWORD exeLength = GetModuleFileNameA(nullptr, path, sizeof(path));
    ASSERT_GT(exeLength, 0u);
    // Ties the test to the name of its executable; renaming the build target breaks this check.
    EXPECT_NE(std::string(path).find("platform_loader_Loader_test"), std::string::npos) << path;
    EXPECT_EQ(GetModuleHandleA(nullptr), GetModuleHandleA(nullptr));
    EXPECT_NE(GetModuleHandleA(nullptr), nullptr);

    HMODULE module = LoadLibraryA("loader_probe.dll");
    ASSERT_NE(module, nullptr);
    const DWORD length = GetModuleFileNameA(module, path, sizeof(path));
    EXPECT_EQ(std::string(path, length).substr(0, 1), "/");
    EXPECT_NE(std::string(path).find("/libloader_probe.so"), std::string::npos) << path;

    // Room for four characters and the NUL. The returned 5 equals the buffer size, which is how a
    // cut path is told from one that fits.
    char small[5];
    SetLastError(0);
    EXPECT_EQ(GetModuleFileNameA(module, small, sizeof(small)), sizeof(small));
    EXPECT_EQ(GetLastError(), ERROR_INSUFFICIENT_BUFFER);
    EXPECT_EQ(std::string(small), std::string(path, 4));
    EXPECT_TRUE(FreeLibrary(module));
    EXPECT_EQ(GetModuleFileNameA(module, path, sizeof(path)), 0u);
}

// The handle held by the main thread keeps the count at 1 or more, and the two threads move it
// between 1 and 3. However their 400 loads and frees interleave, the library must attach once and
// detach once, at the final free.
TEST_F(LoaderTest, ConcurrentLoadsKeepOneCount) {
    constexpr int kRounds = 200;
    HMODULE held = LoadLibraryA("loader_probe.dll");
    ASSERT_NE(held, nullptr);
    auto loadAndFree = [held] {
        for (int i = 0; i < kRounds; ++i) {
            HMODULE module = LoadLibraryA("loader_probe.dll");
            EXPECT_EQ(module, held);
            EXPECT_TRUE(FreeLibrary(module));
        }
    };
    std::thread a(loadAndFree);
    std::thread b(loadAndFree);
    a.join();
    b.join();
    EXPECT_TRUE(FreeLibrary(held));
    EXPECT_EQ(TakeLoaderEvents(),
              (Events{"probe construct", "probe attach", "probe detach", "probe destroy"}));
}

}  // namespace

// The kit's server loader over the loader: a file that does not load, or
// loads but serves no class objects, leaves nothing loaded.
TEST_F(LoaderTest, AServerLoadKeepsOnlyAServer) {
    CInProcessServer server;
    SetLastError(0);
    EXPECT_EQ(server.Load("loader_refuse.dll"), ServerLoad::kNotLoaded);
    EXPECT_EQ(GetLastError(), ERROR_DLL_INIT_FAILED) << "the loader's reason is kept";
    EXPECT_FALSE(server.IsLoaded());
    EXPECT_EQ(server.Load("nosuch.dll"), ServerLoad::kNotLoaded);
    // Discards the events of the refused library, so the next comparison covers the probe alone.
    TakeLoaderEvents();

    // The probe loads but offers no class object entry, so the server frees it again. The full
    // cycle from construct to destroy in the events confirms this.
    EXPECT_EQ(server.Load("loader_probe.dll"), ServerLoad::kNoClassObjectEntry);
    EXPECT_FALSE(server.IsLoaded());
    EXPECT_EQ(server.Handle(), nullptr);
    EXPECT_EQ(GetModuleHandleA("loader_probe.dll"), nullptr);
    EXPECT_EQ(TakeLoaderEvents(),
              (Events{"probe construct", "probe attach", "probe detach", "probe destroy"}));
    void* object = reinterpret_cast<void*>(1);
    // With nothing loaded, the server's calls must return an error or a null export instead of
    // reaching into a library.
    EXPECT_EQ(server.GetClassObject(IID_IUnknown, IID_IClassFactory, &object), E_UNEXPECTED);
    EXPECT_EQ(server.CanUnloadNow(), E_UNEXPECTED);
    EXPECT_EQ(server.Export<int (*)()>("ProbeAnswer"), nullptr);
}
