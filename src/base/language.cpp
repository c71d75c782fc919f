// SPDX-License-Identifier: MIT
#include "base/language.h"

#include <cstdlib>
#include <filesystem>

#include "base/clparameters.h"

// The process environment, read once at load time by startEnvironment.
extern char** environ;

namespace duskmap {

namespace {

// "de_DE.UTF-8" and "de@euro" give "de", in lower case.
std::string languageOf(std::string_view locale) {
    // When none of "_", "." or "@" occurs the whole text is the code, so "fr" stays "fr"; an entry
    // such as "_US" gives an empty code, which the caller skips.
    std::string code(locale.substr(0, locale.find_first_of("_.@")));
    for (char& c : code) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return code;
}

struct TStartEnvironment {
    std::vector<std::string> entries;
    std::vector<char*> block;
};

// Copies every entry once, then points block at the copies' characters with a null pointer at the
// end. The vector is complete before the pointers are taken, so later growth never moves them; the
// static copy lives for the whole run.
const TStartEnvironment& startEnvironment() {
    static const TStartEnvironment captured = [] {
        TStartEnvironment env;
        for (char** entry = environ; entry && *entry; ++entry)
            env.entries.emplace_back(*entry);
        for (std::string& entry : env.entries)
            env.block.push_back(entry.data());
        env.block.push_back(nullptr);
        return env;
    }();
    return captured;
}

// Taken while the program loads, before anything in it changes the environment.
[[maybe_unused]] const bool startEnvironmentTaken = (startEnvironment(), true);

} // namespace

std::string UserLocaleLanguage() {
    std::string_view locale;
    // The first of the three that is set and non-empty wins; an empty LC_ALL is passed over as if
    // unset.
    for (const char* variable : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
        const char* value = std::getenv(variable);
        if (value && *value) {
            locale = value;
            break;
        }
    }
    // As gettext: the C locale shows the program's own texts, and only then is LANGUAGE ignored
    // (C.UTF-8 is not the C locale here).
    if (locale.empty() || locale == "C" || locale == "POSIX") return "en";
    const char* language = std::getenv("LANGUAGE");
    std::string_view list = language && *language ? std::string_view(language) : locale;
    std::string codes;
    // Splits on ":" and keeps order; empty entries are skipped and "C" or "POSIX" in the list
    // count as "en". Example: LANGUAGE "de_AT::C:fr" gives "de:en:fr".
    while (!list.empty()) {
        const size_t colon = list.find(':');
        const std::string_view entry = list.substr(0, colon);
        list = colon == std::string_view::npos ? std::string_view() : list.substr(colon + 1);
        std::string code = languageOf(entry);
        if (code == "c" || code == "posix") code = "en";
        if (code.empty()) continue;
        codes += (codes.empty() ? "" : ":") + code;
    }
    return codes.empty() ? "en" : codes;
}

std::vector<std::string> CatalogueLanguages(const std::string& localeFolder) {
    std::vector<std::string> codes;
    std::error_code ec;
    // The error_code form never throws: a missing folder sets ec, the loop does not run and the
    // result is empty.
    for (std::filesystem::directory_iterator it(localeFolder, ec), end; !ec && it != end;
         it.increment(ec)) {
        const std::string name = it->path().filename().string();
        if (name.empty() || name[0] == '.') continue;
        if (std::filesystem::is_regular_file(it->path() / "LC_MESSAGES" / "duskmap.mo", ec))
            codes.push_back(name);
    }
    return codes;
}

std::string DefaultLanguageCode(const std::string& localeFolder, std::string_view languageCodes) {
    const std::vector<std::string> catalogues = CatalogueLanguages(localeFolder);
    while (!languageCodes.empty()) {
        const size_t colon = languageCodes.find(':');
        const std::string_view code = languageCodes.substr(0, colon);
        languageCodes =
            colon == std::string_view::npos ? std::string_view() : languageCodes.substr(colon + 1);
        if (code.empty()) continue;
        for (const std::string& name : catalogues) {
            // Prefix match: code "pt" finds "pt_BR", while a catalogue name shorter than the code
            // is skipped. The first catalogue in listing order that matches wins.
            if (name.size() >= code.size() &&
                EqualsIgnoreAsciiCase(std::string_view(name).substr(0, code.size()), code)) {
                return name;
            }
        }
        // Example: "en:de" returns "en" even when a "de" catalogue exists, unless some catalogue
        // name begins with "en", which the loop above would return first.
        if (EqualsIgnoreAsciiCase(code, "en")) break;
    }
    return "en";
}

const std::vector<std::string>& UserEnvironment() {
    return startEnvironment().entries;
}

char* const* UserEnvironmentBlock() {
    return startEnvironment().block.data();
}

std::optional<std::string> UserEnvironmentValue(std::string_view name) {
    for (const std::string& entry : UserEnvironment()) {
        // The "=" must sit right after the name, so "LANG" does not match "LANGUAGE=de". "X="
        // gives an empty string, not nullopt.
        if (entry.size() > name.size() && entry[name.size()] == '=' && entry.starts_with(name))
            return entry.substr(name.size() + 1);
    }
    return std::nullopt;
}

} // namespace duskmap
