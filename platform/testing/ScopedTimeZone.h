// For tests: the local clock's time zone (TZ) set while the object lives,
// then restored as it was, set or unset.
#pragma once

#include <time.h>

#include <cstdlib>
#include <string>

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
        if (hadZone_) {
            ::setenv("TZ", saved_.c_str(), 1);
        } else {
            ::unsetenv("TZ");
        }
        ::tzset();
    }
    ScopedTimeZone(const ScopedTimeZone&) = delete;
    ScopedTimeZone& operator=(const ScopedTimeZone&) = delete;

    void Set(const char* zone) {
        ::setenv("TZ", zone, 1);
        ::tzset();
    }

  private:
    std::string saved_;
    bool hadZone_ = false;
};

}  // namespace detail
