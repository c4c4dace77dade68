// Stored time stamps: the local clock's SYSTEMTIME as a 16-byte value,
// unprotected, under "Modified", "LastUsed" and "LastPwdChange".
//
// Byte layout: eight unsigned 16-bit fields, each least significant byte
// first, in this order: year, month (1-12), day of the week (0 = Sunday), day
// of the month, hour, minute, second, milliseconds. 2026-12-22 13:47:20.887, a
// Tuesday, is EA 07 0C 00 02 00 16 00 0D 00 2F 00 14 00 77 03.
#pragma once

#include <array>

#include "platform/Time.h"
#include "platform/Types.h"

inline constexpr DWORD kTimeStampSize = 16;

using TimeStampBytes = std::array<BYTE, kTimeStampSize>;

// The stored form of `time`.
TimeStampBytes EncodeTimeStamp(const SYSTEMTIME& time);

// The stored form of the local clock's current time (GetLocalTime).
TimeStampBytes CurrentTimeStamp();

// Reads a stored value back. False, leaving *time untouched, unless `data`
// holds exactly kTimeStampSize bytes.
bool DecodeTimeStamp(const BYTE* data, DWORD length, SYSTEMTIME* time);
