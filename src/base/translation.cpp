// SPDX-License-Identifier: MIT
#include "base/translation.h"

#include <clocale>
#include <cstdlib>
#include <cstring>
#include <libintl.h>

extern "C" int _nl_msg_cat_cntr; // glibc: bumping it drops cached translations

namespace duskmap {

namespace {
constexpr const char* kDomain = "duskmap";
}

void UseLanguage(const std::string& code, const std::string& localeFolder) {
    // gettext ignores LANGUAGE under the C locale; C.UTF-8 keeps messages untranslated otherwise.
    const char* messages = std::setlocale(LC_MESSAGES, "");
    if (!messages || std::strcmp(messages, "C") == 0 || std::strcmp(messages, "POSIX") == 0) {
        std::setlocale(LC_MESSAGES, "C.UTF-8");
    }
    ::setenv("LANGUAGE", code.c_str(), 1);
    ::bindtextdomain(kDomain, localeFolder.c_str());
    ::bind_textdomain_codeset(kDomain, "UTF-8");
    ++_nl_msg_cat_cntr;
}

std::string Translate(const char* text) {
    return ::dgettext(kDomain, text);
}

std::string TranslatePlural(const char* singular, const char* plural, unsigned long n) {
    return ::dngettext(kDomain, singular, plural, n);
}

const char* FindTranslation(const char* context, const char* text, long n) {
    // A context is looked up as gettext's msgctxt: the context, EOT, the text.
    std::string key;
    const char* id = text;
    if (context && *context) {
        key = std::string(context) + '\004' + text;
        id = key.c_str();
    }
    const char* found = n >= 0 ? ::dngettext(kDomain, id, id, static_cast<unsigned long>(n))
                               : ::dgettext(kDomain, id);
    return found == id ? nullptr : found;
}

} // namespace duskmap
