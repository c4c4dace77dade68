// For tests: one environment variable set (or, with a null value, unset),
// for good or while a ScopedEnvironment lives, then restored as it was.
#pragma once

#include <cstdlib>
#include <optional>
#include <string>

namespace detail {

// Sets `name` to `value`, or unsets it for a null value. On Windows
// _putenv_s changes the system's copy of the environment too, and an empty
// value unsets.
inline void SetEnvironment(const char* name, const char* value) {
#ifdef _WIN32
    _putenv_s(name, value != nullptr ? value : "");
#else
    if (value != nullptr) {
        ::setenv(name, value, 1);
    } else {
        ::unsetenv(name);
    }
#endif
}

class ScopedEnvironment {
  public:
    ScopedEnvironment(const char* name, const char* value) : name_(name) {
        if (const char* old = std::getenv(name)) old_ = old;
        SetEnvironment(name, value);
    }
    ~ScopedEnvironment() { SetEnvironment(name_, old_ ? old_->c_str() : nullptr); }
    ScopedEnvironment(const ScopedEnvironment&) = delete;
    ScopedEnvironment& operator=(const ScopedEnvironment&) = delete;

  private:
    const char* name_;
    std::optional<std::string> old_;
};

}  // namespace detail
