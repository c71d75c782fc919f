// SPDX-License-Identifier: MIT
#pragma once

#include <cstdio>
#include <string>

namespace duskmap {

// Switches the user-interface language to code (a sub-folder name of localeFolder holding
// LC_MESSAGES/duskmap.mo). A code without a catalogue leaves the English texts.
void UseLanguage(const std::string& code, const std::string& localeFolder);

// The translation of an English text in the current language, or the text itself.
std::string Translate(const char* text);

// The translation of a text that names a count: singular and plural English forms, the
// catalogue's plural rule picks the form for n.
std::string TranslatePlural(const char* singular, const char* plural, unsigned long n);

// The catalogue's entry for text, or nullptr when it has none. context (may be null or empty)
// tells apart equal English texts with different meanings; n >= 0 asks for the plural form
// for n of an entry whose English singular and plural are both text.
const char* FindTranslation(const char* context, const char* text, long n);

// printf into a string, for a translated format: the values are inserted as given, so switch
// names and paths stay as typed. The format itself when it is refused.
template <typename... Args> std::string Formatted(const std::string& format, Args... args) {
    const int size = std::snprintf(nullptr, 0, format.c_str(), args...);
    if (size < 0) return format;
    std::string out(static_cast<size_t>(size) + 1, '\0');
    std::snprintf(out.data(), out.size(), format.c_str(), args...);
    out.resize(static_cast<size_t>(size));
    return out;
}

// Marks a text for the catalogue where it is written; it is translated later, where it is used.
constexpr const char* N_(const char* text) {
    return text;
}

} // namespace duskmap
