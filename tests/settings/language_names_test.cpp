// SPDX-License-Identifier: MIT
#include <gtest/gtest.h>

#include "settings/language_names.h"

namespace duskmap {
namespace {

TEST(LanguageNames, NamesByCode) {
    EXPECT_EQ(LanguageLines().size(), 198u);
    EXPECT_EQ(LanguageLines()[0], "");
    const std::pair<const char*, const char*> cases[] = {
        {"de", "German"},
        {"de_CH", "Swiss German"},
        {"pt_BR", "Brazilian Portuguese"},
        {"pl", "Polish "}, // the blank belongs to the name
        {"zh_CHS", "Chinese - Simplified"},
        {"DE", ""}, // codes compare case-sensitively
        {"xx", ""},
        {"d", ""},
        {"", ""},
    };
    for (const auto& [code, name] : cases) {
        SCOPED_TRACE(code);
        EXPECT_EQ(LanguageName(code), name);
    }
    EXPECT_EQ(LanguageLineCode("en_GB British English"), "en_GB");
}

// The language menu and dialog name every language in itself, so that a user who cannot read
// the current interface language still finds their own.
TEST(LanguageNames, NamesInTheirOwnLanguage) {
    const std::pair<const char*, const char*> cases[] = {
        {"de", "Deutsch"},    {"en", "English"},
        {"fr", "Français"},   {"de_AT", "Österreichisches Deutsch"},
        {"de_LU", "Deutsch"}, // by its language part
        {"DE", "Deutsch"},    {"pt_br", "Português do Brasil"},
        {"ru", "Русский"},    {"pl", "Polski"},
        {"mi", "Maori"},   // no name in itself here: the English one
        {"ce", "Chechen"}, // without the list's trailing blank
        {"xx", ""},           {"", ""},
    };
    for (const auto& [code, name] : cases) {
        SCOPED_TRACE(code);
        EXPECT_EQ(NativeLanguageName(code), name);
    }
}

} // namespace
} // namespace duskmap
