// A second process for the module's tests, sharing the test's home:
//   hold-mutex    takes the pass mutex and exits holding it (abandoned)
//   second-view   loads the module and runs a pass, which must find the
//                 mutex busy: E_FAIL and one completion message, no
//                 authentication asked
// Exit code 0 when it went as described.
#include <cstring>

#include "module/host/JXShellView.h"
#include "platform/Synch.h"
#include "tests/module/ModuleTesting.h"

namespace {

int HoldMutex() {
    const HANDLE mutex = CreateMutexA(nullptr, FALSE, kPassMutexName);
    return WaitForSingleObject(mutex, 0) == WAIT_OBJECT_0 ? 0 : 2;
}

int SecondView() {
    using namespace module_testing;
    const CLoadedModule module;
    if (module.Handle() == nullptr) return 3;
    CHostWindow window;
    const auto browser = MakeObject<CFakeBrowser>();
    browser->SetHostWindow(window.Handle());
    const ComPtr<IKAEShellView> view = module.MakeView();
    if (!view) return 4;
    if (view->CreateViewWindow(browser.Get(), nullptr, nullptr) != E_FAIL) return 5;
    if (window.TakeCompletions() != 1) return 6;
    return browser->AuthenticateCalls() == 0 ? 0 : 7;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 2 && std::strcmp(argv[1], "hold-mutex") == 0) return HoldMutex();
    if (argc == 2 && std::strcmp(argv[1], "second-view") == 0) return SecondView();
    return 1;
}
