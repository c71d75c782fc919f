/*
 * Works out which translation to use: the user's language is read from the locale variables, and
 * the installed catalogues are listed from a locale folder. The first catalogue whose name starts
 * with that language is chosen, falling back to "en".
 */
#include "app/language.h"

#include <cstdlib>
#include <filesystem>

#include "app/clparameters.h"

namespace duskmap {

std::string UserLocaleLanguage() {
    for (const char* variable : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
        const char* value = std::getenv(variable);
        // An unset or empty variable defers to the next one, so an empty LC_ALL does not hide
        // LANG.
        if (!value || !*value) continue;
        std::string_view locale(value);
        // Cuts at the first "_", "." or "@", so "sr@latin" gives "sr"; a value without these is
        // kept whole.
        locale = locale.substr(0, locale.find_first_of("_.@"));
        // A value such as ".UTF-8" leaves nothing before the cut and is treated like C.
        if (locale.empty() || locale == "C" || locale == "POSIX") return "en";
        std::string code(locale);
        for (char& c : code) {
            if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        }
        return code;
    }
    return "en";
}

std::vector<std::string> CatalogueLanguages(const std::string& localeFolder) {
    std::vector<std::string> codes;
    std::error_code ec;
    // Any iteration error, including a missing folder, ends the loop and returns what was
    // gathered.
    for (std::filesystem::directory_iterator it(localeFolder, ec), end; !ec && it != end;
         it.increment(ec)) {
        const std::string name = it->path().filename().string();
        if (name.empty() || name[0] == '.') continue;
        if (std::filesystem::is_regular_file(it->path() / "LC_MESSAGES" / "duskmap.mo", ec))
            codes.push_back(name);
    }
    return codes;
}

std::string DefaultLanguageCode(const std::string& localeFolder, std::string_view languageCode) {
    for (const std::string& name : CatalogueLanguages(localeFolder)) {
        // "pt" matches "pt_BR" or "PT"; the first match in listing order wins.
        if (name.size() >= languageCode.size() &&
            EqualsIgnoreAsciiCase(std::string_view(name).substr(0, languageCode.size()),
                                  languageCode)) {
            return name;
        }
    }
    return "en";
}

} // namespace duskmap
