#include "components/store/CreationError.h"

#include <mutex>

namespace store {

namespace {

// Process-wide rather than per thread: thread-local storage in a library
// that is unloaded again leaves a stale entry in every thread's table of
// such storage, which leak checkers then read.
std::mutex errorMutex;
std::string lastCreationError;  // guarded by errorMutex

}  // namespace

void SetLastCreationError(const std::string& message) {
    const std::lock_guard<std::mutex> guard(errorMutex);
    lastCreationError = message;
}

const char* LastCreationError() {
    const std::lock_guard<std::mutex> guard(errorMutex);
    return lastCreationError.c_str();
}

}  // namespace store
