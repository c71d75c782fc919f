// SPDX-License-Identifier: MIT
#include <cstdlib>
#include <filesystem>

#include <gtest/gtest.h>

#include "base/language.h"
#include "run_process.h"
#include "temp_dir.h"

namespace duskmap {
namespace {

TEST(DefaultLanguage, PicksFirstFolderStartingWithTheCode) {
    test::TempDir dir;
    for (const char* folder : {"pl", "pt_BR", "de", ".de"})
        test::WriteFile(dir / folder / "LC_MESSAGES" / "duskmap.mo", "");
    // Another package's catalogue is no language of ours.
    test::WriteFile(dir / "pt" / "LC_MESSAGES" / "other.mo", "");
    test::WriteFile(dir / "ptfile", "a file is not a language folder");
    EXPECT_EQ(DefaultLanguageCode(dir.str(), "pt"), "pt_BR");
    EXPECT_EQ(DefaultLanguageCode(dir.str(), "DE"), "de");
    EXPECT_EQ(DefaultLanguageCode(dir.str(), "xx"), "en");
    EXPECT_EQ(DefaultLanguageCode((dir / "missing").string(), "de"), "en");
}

TEST(DefaultLanguage, UserLocaleFromEnvironment) {
    struct Case {
        const char* lcAll;
        const char* lang;
        const char* expected;
    };
    const Case cases[] = {
        {"", "de_DE.UTF-8", "de"},     {"", "C", "en"},     {"", "POSIX", "en"},
        {"fr_FR@euro", "de_DE", "fr"}, {"", "pt_BR", "pt"}, {"", "", "en"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.lcAll) + "/" + c.lang);
        ::setenv("LC_ALL", c.lcAll, 1);
        ::unsetenv("LC_MESSAGES");
        ::unsetenv("LANGUAGE");
        ::setenv("LANG", c.lang, 1);
        EXPECT_EQ(UserLocaleLanguage(), c.expected);
    }
    ::unsetenv("LC_ALL");
    ::unsetenv("LANG");
}

// LANGUAGE is a list of languages in order of preference, as gettext reads it: used unless the
// locale (LC_ALL, else LC_MESSAGES, else LANG) is C or POSIX; the first entry with a catalogue
// wins, English at its place in the list; when none has one the texts stay English.
TEST(DefaultLanguage, LanguageListAsGettextReadsIt) {
    test::TempDir dir;
    for (const char* folder : {"de", "fr", "pt_BR"})
        test::WriteFile(dir / folder / "LC_MESSAGES" / "duskmap.mo", "");
    struct Case {
        const char *lcAll, *lcMessages, *lang, *language;
        const char* codes;
        const char* chosen;
    };
    const Case cases[] = {
        {"", "", "en_US.UTF-8", "de:en", "de:en", "de"},
        {"", "", "en_US.UTF-8", "xx:fr:de", "xx:fr:de", "fr"},
        {"", "", "en_US.UTF-8", "en:de", "en:de", "en"},
        {"", "", "en_US.UTF-8", "pt_BR:de", "pt:de", "pt_BR"},
        {"", "", "en_US.UTF-8", "de_AT@euro", "de", "de"},
        {"", "", "en_US.UTF-8", "::fr", "fr", "fr"},
        {"", "", "de_DE.UTF-8", "fr", "fr", "fr"},
        {"", "", "de_DE.UTF-8", "xx", "xx", "en"}, // not the locale's language then
        {"", "", "de_DE.UTF-8", "", "de", "de"},
        {"", "", "C.UTF-8", "de", "de", "de"},
        {"", "", "C", "de", "en", "en"},
        {"", "", "POSIX", "de:fr", "en", "en"},
        {"", "", "", "de", "en", "en"},
        {"C", "", "de_DE.UTF-8", "de", "en", "en"},
        {"fr_FR.UTF-8", "", "de_DE.UTF-8", "", "fr", "fr"},
        {"", "pt_BR.UTF-8", "de_DE.UTF-8", "", "pt", "pt_BR"},
        {"", "C", "de_DE.UTF-8", "de", "en", "en"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.lcAll) + "/" + c.lcMessages + "/" + c.lang + "/" + c.language);
        ::setenv("LC_ALL", c.lcAll, 1);
        ::setenv("LC_MESSAGES", c.lcMessages, 1);
        ::setenv("LANG", c.lang, 1);
        ::setenv("LANGUAGE", c.language, 1);
        EXPECT_EQ(UserLocaleLanguage(), c.codes);
        EXPECT_EQ(DefaultLanguageCode(dir.str(), UserLocaleLanguage()), c.chosen);
    }
    for (const char* variable : {"LC_ALL", "LC_MESSAGES", "LANG", "LANGUAGE"})
        ::unsetenv(variable);
}

// The program itself: an English locale with German first in LANGUAGE speaks German.
TEST(DefaultLanguage, TheProgramFollowsLanguage) {
    test::TempDir dir;
    const std::pair<const char*, const char*> cases[] = {
        {"de:en", "Aufruf: duskmap"},
        {"en:de", "Usage: duskmap"},
    };
    for (const auto& [language, usage] : cases) {
        const auto result =
            test::RunProcess(DUSKMAP_BINARY, {"--help"},
                             {"XDG_CONFIG_HOME=" + dir.str(), "DISPLAY=", "LC_ALL=", "LC_MESSAGES=",
                              "LANG=en_US.UTF-8", std::string("LANGUAGE=") + language});
        EXPECT_EQ(result.out.substr(0, std::string(usage).size()), usage) << language;
    }
}

// What the program was started with, kept while the process changes its own environment.
TEST(UserEnvironment, KeepsTheEnvironmentTheProgramWasStartedWith) {
    const std::string before = UserEnvironmentValue("LANGUAGE").value_or("(unset)");
    ::setenv("LANGUAGE", "xx_changed", 1);
    EXPECT_EQ(UserEnvironmentValue("LANGUAGE").value_or("(unset)"), before);
    ::unsetenv("LANGUAGE");
    EXPECT_TRUE(UserEnvironmentValue("PATH").has_value());
    size_t count = 0;
    for (char* const* entry = UserEnvironmentBlock(); *entry; ++entry)
        ++count;
    EXPECT_EQ(count, UserEnvironment().size());
}

} // namespace
} // namespace duskmap
