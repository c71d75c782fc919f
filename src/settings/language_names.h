#pragma once

#include <span>
#include <string>
#include <string_view>

namespace duskmap {

// The language list of the language dialog and menu: line 0 is empty, every other line is a
// language code, one blank and the English name of the language (a few names end in a blank,
// which belongs to the name).
std::span<const std::string_view> LanguageLines();

// The name part of the first line that begins with code and a blank (case-sensitive); empty
// when there is none.
std::string LanguageName(std::string_view code);

// The code of a line: the text before its first blank.
std::string_view LanguageLineCode(std::string_view line);

} // namespace duskmap
