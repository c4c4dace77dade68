// Keeping the process's secrets out of core dumps. A process that reads the
// user's passphrase, a password or an import file holds them in memory; a
// crash would write that memory to a core file, and a process that may be
// dumped can also be read by a debugger of the same user. The agent and the
// wendaro command turn both off before they read anything secret.
#pragma once

namespace agent {

// Marks the process as not dumpable (PR_SET_DUMPABLE 0: no core file, no
// attaching by other processes of the user) and sets its core file size
// limit to 0, soft and hard, so that no child it starts dumps either. On
// Windows (CoreDumpsWindows.cpp) a crash ends the process before Windows
// Error Reporting can save a dump of it, and no report dialog is shown;
// attaching a debugger is not prevented there. False when a setting failed;
// the process goes on without it.
bool DisableCoreDumps();

}  // namespace agent
