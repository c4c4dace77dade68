// The agent's host side of one provisioning pass, as the real agent runs it:
//
//   1. Load the module (LoadLibraryA), take its DllGetClassObject, get the
//      class object of CLSID_KAEShellView and make a view (IKAEShellView).
//   2. Create the host window and a browser object that answers
//      IKAEShellBrowser (the host window) and IAuthRequest (the user's
//      passphrase, CUserAuthentication).
//   3. CreateViewWindow: the module runs the whole pass on this thread and
//      returns when it is over; meanwhile it may call Authenticate and wait
//      for the answer in its own message pump.
//   4. Run the thread's message loop until the completion message has been
//      dispatched to the host window. The module posts it before
//      CreateViewWindow returns, so the loop only drains what is queued and
//      never blocks.
//   5. Release the view and the class object, check DllCanUnloadNow and
//      that the view released the browser, FreeLibrary.
//
// A pass that failed without asking for authentication may have found the
// pass mutex held by another pass, abandoned by one that ended holding it,
// or not to be had at all (the module says E_FAIL for each). So the host
// looks at the mutex just before the pass, without changing how the view
// finds it, and again after it: the pass is busy when the mutex was held or
// abandoned before (abandoned: the module released it, and the next pass
// runs), or is held now by another thread or process; a setup error, with
// the platform's reason, when the mutex could not be opened.
#pragma once

#include <string>

#include "agent/AgentTypes.h"
#include "agent/HomeStore.h"
#include "agent/StepLog.h"

namespace agent {

// The file LoadLibraryA is given for `name`: a bare kModuleFile is loaded by
// name when the module's file sits beside the executable, else from the
// machine's install folder (HKEY_LOCAL_MACHINE\SOFTWARE\Tessarine "Path")
// when that is set; anything else is used as given.
std::string ModuleLoadName(const std::string& name);

// Steps 1 to 5 on the calling thread, with the home's store `store`
// checking the passphrase, and telling a pass that the owner's lock on a
// store's server kept from starting (busy). Fills report->result, completionReceived, the
// authentication fields, moduleUnloadable, agentObjectsReleased and
// outcome; kSetup with a message when the module cannot be loaded or made
// to give a view.
void RunHostedPass(const AgentOptions& options, const HomeStore& store, CStepLog* log,
                   PassReport* report);

}  // namespace agent
