// For tests: one environment variable set (or, with a null value, unset)
// while the object lives, then restored as it was, set or unset.
#pragma once

#include <cstdlib>
#include <optional>
#include <string>

namespace detail {

class ScopedEnvironment {
  public:
    ScopedEnvironment(const char* name, const char* value) : name_(name) {
        if (const char* old = std::getenv(name)) old_ = old;
        Set(name, value);
    }
    ~ScopedEnvironment() { Set(name_, old_ ? old_->c_str() : nullptr); }
    ScopedEnvironment(const ScopedEnvironment&) = delete;
    ScopedEnvironment& operator=(const ScopedEnvironment&) = delete;

  private:
    // Sets `name` to `value`, or unsets it for a null value. On Windows
    // _putenv_s changes the system's copy of the environment too, and an
    // empty value unsets.
    static void Set(const char* name, const char* value) {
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

    const char* name_;
    std::optional<std::string> old_;
};

}  // namespace detail
