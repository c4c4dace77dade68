// The administrator's time texts: how an instruction's CREATIONTIME and
// EXECUTIONTIME are written, and the one strict reader of the times an
// administrator gives (`queue --at`, an import file's "at") and of the texts
// written here. The module's own reader of a stored time is lenient on
// purpose and lives with the instruction record.
//
//   written   "YYYY-MM-DD hh:mm:ss.mmmZ", UTC, every field with all its
//             digits: "2011-05-09 13:45:10.250Z"
//   read      "YYYY-MM-DD HH:MM", then optionally ":SS" and then ".mmm",
//             then "Z" for UTC or, where local time is allowed, nothing for
//             the local time zone (the TZ variable's, as for any program)
#pragma once

#include <chrono>
#include <string>
#include <string_view>

#include "platform/Time.h"

std::string FormatTimeText(const SYSTEMTIME& utc);

// How ParseTimeText takes a text without the trailing "Z".
enum class ZonelessTime {
    kRefused,  // only UTC texts: what FormatTimeText writes
    kLocal,    // the local time zone's time, converted to UTC
};

// The UTC time of `text`, day of the week filled. False, with *utc untouched
// and the reason in *why (may be NULL), for any other text: a field that is
// not all digits, a separator out of place, a date or time of day that
// SystemTimeToFileTime refuses, and a local time that the local clock skips
// or that cannot be converted.
bool ParseTimeText(std::string_view text, ZonelessTime zoneless, SYSTEMTIME* utc,
                   std::string* why = nullptr);

// `time` moved by `offset` (either way); `time` itself when either end is
// not a time SystemTimeToFileTime takes.
SYSTEMTIME ShiftTime(const SYSTEMTIME& time, std::chrono::milliseconds offset);
