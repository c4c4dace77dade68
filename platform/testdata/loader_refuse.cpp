// A library whose DllMain refuses the attach. Every step is recorded.
#include "platform/Loader.h"
#include "platform/testdata/LoaderRecorder.h"

namespace {

struct StaticProbe {
    StaticProbe() { RecordLoaderEvent("refuse construct"); }
    ~StaticProbe() { RecordLoaderEvent("refuse destroy"); }
};
StaticProbe g_probe;

}  // namespace

extern "C" BOOL WINAPI DllMain(HINSTANCE, DWORD reason, LPVOID) {
    RecordLoaderEvent(reason == DLL_PROCESS_ATTACH ? "refuse attach" : "refuse detach");
    return reason == DLL_PROCESS_ATTACH ? FALSE : TRUE;
}
