// CAgentBrowser: the browser object the agent hands the view's
// CreateViewWindow. It answers IKAEShellBrowser with the host window and
// IAuthRequest with the agent's user authentication.
//
// The agent's own COM objects count in the agent's module object, so that
// after a pass the agent can tell whether the view released everything it
// was given (AgentObjectsAlive).
#pragma once

#include "agent/UserAuthentication.h"
#include "module/host/AuthRequest.h"
#include "module/host/KAEShellBrowser.h"
#include "platform/ComObject.h"

namespace agent {

class CAgentBrowser
    : public CComObjectRoot<CAgentBrowser, ComInterface<IKAEShellBrowser, IID_IKAEShellBrowser>,
                            ComInterface<IAuthRequest, IID_IAuthRequest>>,
      public IKAEShellBrowser,
      public IAuthRequest {
  public:
    static constexpr bool kAggregatable = false;

    CAgentBrowser() = default;
    CAgentBrowser(const CAgentBrowser&) = delete;
    CAgentBrowser& operator=(const CAgentBrowser&) = delete;

    // Makes a browser with one reference for the caller. `authentication`
    // must outlive every use of the browser's IAuthRequest.
    static ComPtr<IKAEShellBrowser> Create(HWND window, CUserAuthentication* authentication);

    HRESULT STDMETHODCALLTYPE GetHostWindow(HWND* window) override;
    HRESULT STDMETHODCALLTYPE Authenticate(IUnknown* callback, LONG mode) override;

  protected:
    ~CAgentBrowser() = default;

  private:
    HWND window_ = nullptr;
    CUserAuthentication* authentication_ = nullptr;
};

// The agent's COM objects (browsers) not yet destroyed.
LONG AgentObjectsAlive();

}  // namespace agent
