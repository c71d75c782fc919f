#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace duskmap {

// Include and exclude patterns of the headless run, separated by "|". A pattern holding "*" or
// "?" must match the whole text ("*" any run, "?" one character; a "*" is put in front); any
// other pattern matches anywhere. Letter case is ignored. Empty pieces ("a||b", "|a") are no
// patterns.
class TPathFilter {
  public:
    TPathFilter(std::string_view include, std::string_view exclude);

    bool Empty() const { return include_.empty() && exclude_.empty(); }
    // True when text passes: no include pattern or one matches, and no exclude pattern matches.
    bool Passes(std::string_view text) const;

  private:
    struct TPattern {
        std::u16string text; // upper case
        bool wildcard = false;
    };
    static std::vector<TPattern> split(std::string_view patterns);
    static bool matches(const TPattern& pattern, const std::u16string& text);

    std::vector<TPattern> include_;
    std::vector<TPattern> exclude_;
};

// Upper case of a UTF-16 code unit, for searches (full Unicode, not only ASCII).
char16_t SearchUpcase(char16_t unit);

// UTF-8 text as upper-cased UTF-16 code units.
std::u16string ToSearchText(std::string_view text);

// True when text matches the wildcard pattern as a whole (both already upper case).
bool WildcardMatch(std::u16string_view pattern, std::u16string_view text);

} // namespace duskmap
