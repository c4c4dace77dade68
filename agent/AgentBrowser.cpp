/*
 * Builds the browser object for the view and answers its calls from the two pointers stored in
 * Create.
 */
#include "agent/AgentBrowser.h"

#include <span>

namespace agent {
namespace {

// The agent serves no classes; its module object only counts its objects.
CComModule g_agentModule{std::span<ComClassEntry>{}};

}  // namespace

ComPtr<IKAEShellBrowser> CAgentBrowser::Create(HWND window, CUserAuthentication* authentication) {
    auto* browser = new CComObject<CAgentBrowser>();
    browser->window_ = window;
    browser->authentication_ = authentication;
    ComPtr<IKAEShellBrowser> result;
    // Attach takes over the new object's first reference without adding one. An extra reference
    // would keep the browser alive and AgentObjectsAlive above zero after the pass.
    result.Attach(browser);
    return result;
}

HRESULT STDMETHODCALLTYPE CAgentBrowser::GetHostWindow(HWND* window) {
    if (window == nullptr) return E_POINTER;
    *window = window_;
    return S_OK;
}

HRESULT STDMETHODCALLTYPE CAgentBrowser::Authenticate(IUnknown* callback, LONG mode) {
    return authentication_->Start(callback, mode);
}

LONG AgentObjectsAlive() { return g_agentModule.GetLockCount(); }

}  // namespace agent
