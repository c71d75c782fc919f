// SPDX-License-Identifier: MIT
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace duskmap {

// Alternatives separated by "|", as the headless run's filters and the file search take them. A
// pattern holding "*" or "?" must match the whole text ("*" any run, "?" one character; a "*" is
// put in front); any other pattern matches anywhere. Letter case is ignored: both sides go
// through SearchUpcase. Empty pieces ("a||b", "|a", "a|") are no patterns.
class TSearchPatterns {
  public:
    explicit TSearchPatterns(std::string_view patterns);

    // No pattern at all: the caller decides what that means (everything passes, as a rule).
    bool Empty() const { return patterns_.empty(); }
    // True when any pattern matches text, which must already be upper case (ToSearchText).
    bool Matches(std::u16string_view text) const;

  private:
    struct TPattern {
        std::u16string text; // upper case
        bool wildcard = false;
    };
    std::vector<TPattern> patterns_;
};

// Include and exclude patterns of the headless run.
class TPathFilter {
  public:
    TPathFilter(std::string_view include, std::string_view exclude)
        : include_(include), exclude_(exclude) {}

    bool Empty() const { return include_.Empty() && exclude_.Empty(); }
    // True when text passes: no include pattern or one matches, and no exclude pattern matches.
    bool Passes(std::string_view text) const;

  private:
    TSearchPatterns include_;
    TSearchPatterns exclude_;
};

// Upper case of a UTF-16 code unit, for searches (full Unicode, not only ASCII).
char16_t SearchUpcase(char16_t unit);

// UTF-8 text as upper-cased UTF-16 code units.
std::u16string ToSearchText(std::string_view text);
// The same, appended to out (which keeps its capacity between calls).
void AppendSearchText(std::string_view text, std::u16string& out);

// True when text matches the wildcard pattern as a whole (both already upper case).
bool WildcardMatch(std::u16string_view pattern, std::u16string_view text);

} // namespace duskmap
