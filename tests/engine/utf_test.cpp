#include <vector>

#include <gtest/gtest.h>

#include "engine/utf.h"

namespace duskmap {
namespace {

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
        AppendUtf16AsUtf8(units, utf8);
        EXPECT_EQ(unitsOf(utf8), units);
        EXPECT_EQ(Utf16Length(utf8), units.size());
        // From little-endian bytes, as NTFS stores names, into a string that held a longer one.
        std::vector<uint8_t> bytes;
        for (const uint16_t u : units) {
            bytes.push_back(static_cast<uint8_t>(u & 0xFF));
            bytes.push_back(static_cast<uint8_t>(u >> 8));
        }
        std::string reused = "a longer name held before";
        AssignUtf16LeAsUtf8(bytes, reused);
        EXPECT_EQ(reused, utf8);
    }
    std::string pair;
    AppendUtf16AsUtf8(std::vector<uint16_t>{0xD83D, 0xDE00}, pair);
    EXPECT_EQ(pair, "\xf0\x9f\x98\x80");
}

TEST(Utf, InvalidBytesReadAsEscapes) {
    EXPECT_EQ(unitsOf("a\xff"), (std::vector<uint16_t>{'a', 0xDCFF}));
    EXPECT_EQ(unitsOf("\xc3"), (std::vector<uint16_t>{0xDCC3}));             // cut sequence
    EXPECT_EQ(unitsOf("\xc0\xaf"), (std::vector<uint16_t>{0xDCC0, 0xDCAF})); // overlong
    EXPECT_TRUE(IsValidUtf8("caf\xc3\xa9"));
    EXPECT_FALSE(IsValidUtf8("caf\xe9"));
    EXPECT_FALSE(IsValidUtf8("\xed\xa0\x80")); // an encoded surrogate is not valid UTF-8
}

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

} // namespace
} // namespace duskmap
