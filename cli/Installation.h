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

// The components, as files beside the wendaro executable.
inline constexpr char kSupportLibraryFile[] = "libtandil6.so";
inline constexpr char kStoreServerFile[] = "libwendaro_store.so";
// The server store's (components/pgstore/), which `init --store` names.
inline constexpr char kServerStoreServerFile[] = "libwendaro_pgstore.so";
inline constexpr char kEventServerFile[] = "libwendaro_events.so";

// The full path of the running executable.
std::string ExecutablePath();
// `name` in the folder of the running executable.
std::string BesideExecutable(const char* name);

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
