// Which items of "ProvManager" count as key items, one rule for every reader:
// the pass (the published key it looks for first, and the private keys it
// tries on an instruction's key), the administrator's side (the key it
// encrypts for) and the agent's report. Readers that took different items
// would have the administrator encrypt for a key whose private half the
// pass never tries.
//
// - Only items numbered below Counter. A publication writes its item name,
//   the item's values and, last, Counter + 1, and commits them with one Save
//   (keys/KeyPublication.cpp); an item at number Counter is one whose
//   publication did not complete, and the next one is written over it.
// - The user's own pair is the KEYTYPE text "USER" exactly: not a part of it
//   ("", "U", "US") nor a longer text that contains it. Items whose type
//   contains "TEMP" are temporary pairs, only read.
#pragma once

#include <string_view>

#include "module/pass/ProvisionNames.h"

// Whether a key item of type `keyType` is the user's own pair.
inline bool IsUserKeyType(std::string_view keyType) { return keyType == kUserKeyType; }

// Whether a key item of type `keyType` is one of type `wanted`: the user's
// pair for kUserKeyType (exactly), a temporary pair for kTempKeyType (any
// type that contains it).
inline bool IsKeyItemOfType(std::string_view keyType, std::string_view wanted) {
    if (wanted == kUserKeyType) return IsUserKeyType(keyType);
    return keyType.find(wanted) != std::string_view::npos;
}
