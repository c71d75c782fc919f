/*
 * Tests how a language code is chosen, first from the catalogue folders found under a given folder
 * and then from the locale variables in the environment.
 */
#include <cstdlib>
#include <filesystem>

#include <gtest/gtest.h>

#include "app/language.h"
#include "temp_dir.h"

namespace duskmap {
namespace {

TEST(DefaultLanguage, PicksFirstFolderStartingWithTheCode) {
    test::TempDir dir;
    // Only the folders holding a duskmap.mo catalogue count: "pt" holds another package's
    // catalogue and "ptfile" is a plain file, so for "pt" the first match is "pt_BR".
    for (const char* folder : {"pl", "pt_BR", "de", ".de"})
        test::WriteFile(dir / folder / "LC_MESSAGES" / "duskmap.mo", "");
    // Another package's catalogue is no language of ours.
    test::WriteFile(dir / "pt" / "LC_MESSAGES" / "other.mo", "");
    test::WriteFile(dir / "ptfile", "a file is not a language folder");
    EXPECT_EQ(DefaultLanguageCode(dir.str(), "pt"), "pt_BR");
    // "DE" finds the folder "de", so the match ignores case; no match and a missing folder both
    // give "en".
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
    // A non-empty LC_ALL wins over LANG, a territory, encoding or "@" suffix is cut off, and "C",
    // "POSIX" or nothing give "en".
    const Case cases[] = {
        {"", "de_DE.UTF-8", "de"},     {"", "C", "en"},     {"", "POSIX", "en"},
        {"fr_FR@euro", "de_DE", "fr"}, {"", "pt_BR", "pt"}, {"", "", "en"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.lcAll) + "/" + c.lang);
        ::setenv("LC_ALL", c.lcAll, 1);
        ::unsetenv("LC_MESSAGES");
        ::setenv("LANG", c.lang, 1);
        EXPECT_EQ(UserLocaleLanguage(), c.expected);
    }
    ::unsetenv("LC_ALL");
    ::unsetenv("LANG");
}

} // namespace
} // namespace duskmap
