#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace duskmap {

// Two-letter language of the user's locale (LC_ALL, LC_MESSAGES, LANG in that order):
// "de_DE.UTF-8" gives "de"; the C and POSIX locales give "en".
std::string UserLocaleLanguage();

// The sub-folders of localeFolder that hold our catalogue (LC_MESSAGES/duskmap.mo), in the order
// the file system lists them, names beginning with "." left out. An installed program shares
// share/locale with every other package, so a folder without our catalogue is no language of ours.
std::vector<std::string> CatalogueLanguages(const std::string& localeFolder);

// The first of CatalogueLanguages whose name begins with languageCode, ASCII case ignored, so
// "pt" can become "pt_BR"; "en" when none matches or the folder does not exist.
std::string DefaultLanguageCode(const std::string& localeFolder, std::string_view languageCode);

} // namespace duskmap
