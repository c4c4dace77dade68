// A library with a DllMain that accepts the attach, a static object, two
// exported functions and a string table. Every step is recorded.
#include "platform/Loader.h"
#include "platform/StringResource.h"
#include "platform/testdata/LoaderRecorder.h"

namespace {

struct StaticProbe {
    StaticProbe() { RecordLoaderEvent("probe construct"); }
    ~StaticProbe() { RecordLoaderEvent("probe destroy"); }
};
StaticProbe g_probe;

constexpr detail::StringResource kStrings[] = {
    {101, "Instruction retrieved from the queue"},
    {103, "Credential added"},
    {104, ""},
};

}  // namespace

WENDARO_STRING_TABLE(kStrings);

extern "C" BOOL WINAPI DllMain(HINSTANCE, DWORD reason, LPVOID) {
    RecordLoaderEvent(reason == DLL_PROCESS_ATTACH   ? "probe attach"
                      : reason == DLL_PROCESS_DETACH ? "probe detach"
                                                     : "probe thread");
    return TRUE;
}

extern "C" int ProbeAnswer() { return 42; }

extern "C" int ProbeTwice(int value) { return 2 * value; }
