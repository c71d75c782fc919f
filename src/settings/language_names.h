// SPDX-License-Identifier: MIT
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

// The language's name as its speakers write it ("Deutsch" for de, "English" for en,
// "Österreichisches Deutsch" for de_AT), for the language menu and dialog, which a user who
// cannot read the current language must still find their way in. Looked up by the whole code,
// then by its language part ("de_LU" gives "Deutsch"), ASCII case ignored; else the English
// name of LanguageName without its trailing blank; else empty.
std::string NativeLanguageName(std::string_view code);

// The code of a line: the text before its first blank.
std::string_view LanguageLineCode(std::string_view line);

} // namespace duskmap
