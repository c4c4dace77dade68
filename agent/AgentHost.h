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
// pass mutex held by another pass (the module says E_FAIL either way): the
// host then tries the mutex itself, on its own thread, and reports busy
// when another thread or process holds it, or a setup failure with the cause
// when the mutex cannot be opened.
#pragma once

#include <string>

#include "agent/AgentTypes.h"
#include "agent/StepLog.h"

namespace agent {

// The file LoadLibraryA is given for `name`: a bare kModuleFile is loaded by
// name when the module's file sits beside the executable, else from the
// machine's install folder (HKEY_LOCAL_MACHINE\SOFTWARE\Tessarine "Path")
// when that is set; anything else is used as given.
std::string ModuleLoadName(const std::string& name);

// Steps 1 to 5 on the calling thread, with the database at `databasePath`
// checking the passphrase. Fills report->result, completionReceived, the
// authentication fields, moduleUnloadable, agentObjectsReleased and
// outcome; kSetup with a message when the module cannot be loaded or made
// to give a view.
void RunHostedPass(const AgentOptions& options, const std::string& databasePath, CStepLog* log,
                   PassReport* report);

}  // namespace agent
