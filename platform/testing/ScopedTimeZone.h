// For tests: the local clock's time zone (TZ) set while the object lives,
// then restored as it was, set or unset. On Windows the C library reads TZ
// too, in a form without rules for daylight saving time ("EST5", "CET-1CEST"
// with the United States' rules).
#pragma once

#include <time.h>

#include <cstdlib>
#include <string>

#include "platform/testing/ScopedEnvironment.h"

namespace detail {

class ScopedTimeZone {
  public:
    ScopedTimeZone() {
        if (const char* tz = std::getenv("TZ")) {
            saved_ = tz;
            hadZone_ = true;
        }
    }
    explicit ScopedTimeZone(const char* zone) : ScopedTimeZone() { Set(zone); }
    ~ScopedTimeZone() {
        Put(hadZone_ ? saved_.c_str() : nullptr);
        ::tzset();
    }
    ScopedTimeZone(const ScopedTimeZone&) = delete;
    ScopedTimeZone& operator=(const ScopedTimeZone&) = delete;

    void Set(const char* zone) {
        Put(zone);
        ::tzset();
    }

  private:
    // Sets TZ to `zone`, or unsets it for NULL.
    static void Put(const char* zone) { SetEnvironment("TZ", zone); }

    std::string saved_;
    bool hadZone_ = false;
};

}  // namespace detail
