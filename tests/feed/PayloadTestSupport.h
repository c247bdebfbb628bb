#pragma once

// Helpers shared by the payload parser tests.

#include "feed/JsonRef.h"

#include <gtest/gtest.h>

#include <clocale>
#include <string>

namespace velmora::test {

inline JsonRef json(std::string_view text) {
    JsonRef ref = JsonRef::parse(text);
    EXPECT_TRUE(ref.isValid()) << "test JSON does not parse: " << text;
    return ref;
}

// The process locales a table runs under: the C locale, and a German one in
// which the C library's own strtod reads "1,5" and not "1.5".
inline const char* const kLocales[] = {"C", "de_DE.UTF-8"};

// Switches the C library's locale for one scope, as Qt does at start-up from
// the environment.
class ScopedLocale {
public:
    explicit ScopedLocale(const char* name) {
        const char* old = std::setlocale(LC_ALL, nullptr);
        saved_ = old ? old : "C";
        active_ = std::setlocale(LC_ALL, name) != nullptr;
    }
    ~ScopedLocale() { std::setlocale(LC_ALL, saved_.c_str()); }
    ScopedLocale(const ScopedLocale&) = delete;
    ScopedLocale& operator=(const ScopedLocale&) = delete;
    bool active() const { return active_; }

private:
    std::string saved_;
    bool active_ = false;
};

}  // namespace velmora::test

// Runs the enclosing block once per locale of kLocales; a locale that is not
// installed fails the test (the build machine has it).
#define VELMORA_FOR_EACH_LOCALE(var)                                               \
    for (const char* var : ::velmora::test::kLocales)                              \
        if (::velmora::test::ScopedLocale guard_##var(var); !guard_##var.active()) \
            ADD_FAILURE() << "locale not installed: " << var;                      \
        else
