// A software-token module for the tests of the token source, built as
// libSoftIdHO.so in a folder of its own (only the tests that want a token
// module find it). The test steers it through the environment, read at
// every call:
//
//   WENDARO_TEST_SOFTID_TOKEN   the token text (unset: "246810"; "-": an
//                               empty token, since Windows keeps no
//                               variable with an empty value)
//   WENDARO_TEST_SOFTID_FAIL    "initialize" or "tokens": that call fails
//   WENDARO_TEST_SOFTID_LOG     a file that gets one line per event:
//                               attach, initialize, tokens, uninitialize,
//                               detach
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "module/keys/SoftwareToken.h"
#include "platform/Loader.h"

namespace {

// The string library's counted text: the count, then the characters and
// their zero byte; the object handed out points at the characters.
struct CountedText {
    LONG length = 0;
    char characters[256] = {};
};

CountedText g_storage;
SoftIdText g_text{g_storage.characters};

void Log(const char* event) {
    const char* path = std::getenv("WENDARO_TEST_SOFTID_LOG");
    if (path == nullptr) return;
    if (FILE* file = std::fopen(path, "a")) {
        std::fprintf(file, "%s\n", event);
        std::fclose(file);
    }
}

bool Fails(const char* call) {
    const char* fail = std::getenv("WENDARO_TEST_SOFTID_FAIL");
    return fail != nullptr && std::strcmp(fail, call) == 0;
}

}  // namespace

extern "C" BOOL WINAPI DllMain(HINSTANCE, DWORD reason, LPVOID) {
    if (reason == DLL_PROCESS_ATTACH) Log("attach");
    if (reason == DLL_PROCESS_DETACH) Log("detach");
    return TRUE;
}

extern "C" LONG SoftIdHO_Initialize() {
    Log("initialize");
    return Fails("initialize") ? 5 : 0;
}

extern "C" LONG SoftIdHO_GetTokens(DWORD* value, SoftIdText** text) {
    Log("tokens");
    if (Fails("tokens")) return 7;
    const char* token = std::getenv("WENDARO_TEST_SOFTID_TOKEN");
    const std::string chosen = token == nullptr               ? "246810"
                               : std::strcmp(token, "-") == 0 ? ""
                                                              : token;
    const std::size_t length = std::min(chosen.size(), sizeof(g_storage.characters) - 1);
    std::memcpy(g_storage.characters, chosen.data(), length);
    g_storage.characters[length] = '\0';
    g_storage.length = static_cast<LONG>(length);
    *value = 0x5eed;
    *text = &g_text;
    return 0;
}

extern "C" LONG SoftIdHO_Uninitialize() {
    Log("uninitialize");
    return 0;
}
