// SPDX-License-Identifier: MIT
#include <vector>

#include <gtest/gtest.h>

#include "engine/utf.h"

namespace duskmap {
namespace {

// Collects units until Next returns 0, so a NUL unit would end the list early; none of the texts
// here hold one.
std::vector<uint16_t> unitsOf(std::string_view text) {
    std::vector<uint16_t> units;
    TUtf16Reader reader(text);
    for (uint16_t u; (u = reader.Next()) != 0;)
        units.push_back(u);
    return units;
}

TEST(Utf, Utf16RoundTripKeepsLoneSurrogates) {
    const std::vector<std::vector<uint16_t>> cases = {
        {'a', 'b'},
        {0xE9, 0x20AC},
        {0xD83D, 0xDE00},         // a pair becomes one four-byte character
        {0xD800, 'x'},            // lone high surrogate, as NTFS allows
        {'x', 0xDFFF},            // lone low surrogate
        {0xDBFF, 0xDBFF, 0xDC00}, // high, then a pair
    };
    for (const auto& units : cases) {
        std::string utf8;
        // Lone surrogates must come back as the same single units, not as U+FFFD.
        AppendUtf16AsUtf8(units, utf8);
        EXPECT_EQ(unitsOf(utf8), units);
        // Utf16Length counts UTF-16 units, so a four-byte character counts 2.
        EXPECT_EQ(Utf16Length(utf8), units.size());
        // From little-endian bytes, as NTFS stores names, into a string that held a longer one.
        std::vector<uint8_t> bytes;
        for (const uint16_t u : units) {
            bytes.push_back(static_cast<uint8_t>(u & 0xFF));
            bytes.push_back(static_cast<uint8_t>(u >> 8));
        }
        // The target starts longer than any result, so AssignUtf16LeAsUtf8 must replace and shrink
        // it, not append.
        std::string reused = "a longer name held before";
        AssignUtf16LeAsUtf8(bytes, reused);
        EXPECT_EQ(reused, utf8);
    }
    std::string pair;
    // D83D DE00 is U+1F600, whose four-byte UTF-8 form is F0 9F 98 80.
    AppendUtf16AsUtf8(std::vector<uint16_t>{0xD83D, 0xDE00}, pair);
    EXPECT_EQ(pair, "\xf0\x9f\x98\x80");
}

TEST(Utf, InvalidBytesReadAsEscapes) {
    // Each byte that is not part of a valid sequence reads as 0xDC00 plus the byte, one unit per
    // byte: 0xFF reads as 0xDCFF. A cut or overlong sequence gives one unit for each of its bytes.
    EXPECT_EQ(unitsOf("a\xff"), (std::vector<uint16_t>{'a', 0xDCFF}));
    EXPECT_EQ(unitsOf("\xc3"), (std::vector<uint16_t>{0xDCC3}));             // cut sequence
    EXPECT_EQ(unitsOf("\xc0\xaf"), (std::vector<uint16_t>{0xDCC0, 0xDCAF})); // overlong
    EXPECT_TRUE(IsValidUtf8("caf\xc3\xa9"));
    EXPECT_FALSE(IsValidUtf8("caf\xe9"));
    // ED A0 80 would encode U+D800, so IsValidUtf8 refuses it.
    EXPECT_FALSE(IsValidUtf8("\xed\xa0\x80")); // an encoded surrogate is not valid UTF-8
}

// Utf16Prefix keeps whole characters as long as their UTF-16 length stays within the limit. For
// "a" plus U+1F600 with 2 units, the emoji would need units 2 and 3, so only "a" is kept.
TEST(Utf, PrefixEndsOnACharacter) {
    const struct {
        const char* text;
        size_t units;
        const char* prefix;
    } cases[] = {
        {"abc", 2, "ab"},
        {"a\xc3\xa9z", 2, "a\xc3\xa9"},
        {"\xe6\x96\x87\xe6\x96\x87", 1, "\xe6\x96\x87"},
        {"a\xf0\x9f\x98\x80", 2, "a"}, // a pair is never split
        {"a\xf0\x9f\x98\x80", 3, "a\xf0\x9f\x98\x80"},
        {"\xff\xfe", 1, "\xff"}, // a stray byte is one unit
        {"", 5, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(Utf16Prefix(c.text, c.units), c.prefix);
    }
}

// Names that are not UTF-8 are written as U+FFFD and their bytes in hex, and read back exactly.
TEST(Utf, EscapesKeepEveryNameExactlyAndTheTextValid) {
    // U+FFFD in UTF-8, the mark that opens each escape.
    const std::string fffd = "\xEF\xBF\xBD";
    const struct {
        const char* what;
        std::string name;
        std::string escaped;
    } cases[] = {
        {"plain ASCII", "readme.txt", "readme.txt"},
        {"valid UTF-8", "caf\xC3\xA9 \xE6\x96\x87", "caf\xC3\xA9 \xE6\x96\x87"},
        {"a valid surrogate pair", "\xF0\x9F\x98\x80.png", "\xF0\x9F\x98\x80.png"},
        {"a lone high surrogate", "a\xED\xA0\x80z", "a" + fffd + "[EDA080]z"},
        {"a lone low surrogate", "x\xED\xBF\xBF", "x" + fffd + "[EDBFBF]"},
        {"two lone surrogates in a row", "\xED\xA0\x80\xED\xA0\x80", fffd + "[EDA080EDA080]"},
        {"the escape character itself",
         "a\xEF\xBF\xBD"
         "b",
         "a" + fffd + "[EFBFBD]b"},
        {"a name shaped like an escape", fffd + "[41]", fffd + "[EFBFBD][41]"},
        {"a byte that is not UTF-8", "caf\xE9", "caf" + fffd + "[E9]"},
        {"stray bytes, then the escape character", "\xFF\xFE\xEF\xBF\xBD", fffd + "[FFFEEFBFBD]"},
        {"a cut sequence", "x\xC3", "x" + fffd + "[C3]"},
        {"an overlong form", "\xC0\xAF", fffd + "[C0AF]"},
        {"a quote and a line break stay", "a\"b\nc\xFF", "a\"b\nc" + fffd + "[FF]"},
        {"empty", "", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // The "prefix:" text checks that AppendEscapedUtf8 appends and that UnescapeUtf8 leaves
        // text before an escape alone.
        std::string escaped = "prefix:";
        AppendEscapedUtf8(escaped, c.name);
        EXPECT_EQ(escaped, "prefix:" + c.escaped);
        // Adjacent bad bytes share one bracket of upper-case hex. A literal U+FFFD in a name is
        // escaped as well, so a real name followed by "[41]" cannot be read as an escape.
        EXPECT_TRUE(IsValidUtf8(escaped));
        // Decodes in place, turning each escape back into its raw bytes.
        UnescapeUtf8(escaped);
        EXPECT_EQ(escaped, "prefix:" + c.name);
    }
}

TEST(Utf, TextThatIsNoEscapeStaysAsItIs) {
    const std::string fffd = "\xEF\xBF\xBD";
    // Each text is a bracket AppendEscapedUtf8 never writes: lower-case or odd-length hex, no
    // closing bracket, a space inside, bytes that are valid text on their own, or no full U+FFFD
    // before it. Each must therefore stay as it is.
    for (const std::string& text : std::vector<std::string>{
             fffd, fffd + "x", fffd + "[", fffd + "[]", fffd + "[E]", fffd + "[ABC]", fffd + "[e9]",
             fffd + "[E9", fffd + "[E9 ]", fffd + "[41]", fffd + "[00]", fffd + "[2F]",
             fffd + "[E92F]", std::string("[E9]"), std::string("\xEF\xBF") + "[E9]",
             fffd + fffd + "[4]"}) {
        SCOPED_TRACE(text);
        std::string unescaped = text;
        UnescapeUtf8(unescaped);
        EXPECT_EQ(unescaped, text);
    }
    // The first "[E9" has no closing bracket and stays as text; the second decodes to the byte E9;
    // the empty "[]" stays.
    std::string mixed = fffd + "[E9" + fffd + "[E9]" + fffd + "[]";
    UnescapeUtf8(mixed);
    EXPECT_EQ(mixed, fffd + "[E9\xE9" + fffd + "[]");
}

} // namespace
} // namespace duskmap
