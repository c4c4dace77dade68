// The order in which instructions run: by execution time, then by creation
// time.
#pragma once

#include "platform/Time.h"

class CInstructionObject;

// One instruction's place in the queue's order. The queue fills the first
// time with the instruction's execution time and the second with its
// creation time.
struct InstructionTimeKey {
    SYSTEMTIME executionTime;
    SYSTEMTIME creationTime;
    CInstructionObject* instruction;  // Not owned: the pass owns its instructions.
};

// Negative, zero or positive as `a` orders before, equal to or after `b`:
// execution times compared as file times, and equal ones by creation time.
// A time that is not a valid calendar time (SystemTimeToFileTime refuses it)
// orders before every valid one, and two invalid ones are equal on that
// field, so such instructions run first, in creation order where that is
// valid. Keys equal in both times keep no particular order.
int CompareInstructionTimes(const InstructionTimeKey* a, const InstructionTimeKey* b);
