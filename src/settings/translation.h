#pragma once

#include <string>

namespace duskmap {

// Switches the user-interface language to code (a sub-folder name of localeFolder holding
// LC_MESSAGES/duskmap.mo). A code without a catalogue leaves the English texts.
void UseLanguage(const std::string& code, const std::string& localeFolder);

// The translation of an English text in the current language, or the text itself.
std::string Translate(const char* text);

} // namespace duskmap
