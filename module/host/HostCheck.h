// The host check: the module agrees to run only inside the programs that the
// machine's agent list names. DllMain runs it on process attach and refuses
// the load when it fails.
//
// The list is HKEY_LOCAL_MACHINE kProductKey\kShellSection, value
// kAgentListEntry (module/foundation/RegistryNames.h): a REG_SZ of full
// executable paths separated by ';', each compared with the loading
// executable's full path exactly (byte for byte, letter case included).
// Empty entries name nothing.
//
// The check reads the registry directly (never through the support library,
// which must not be loaded from inside DllMain) and takes no lock of the
// module's own.
#pragma once

#include <string_view>

// True when `executable` is one of the entries of `list`.
bool AgentListNames(std::string_view list, std::string_view executable);

// True when the full path of the running process's executable is named by
// the agent list. False when the list is missing, not a REG_SZ, empty, or
// does not name it, and when the executable's path cannot be had.
bool IsListedAgent();
