// Stands for the support library in the loader test; FAKE_SUPPORT_COPY names
// the copy, so the test can tell which file was loaded.
#include "platform/Loader.h"
#include "platform/testdata/LoaderRecorder.h"

extern "C" BOOL WINAPI DllMain(HINSTANCE, DWORD reason, LPVOID) {
    RecordLoaderEvent(
        std::string(reason == DLL_PROCESS_ATTACH ? "support attach " : "support detach ") +
        FAKE_SUPPORT_COPY);
    return TRUE;
}

extern "C" const char* FakeSupportCopy() { return FAKE_SUPPORT_COPY; }
