/*
 * Keeps a separate last-error value for each thread, and wipes memory through explicit_bzero,
 * which the compiler may not drop as a dead store.
 */
#include "platform/Types.h"

#include <cstring>

namespace {
thread_local DWORD t_lastError = ERROR_SUCCESS;
}

extern "C" DWORD GetLastError() { return t_lastError; }

extern "C" void SetLastError(DWORD error) { t_lastError = error; }

extern "C" void* SecureZeroMemory(void* destination, SIZE_T length) {
    if (destination != nullptr && length != 0) {
        explicit_bzero(destination, length);
    }
    return destination;
}
