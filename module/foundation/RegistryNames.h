// The registry names the module reads, spelled once. The install path and the
// agent list are read directly from the registry; everything else goes through the support
// library's registry reader, as key, section (a subkey) and entry (a value).
#pragma once

// HKEY_LOCAL_MACHINE: the product's key and the install directory in it.
inline constexpr char kProductKey[] = "SOFTWARE\\Tessarine";
inline constexpr char kInstallPathValue[] = "Path";

// HKEY_LOCAL_MACHINE kProductKey, section "Shell": the credential store's file.
inline constexpr char kShellSection[] = "Shell";
inline constexpr char kStoreResourceEntry[] = "Resource";

// HKEY_LOCAL_MACHINE kProductKey, section kShellSection: the programs the
// module agrees to be loaded by, as full executable paths separated by ';'
// and compared exactly (the host check). Read directly from the registry, as
// the install path is: the check runs in DllMain, where the support library
// must not be loaded.
inline constexpr char kAgentListEntry[] = "Agent";
inline constexpr char kAgentListSeparator = ';';

// HKEY_LOCAL_MACHINE kExtensionsKey, section "EventManager": the event
// manager's file.
inline constexpr char kExtensionsKey[] = "SOFTWARE\\Tessarine\\Extensions";
inline constexpr char kEventManagerSection[] = "EventManager";
inline constexpr char kEventManagerPathEntry[] = "Path";

// HKEY_CURRENT_USER kExtensionsKey, section "AccessManager": the application
// template file.
inline constexpr char kAccessManagerSection[] = "AccessManager";
inline constexpr char kTemplateListEntry[] = "EntList";

// HKEY_CURRENT_USER kProvisioningKey, section "Settings": whether a modify of
// an absent credential adds it (default 1).
inline constexpr char kProvisioningKey[] = "SOFTWARE\\Tessarine\\Extensions\\Provisioning";
inline constexpr char kSettingsSection[] = "Settings";
inline constexpr char kModifyNotExistEntry[] = "ModifyNotExist";
inline constexpr unsigned kDefaultModifyNotExist = 1;

// HKEY_CURRENT_USER kProductKey, section kShellSection: days that
// deleted-credential records are kept (default 30).
inline constexpr char kDeletedDaysEntry[] = "NDelDays";
