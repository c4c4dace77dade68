#include "agent/AgentHost.h"

#include <filesystem>
#include <string>
#include <thread>

#include "agent/AgentBrowser.h"
#include "agent/HostWindow.h"
#include "agent/UserAuthentication.h"
#include "module/host/KAEShellView.h"
#include "platform/InProcessServer.h"
#include "platform/Loader.h"
#include "platform/Registry.h"
#include "platform/Synch.h"
#include "platform/UniqueHandle.h"

namespace agent {
namespace {

constexpr char kProductKey[] = "SOFTWARE\\Tessarine";
constexpr char kInstallPathValue[] = "Path";

std::string ExecutableFolder() {
    char path[4096];
    const DWORD length = GetModuleFileNameA(nullptr, path, sizeof(path));
    return std::filesystem::path(std::string(path, length)).parent_path().string();
}

std::string LoadFailure(const std::string& name) {
    const DWORD error = GetLastError();
    if (error == ERROR_DLL_INIT_FAILED) {
        return "the module " + name + " refused to run in " +
               std::filesystem::path(ExecutableFolder()).string() +
               ": HKEY_LOCAL_MACHINE\\SOFTWARE\\Tessarine\\Shell \"Agent\" must list this "
               "program (wendaro init writes it)";
    }
    const std::string reason = detail::LastLoadError();
    return "cannot load the module " + name + (reason.empty() ? "" : ": " + reason);
}

// How the pass mutex was just before the pass.
enum class PassMutexState {
    kFree,
    kHeld,         // by another thread or process
    kAbandoned,    // its owner ended holding it
    kUnavailable,  // it could not be opened or waited for
};

// Looks at the pass mutex without changing how the view will find it, and
// keeps a handle to it in *kept until after the pass, so that it stays the
// same object meanwhile. The wait runs on a thread of its own: a wait that
// finds the mutex abandoned makes that thread its owner, and the thread
// ending while it owns the mutex abandons it again, as the view must find
// it (it answers busy for an abandoned mutex, and releases it). A free one
// is released at once. *cause says why when it is unavailable.
PassMutexState ProbePassMutex(CHandle* kept, std::string* cause) {
    kept->Reset(CreateMutexA(nullptr, FALSE, kPassMutexName));
    if (!*kept) {
        *cause = detail::LastNamedObjectError();
        return PassMutexState::kUnavailable;
    }
    PassMutexState state = PassMutexState::kUnavailable;
    const HANDLE mutex = kept->Get();
    std::thread([mutex, &state, cause] {
        switch (WaitForSingleObject(mutex, 0)) {
            case WAIT_OBJECT_0:
                (void)ReleaseMutex(mutex);
                state = PassMutexState::kFree;
                break;
            case WAIT_ABANDONED:
                state = PassMutexState::kAbandoned;
                break;
            case WAIT_TIMEOUT:
                state = PassMutexState::kHeld;
                break;
            default:
                *cause = "waiting for it failed (error " + std::to_string(GetLastError()) + ")";
                break;
        }
    }).join();
    return state;
}

// Waits on the pass mutex without blocking: true when another thread or
// process holds it. Taking it (free, or abandoned) gives it back at once.
bool PassMutexHeldElsewhere() {
    const HANDLE mutex = CreateMutexA(nullptr, FALSE, kPassMutexName);
    if (mutex == nullptr) return false;
    const DWORD waited = WaitForSingleObject(mutex, 0);
    if (waited == WAIT_OBJECT_0 || waited == WAIT_ABANDONED) (void)ReleaseMutex(mutex);
    (void)CloseHandle(mutex);
    return waited == WAIT_TIMEOUT;
}

// The module between LoadLibraryA and FreeLibrary, with its class object.
class CLoadedModule {
  public:
    CLoadedModule() = default;
    // The class object goes before the library.
    ~CLoadedModule() {
        classObject_.Reset();
        server_.Unload();
    }
    CLoadedModule(const CLoadedModule&) = delete;
    CLoadedModule& operator=(const CLoadedModule&) = delete;

    bool Load(const std::string& name, std::string* message) {
        const ServerLoad loaded = server_.Load(name.c_str());
        if (loaded == ServerLoad::kNotLoaded) {
            *message = LoadFailure(name);
            return false;
        }
        if (loaded != ServerLoad::kLoaded ||
            server_.Export<LPFNCANUNLOADNOW>("DllCanUnloadNow") == nullptr) {
            *message = "the module " + name + " is not an in-process server";
            return false;
        }
        const HRESULT hr = server_.GetFactory(CLSID_KAEShellView, &classObject_);
        if (FAILED(hr)) {
            *message = "the module " + name + " gave no class object: " + HResultName(hr);
            return false;
        }
        return true;
    }

    HRESULT CreateView(ComPtr<IKAEShellView>* view) {
        return classObject_->CreateInstance(
            nullptr, IID_IKAEShellView, reinterpret_cast<void**>(view->ReleaseAndGetAddressOf()));
    }

    // Releases the class object and asks whether the module may go.
    bool ReleaseAndCheckUnload() {
        classObject_.Reset();
        return server_.CanUnloadNow() == S_OK;
    }

  private:
    CInProcessServer server_;
    ComPtr<IClassFactory> classObject_;
};

// Dispatches what the thread's queue holds. WM_QUIT ends it early and is
// posted again for whoever runs the thread's outer loop.
void DrainMessages(const CHostWindow& window) {
    MSG msg{};
    while (window.Completions() == 0 && PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) {
        if (msg.message == WM_QUIT) {
            PostQuitMessage(static_cast<int>(msg.wParam));
            return;
        }
        (void)TranslateMessage(&msg);
        (void)DispatchMessageA(&msg);
    }
}

}  // namespace

std::string ModuleLoadName(const std::string& name) {
    if (name != kModuleFile) return name;
    if (std::filesystem::exists(std::filesystem::path(ExecutableFolder()) /
                                detail::LibraryFileName(kModuleFile))) {
        return name;
    }
    detail::CRegistryKey key;
    std::string folder;
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, kProductKey, 0, KEY_READ, key.Put()) == ERROR_SUCCESS &&
        detail::ReadRegistryText(key.Get(), kInstallPathValue, &folder)) {
        const bool separated = folder.back() == '/' || folder.back() == '\\';
        return folder + (separated ? "" : "/") + name;
    }
    return name;
}

void RunHostedPass(const AgentOptions& options, const HomeStore& store, CStepLog* log,
                   PassReport* report) {
    report->outcome = RunOutcome::kSetup;
    const std::string name = ModuleLoadName(options.module);
    CLoadedModule module;
    if (!module.Load(name, &report->message)) return;
    ComPtr<IKAEShellView> view;
    if (const HRESULT hr = module.CreateView(&view); FAILED(hr)) {
        report->message = "the module " + name + " made no view: " + HResultName(hr);
        return;
    }
    CHostWindow window;
    if (!window.Create(&report->message)) return;
    CUserAuthentication authentication(options, store, log);
    CHandle passMutex;
    std::string mutexCause;
    const PassMutexState mutexBefore = ProbePassMutex(&passMutex, &mutexCause);
    log->Step("pass", "started: module " + name);
    {
        ComPtr<IKAEShellBrowser> browser = CAgentBrowser::Create(window.Handle(), &authentication);
        report->passRan = true;
        report->result = view->CreateViewWindow(browser.Get(), nullptr, nullptr);
    }
    authentication.Finish();
    DrainMessages(window);
    report->completionReceived = window.Completions() > 0;
    report->authRequests = authentication.Requests();
    report->auth = authentication.Outcome();
    if (report->auth != AuthOutcome::kNotAsked && report->auth != AuthOutcome::kSucceeded) {
        report->message = authentication.Message();
    }

    (void)view->DestroyViewWindow();
    view.Reset();
    report->agentObjectsReleased = AgentObjectsAlive() == 0;
    report->moduleUnloadable = module.ReleaseAndCheckUnload();

    if (report->result == S_OK && report->completionReceived) {
        report->outcome = RunOutcome::kOk;
    } else if (report->auth != AuthOutcome::kNotAsked && report->auth != AuthOutcome::kSucceeded) {
        report->outcome =
            report->auth == AuthOutcome::kError ? RunOutcome::kSetup : RunOutcome::kAuthFailed;
    } else if (FAILED(report->result) && report->authRequests == 0 &&
               mutexBefore == PassMutexState::kAbandoned) {
        report->outcome = RunOutcome::kBusy;
        report->message =
            "the pass mutex was abandoned (the pass that held it ended without releasing it), "
            "and the module answered busy; it is free now: run again";
    } else if (FAILED(report->result) && report->authRequests == 0 &&
               mutexBefore == PassMutexState::kUnavailable) {
        report->outcome = RunOutcome::kSetup;
        report->message =
            std::string("cannot open the pass mutex ") + kPassMutexName + ": " + mutexCause;
    } else if (FAILED(report->result) && report->authRequests == 0 &&
               (mutexBefore == PassMutexState::kHeld || PassMutexHeldElsewhere())) {
        report->outcome = RunOutcome::kBusy;
        report->message = "another pass is running (it holds the pass mutex)";
    } else if (FAILED(report->result) && report->authRequests == 0 &&
               OwnerLockHeldElsewhere(store)) {
        // The store object could not be made: another machine's pass of the
        // owner kept the owner's lock beyond the LockTimeout setting.
        report->outcome = RunOutcome::kBusy;
        report->message = "another pass of owner \"" + store.server.owner +
                          "\" is running (it holds the owner's lock on the store's server)";
    } else {
        report->outcome = RunOutcome::kPassFailed;
        report->message = !report->completionReceived
                              ? "the module posted no completion message"
                              : "the pass failed: " + HResultName(report->result);
    }
}

}  // namespace agent
