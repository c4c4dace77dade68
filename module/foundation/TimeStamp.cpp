/*
 * Turns a SYSTEMTIME into its stored bytes and back. Both directions walk the same table of field
 * pointers, so they agree on the order whatever the struct's own layout is.
 */
#include "module/foundation/TimeStamp.h"

namespace {

constexpr int kFieldCount = kTimeStampSize / sizeof(WORD);

// The fields in stored order.
WORD* Fields(SYSTEMTIME& time, int index) {
    WORD* const fields[kFieldCount] = {&time.wYear,   &time.wMonth,       &time.wDayOfWeek,
                                       &time.wDay,    &time.wHour,        &time.wMinute,
                                       &time.wSecond, &time.wMilliseconds};
    return fields[index];
}

}  // namespace

TimeStampBytes EncodeTimeStamp(const SYSTEMTIME& time) {
    // Fields hands out writable pointers, so encoding works on a copy of the const input.
    SYSTEMTIME copy = time;
    TimeStampBytes bytes{};
    for (int i = 0; i < kFieldCount; ++i) {
        const WORD value = *Fields(copy, i);
        bytes[2 * i] = static_cast<BYTE>(value & 0xFF);
        // Year 2026 is 0x07EA: EA goes to byte 0, 07 to byte 1.
        bytes[2 * i + 1] = static_cast<BYTE>(value >> 8);
    }
    return bytes;
}

TimeStampBytes CurrentTimeStamp() {
    SYSTEMTIME now{};
    GetLocalTime(&now);
    return EncodeTimeStamp(now);
}

bool DecodeTimeStamp(const BYTE* data, DWORD length, SYSTEMTIME* time) {
    if (data == nullptr || length != kTimeStampSize || time == nullptr) return false;
    SYSTEMTIME decoded{};
    for (int i = 0; i < kFieldCount; ++i) {
        *Fields(decoded, i) = static_cast<WORD>(data[2 * i] | (data[2 * i + 1] << 8));
    }
    *time = decoded;
    return true;
}
