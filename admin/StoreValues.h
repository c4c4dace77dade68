// Reading and writing the store's plain values as the administrator's side
// and a pass agree on them: text with its terminating NUL, counters as four
// bytes least significant first, numbered item names.
#pragma once

#include <string>

#include "module/host/ManageStorage.h"

namespace admin {

// Prefix of the item names of "ProvManager": ItemName(kProvItemPrefix, n) is
// "ProvItem<n>", as kProvItemFormat prints it.
inline constexpr char kProvItemPrefix[] = "ProvItem";

// prefix followed by `index` in decimal ("ProvItem3", "CfgItem0").
std::string ItemName(const char* prefix, unsigned long index);

// The text value `name` of the current section: its bytes up to the first
// NUL. false when the value is absent (or not readable, as a protected value
// without the protection objects is).
bool ReadText(IManageStorage* store, const char* name, std::string* text);

// The counter `name` of the current section: false when absent, true with
// *counter its first four bytes as a signed number, least significant first.
// A value shorter than four bytes gives *counter = -1 (no usable count).
bool ReadCounter(IManageStorage* store, const char* name, LONG* counter);

// Writes `text` with its terminating NUL, unprotected.
HRESULT WriteText(IManageStorage* store, const char* name, const std::string& text);

// Writes `counter` as four bytes, least significant first, unprotected.
HRESULT WriteCounter(IManageStorage* store, const char* name, DWORD counter);

}  // namespace admin
