// A module as the loader test needs it: hooks that "someone else" installed
// before the support-library loader, the loader's static instance after them
// (in this one translation unit, so in this order), and exported calls into
// the fake support library and into another lazily bound library.
#include <cstdio>
#include <string>

#include "module/foundation/SupportLibraryLoader.h"
#include "platform/delayload/DelayLoad.h"
#include "platform/testdata/LoaderRecorder.h"

namespace support {
WENDARO_DELAY_LOAD_LIBRARY(kLibrary, "tandil6.dll");
WENDARO_DELAY_IMPORT(kLibrary, FakeSupportCopy, const char*());
WENDARO_DELAY_IMPORT(kLibrary, FakeSupportMissing, int());
}  // namespace support

namespace other {
WENDARO_DELAY_LOAD_LIBRARY(kLibrary, "foundation_other.dll");
WENDARO_DELAY_IMPORT(kLibrary, OtherAnswer, int());
WENDARO_DELAY_IMPORT(kLibrary, OtherMissing, int());
}  // namespace other

namespace {

void Record(const char* hook, unsigned code, const DelayLoadInfo* info) {
    RecordLoaderEvent(std::string(hook) + " " + std::to_string(code) + " " + info->szDll);
}

FARPROC PreviousNotify(unsigned code, DelayLoadInfo* info) {
    Record("previous notify", code, info);
    return nullptr;
}

FARPROC PreviousFailure(unsigned code, DelayLoadInfo* info) {
    Record("previous failure", code, info);
    return nullptr;
}

// Constructed before the loader and destroyed after it, so its destructor
// sees whether the loader put its hooks back.
struct PreviousHooks {
    PreviousHooks() {
        __pfnDliNotifyHook2 = &PreviousNotify;
        __pfnDliFailureHook2 = &PreviousFailure;
    }
    ~PreviousHooks() {
        const bool restored =
            __pfnDliNotifyHook2 == &PreviousNotify && __pfnDliFailureHook2 == &PreviousFailure;
        RecordLoaderEvent(restored ? "previous hooks restored" : "previous hooks lost");
    }
};

PreviousHooks g_previousHooks;
CSupportLibraryLoader g_supportLibraryLoader("tandil6.dll");

template <typename Call>
unsigned FailureCode(Call call) {
    try {
        call();
        return 0;
    } catch (const detail::DelayLoadFailure& failure) {
        return failure.Code();
    }
}

}  // namespace

#define TEST_MODULE_EXPORT extern "C"

// Which fake support library answered, or "failure <code>".
TEST_MODULE_EXPORT void CallSupportCopy(char* text, int size) {
    try {
        std::snprintf(text, static_cast<size_t>(size), "%s", support::FakeSupportCopy());
    } catch (const detail::DelayLoadFailure& failure) {
        std::snprintf(text, static_cast<size_t>(size), "failure %08X",
                      static_cast<unsigned>(failure.Code()));
    }
}

TEST_MODULE_EXPORT unsigned CallSupportMissing() {
    return FailureCode([] { support::FakeSupportMissing(); });
}

TEST_MODULE_EXPORT int CallOtherAnswer() { return other::OtherAnswer(); }

TEST_MODULE_EXPORT unsigned CallOtherMissing() {
    return FailureCode([] { other::OtherMissing(); });
}
