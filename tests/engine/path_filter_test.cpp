// SPDX-License-Identifier: MIT
#include <gtest/gtest.h>

#include "engine/path_filter.h"

namespace duskmap {
namespace {

TEST(PathFilter, IncludeAndExclude) {
    struct Case {
        const char* include;
        const char* exclude;
        const char* path;
        bool passes;
    };
    const Case cases[] = {
        {"*.mp4", "", "/home/ann/Clip.MP4", true},
        {"*.mp4", "", "/home/ann/videos/", false},        // folder rows end in "/"
        {".mp4*", "", "/x/a.mp4.part", true},             // "*" put in front: contains
        {"/photos/", "", "/home/ann/Photos/a.jpg", true}, // plain: anywhere, any case
        {"/photos/", "", "/home/ann/photo/a.jpg", false},
        {"", "*.tmp|*.bak", "/a/b.TMP", false},
        {"", "*.tmp|*.bak", "/a/b.bak", false},
        {"", "*.tmp|*.bak", "/a/b.txt", true},
        {"*.txt|*.md", "secret", "/a/secret.txt", false},
        {"*.txt|", "", "/a/b.md", false},       // an empty last piece adds no pattern
        {"", "*.tmp||*.bak", "/a/b.txt", true}, // empty pieces are no patterns: nothing dropped
        {"", "|*.txt", "/a/b.md", true},
        {"", "|*.txt", "/a/b.txt", false},
        {"|*.txt", "", "/a/b.md", false}, // nor everything kept
        {"||", "||", "/a/b.md", true},
        {"*.", "", "/a/Makefile.", true},
        {"a?c", "", "/x/abc", true},
        {"a?c", "", "/x/abbc", false},
        {"*\xc3\xa9t\xc3\xa9*", "", "/x/\xc3\x89T\xc3\x89.txt", true}, // beyond ASCII
        {"", "", "/anything", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.include) + " / " + c.exclude + " / " + c.path);
        EXPECT_EQ(TPathFilter(c.include, c.exclude).Passes(c.path), c.passes);
    }
}

TEST(PathFilter, WildcardMatch) {
    EXPECT_TRUE(WildcardMatch(u"*", u""));
    EXPECT_TRUE(WildcardMatch(u"A*B*C", u"AXXBYYC"));
    EXPECT_FALSE(WildcardMatch(u"A*B*C", u"AXXBYY"));
    EXPECT_TRUE(WildcardMatch(u"*AB", u"AAB"));
    EXPECT_TRUE(WildcardMatch(u"**", u"X"));
    EXPECT_FALSE(WildcardMatch(u"?", u""));
}

// A "?" stands for exactly one character, at the end of a pattern too.
TEST(PathFilter, AQuestionMarkMatchesOneCharacterAnywhere) {
    struct Case {
        const char* patterns;
        const char* name;
        bool matches;
    };
    for (const Case c : {Case{"*.tx?", "b.txt", true}, Case{"*.tx?", "b.tx", false},
                         Case{"*.tx?", "b.txtx", false}, Case{"?.txt", "b.txt", true},
                         Case{"b.?xt", "B.TXT", true}, Case{"*.iso|*.tx?", "a.txz", true}}) {
        SCOPED_TRACE(std::string(c.patterns) + " " + c.name);
        EXPECT_EQ(TSearchPatterns(c.patterns).Matches(ToSearchText(c.name)), c.matches);
    }
}

} // namespace
} // namespace duskmap
