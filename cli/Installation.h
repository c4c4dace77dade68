// What the wendaro command knows about an installation: the home folder's
// files, the components built beside the executable and the registry names
// that only the command writes. The checks every subcommand makes before it
// touches anything are agent/HomeCheck.h.
#pragma once

#include <string>

#include "platform/Registry.h"

namespace cli {

inline constexpr char kMachineHiveFile[] = "machine.reg";
inline constexpr char kUserHiveFile[] = "user.reg";
inline constexpr char kTemplateFile[] = "templates.ini";

// The components beside the wendaro executable, by their platform names
// (ComponentPath gives their files).
inline constexpr char kSupportLibraryName[] = "tandil6.dll";
inline constexpr char kStoreServerName[] = "wendaro_store.dll";
// The server store's (components/pgstore/), which `init --store` names.
inline constexpr char kServerStoreServerName[] = "wendaro_pgstore.dll";
inline constexpr char kEventServerName[] = "wendaro_events.dll";

// The full path of the running executable.
std::string ExecutablePath();
// `name` in the folder of the running executable.
std::string BesideExecutable(const char* name);
// The file of the component `name` (one of the names above) beside the
// running executable.
std::string ComponentPath(const char* name);

bool PathExists(const std::string& path);

// The store's server file: the machine hive's Shell\Resource, else the one
// beside the executable.
std::string StoreServerPath();

// Writes the registry value `name` of `key` under `root` (the key made when
// missing); false with a one-line *message.
bool WriteRegistryValue(HKEY root, const std::string& key, const char* name, DWORD type,
                        const BYTE* data, DWORD size, std::string* message);
// Removes the value, if it is there; false with a one-line *message.
bool DeleteRegistryValue(HKEY root, const std::string& key, const char* name, std::string* message);

}  // namespace cli
