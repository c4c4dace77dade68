// The store names of the "ProvManager" section and its key items, spelled
// once. The names that instruction sections share ("OperationType",
// "ResultCode", "Modified", "LastUsed") come from the instructions' header.
#pragma once

#include "module/instructions/InstructionNames.h"

// The section that lists the user's items: instructions and key items alike.
inline constexpr char kProvManagerSection[] = "ProvManager";
// Counter (StoredValueCodec.h) of the items written so far; the next item is
// written under this number.
inline constexpr char kCounterValue[] = "Counter";
// Item values, numbered names (StoredValueCodec.h) "ProvItem0", "ProvItem1",
// ...; the text of each names the item's section.
inline constexpr char kProvItemPrefix[] = "ProvItem";

// Values of a key item section.
inline constexpr char kKeyTypeValue[] = "KEYTYPE";
inline constexpr char kPublicKeyValue[] = "PublicKey";
inline constexpr char kPrivateKeyValue[] = "PrivateKey";
// KEYTYPE texts: the user's own pair, and a temporary pair that is only read.
inline constexpr char kUserKeyType[] = "USER";
inline constexpr char kTempKeyType[] = "TEMP";
// The ResultCode of a key item.
inline constexpr char kKeysResultCode[] = "KEYS";
