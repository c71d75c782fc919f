// SPDX-License-Identifier: MIT
#pragma once

#include <clocale>
#include <string>

namespace duskmap::test {

// The C library's locale (every category) switched for the length of a scope, then put back.
// Ok() is false when the system lacks it: tools/install-deps.sh test generates de_DE.UTF-8,
// en_US.UTF-8 and fr_FR.UTF-8.
class ScopedCLocale {
  public:
    explicit ScopedCLocale(const char* name) : saved_(std::setlocale(LC_ALL, nullptr)) {
        ok_ = std::setlocale(LC_ALL, name) != nullptr;
    }
    ~ScopedCLocale() { std::setlocale(LC_ALL, saved_.c_str()); }
    ScopedCLocale(const ScopedCLocale&) = delete;
    ScopedCLocale& operator=(const ScopedCLocale&) = delete;

    bool Ok() const { return ok_; }

  private:
    std::string saved_;
    bool ok_ = false;
};

// The locales the number tests run under, with the separators Qt's locale data gives them.
struct TestLocale {
    const char* name;
    const char* thousands;
    const char* decimal;
};
inline constexpr TestLocale kTestLocales[] = {
    {"en_US.UTF-8", ",", "."},
    {"de_DE.UTF-8", ".", ","},
    {"fr_FR.UTF-8", "\u202f", ","}, // a narrow no-break space
};

} // namespace duskmap::test
