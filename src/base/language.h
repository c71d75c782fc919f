// SPDX-License-Identifier: MIT
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace duskmap {

// The user's languages as gettext takes them from the environment, two-letter codes joined by
// ":" in order of preference. The locale is the first of LC_ALL, LC_MESSAGES and LANG that is
// set; under the C and POSIX locales (or none) the answer is "en" whatever LANGUAGE says.
// Otherwise LANGUAGE, when set, is the list ("de_AT:fr" gives "de:fr"), else the locale's
// language ("de_DE.UTF-8" gives "de"). Reads the process's environment as it is now: call it
// before UseLanguage changes LANGUAGE.
std::string UserLocaleLanguage();

// The sub-folders of localeFolder that hold our catalogue (LC_MESSAGES/duskmap.mo), in the order
// the file system lists them, names beginning with "." left out. An installed program shares
// share/locale with every other package, so a folder without our catalogue is no language of ours.
std::vector<std::string> CatalogueLanguages(const std::string& localeFolder);

// For each code of languageCodes (":"-separated, as UserLocaleLanguage gives them) in turn: the
// first of CatalogueLanguages whose name begins with it, ASCII case ignored, so "pt" can become
// "pt_BR"; "en" (English needs no catalogue) ends the search. "en" when nothing matches or the
// folder does not exist.
std::string DefaultLanguageCode(const std::string& localeFolder, std::string_view languageCodes);

// The environment the program was started with ("NAME=value" each), taken while it loads. The
// program itself sets LANGUAGE to the interface language later; programs it starts (a terminal,
// the file manager, another window) are given this one instead, so they speak the user's
// languages, not the one chosen for Duskmap.
const std::vector<std::string>& UserEnvironment();
// UserEnvironment() as a null-terminated array for execve and posix_spawn; valid for the whole
// run.
char* const* UserEnvironmentBlock();
// A variable's value in UserEnvironment(); nullopt when it was not set.
std::optional<std::string> UserEnvironmentValue(std::string_view name);

} // namespace duskmap
