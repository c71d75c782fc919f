#pragma once

#include <string>
#include <string_view>

namespace duskmap {

// Two-letter language of the user's locale (LC_ALL, LC_MESSAGES, LANG in that order):
// "de_DE.UTF-8" gives "de"; the C and POSIX locales give "en".
std::string UserLocaleLanguage();

// The first sub-folder of localeFolder (in the order the file system lists them) whose name
// begins with languageCode, ASCII case ignored, so "pt" can become "pt_BR"; "en" when none
// matches or the folder does not exist.
std::string DefaultLanguageCode(const std::string& localeFolder, std::string_view languageCode);

} // namespace duskmap
