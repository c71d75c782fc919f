// SPDX-License-Identifier: MIT
#include <string>

#include <gtest/gtest.h>

#include "settings/update_reply.h"

namespace duskmap {
namespace {

TEST(UpdateReply, ReadsKeysAndJudgesTheOffer) {
    struct Case {
        std::string body;
        bool text;
        const char* version;
        const char* url;
        bool offered;
    };
    const Case cases[] = {
        {"VERSION=3.40\r\nINFOURL=https://example.org/3.40\r\n", true, "3.40",
         "https://example.org/3.40", true},
        {"VERSION=3.39\nINFOURL=http://example.org/\n", true, "3.39", "http://example.org/", false},
        {"VERSION=4\n", true, "4", "", false}, // no address
        {"VERSION=3.5\nVERSION=3.1\nINFOURL=http://a/\n", true, "3.1", "http://a/",
         false},                                                          // later wins
        {"version=9\nINFOURL=http://a/\n", true, "", "http://a/", false}, // keys are exact
        {"junk\nINFOURL=http://a/?x=1=2\nVERSION=10\n", true, "10", "http://a/?x=1=2", true},
        {"\xEF\xBB\xBFVERSION=3.41\nINFOURL=http://a/", true, "3.41", "http://a/", true},
        {"VERSION=9\nINFOURL=file:///etc/passwd\n", true, "9", "file:///etc/passwd", false},
        {"VERSION=9\nINFOURL=javascript:alert(1)\n", true, "9", "javascript:alert(1)", false},
        {std::string("VERSION=9\nINFOURL=http://a/\n\0", 29), false, "", "", false},
        {"VERSION=9\nINFOURL=http://a/\n\xFF\xFE", false, "", "", false},
        {"VERSION=9\nINFOURL=http://a/\n" + std::string(kMaxUpdateReplyBytes, ' '), false, "", "",
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.body.substr(0, 60));
        TUpdateReply reply;
        EXPECT_EQ(ParseUpdateReply(c.body, reply), c.text);
        EXPECT_EQ(reply.Version, c.version);
        EXPECT_EQ(reply.InfoUrl, c.url);
        EXPECT_EQ(c.text && OffersUpdate(reply, "3.39") && IsOpenableInfoUrl(reply.InfoUrl),
                  c.offered);
    }
}

TEST(UpdateReply, VersionNumbers) {
    const std::pair<const char*, double> cases[] = {
        {"3.40", 3.40}, {"3.4", 3.4}, {" 4 \r", 4}, {"10", 10}, {"3,40", 0},
        {"v3.40", 0},   {"", 0},      {"3.40a", 0}, {"inf", 0}, {"1e400", 0},
    };
    for (const auto& [text, value] : cases) {
        SCOPED_TRACE(text);
        EXPECT_DOUBLE_EQ(ParseVersionNumber(text), value);
    }
    EXPECT_TRUE(OffersUpdate({"3.40", "http://a/"}, "3.39"));
    EXPECT_FALSE(OffersUpdate({"3.39", "http://a/"}, "3.39"));
    EXPECT_FALSE(OffersUpdate({"3.38", "http://a/"}, "3.39"));
    EXPECT_FALSE(OffersUpdate({"not a number", "http://a/"}, "3.39"));
}

TEST(UpdateReply, OnlyHttpAddressesAreOpened) {
    const std::pair<const char*, bool> cases[] = {
        {"http://example.org/news", true},
        {"HTTPS://example.org:8443/a?b#c", true},
        {"http://127.0.0.1:8080/", true},
        {"http://[::1]:8080/x", true},
        {"file:///etc/passwd", false},
        {"/etc/passwd", false},
        {"~/x", false},
        {"ftp://example.org/", false},
        {"javascript:alert(1)", false},
        {"smb://server/share", false},
        {"http:///path-only", false},
        {"http://user:secret@example.org/", false},
        {"http://example.org/a b", false},
        {"http://example.org/\n--option", false},
        {"http://example.org/\"quoted\"", false},
        {"", false},
        // Text that shows another address than the one opened, or shows it hidden.
        {"https://b\u00fccher.example/", true},
        {"https://example.org/\u202egnp.exe", false}, // right-to-left override
        {"https://exa\u200fmple.org/", false},        // right-to-left mark
        {"https://example.org/\u200e", false},        // left-to-right mark
        {"https://example.org/\u202ax\u202c", false}, // embedding
        {"https://example.org/\u2067x\u2069", false}, // isolate
        {"https://example.org/\u061c", false},        // Arabic letter mark
        {"https://exam\u200bple.org/", false},        // zero-width space
        {"https://example.org/\ufeff", false},        // zero-width no-break space
        {"https://example.org/\u0085", false},        // a C1 control
        {"https://example.org/\u2028", false},        // line separator
        {"https://example.org/\xc0\xae", false},      // not UTF-8 (overlong)
        {"https://example.org/\xed\xa0\x80", false},  // not UTF-8 (surrogate)
    };
    for (const auto& [url, ok] : cases) {
        SCOPED_TRACE(url);
        EXPECT_EQ(IsOpenableInfoUrl(url), ok);
    }
}

TEST(UpdateReply, RequestAndDueDay) {
    EXPECT_EQ(UpdateRequestPath("3.39", true), "/files/duskmapversion.php?ver=3.39&newinstall=1");
    EXPECT_EQ(UpdateRequestPath("3.39", false), "/files/duskmapversion.php?ver=3.39");
    struct Case {
        bool on, force;
        int64_t last, today;
        bool due;
    };
    const Case cases[] = {
        {true, false, 0, 46000, true},      {true, false, 45999, 46000, true},
        {true, false, 46000, 46000, false}, {false, false, 0, 46000, false},
        {false, true, 46000, 46000, true},  {true, true, 46000, 46000, true},
    };
    for (const Case& c : cases)
        EXPECT_EQ(UpdateCheckDue(c.on, c.force, c.last, c.today), c.due)
            << c.on << c.force << c.last;
}

} // namespace
} // namespace duskmap
