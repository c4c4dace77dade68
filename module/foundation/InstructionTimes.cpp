/*
 * Orders two keys by converting each calendar time to a file time. Creation times are looked at
 * only when the execution times tie.
 */
#include "module/foundation/InstructionTimes.h"

namespace {

int CompareTimes(const SYSTEMTIME& a, const SYSTEMTIME& b) {
    FILETIME fileA{};
    FILETIME fileB{};
    const bool validA = SystemTimeToFileTime(&a, &fileA) != FALSE;
    const bool validB = SystemTimeToFileTime(&b, &fileB) != FALSE;
    // A refused time has no file time to compare, so validity decides: valid `a` against invalid
    // `b` gives 1.
    if (!validA || !validB) return validA == validB ? 0 : (validA ? 1 : -1);
    return CompareFileTime(&fileA, &fileB);
}

}  // namespace

int CompareInstructionTimes(const InstructionTimeKey* a, const InstructionTimeKey* b) {
    const int execution = CompareTimes(a->executionTime, b->executionTime);
    if (execution != 0) return execution;
    return CompareTimes(a->creationTime, b->creationTime);
}
