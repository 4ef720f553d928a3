#pragma once
// Switches the process's C locale (all categories) for the life of the object, as the console's
// Qt does from the environment, and restores the one before; sets environment variables for
// child processes. scripts/setup generates the locales that the tests name.
#include <gtest/gtest.h>

#include <clocale>
#include <cstdlib>
#include <optional>
#include <string>

namespace kavix::testing {

// The locales the tests run under: a comma as decimal separator in all three, a narrow no-break
// space as thousands separator in French, a dotless upper-case i in Turkish.
inline constexpr const char* kTestLocales[] = {"de_DE.UTF-8", "fr_FR.UTF-8", "tr_TR.UTF-8"};

class ScopedCLocale {
  public:
    explicit ScopedCLocale(const char* name) : before_(std::setlocale(LC_ALL, nullptr)) {
        active_ = std::setlocale(LC_ALL, name) != nullptr;
        EXPECT_TRUE(active_) << "locale " << name << " is missing: run scripts/setup";
    }
    ~ScopedCLocale() { std::setlocale(LC_ALL, before_.c_str()); }
    ScopedCLocale(const ScopedCLocale&) = delete;
    ScopedCLocale& operator=(const ScopedCLocale&) = delete;
    bool active() const { return active_; }

  private:
    std::string before_;
    bool active_ = false;
};

// Sets an environment variable for the life of the object; children started meanwhile inherit it.
class ScopedEnvironment {
  public:
    ScopedEnvironment(const char* name, const std::string& value) : name_(name) {
        if (const char* before = std::getenv(name)) before_ = before;
        ::setenv(name, value.c_str(), 1);
    }
    ~ScopedEnvironment() {
        if (before_) {
            ::setenv(name_, before_->c_str(), 1);
        } else {
            ::unsetenv(name_);
        }
    }
    ScopedEnvironment(const ScopedEnvironment&) = delete;
    ScopedEnvironment& operator=(const ScopedEnvironment&) = delete;

  private:
    const char* name_;
    std::optional<std::string> before_;
};

}  // namespace kavix::testing
