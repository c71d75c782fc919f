// SPDX-License-Identifier: MIT
#include <gtest/gtest.h>

#include "engine/upcase.h"
#include "temp_dir.h"

namespace duskmap {
namespace {

// Reduces a comparison result to -1, 0 or 1, because CompareUpcase returns a difference of units
// rather than a fixed sign; for example, comparing "a" with "b" gives 'A' - 'B'.
int sign(int v) {
    return (v > 0) - (v < 0);
}

// TearDown puts the built-in table back after each test, so a table loaded from a file in one test
// does not change the comparisons in the next.
class Upcase : public ::testing::Test {
  protected:
    void TearDown() override { SetUpcaseTable(BuiltInUpcaseTable()); }
};

TEST_F(Upcase, BuiltInTable) {
    struct Case {
        const char* a;
        const char* b;
        int expected; // sign
    };
    const Case cases[] = {
        {"abc", "ABC", 0},
        {"abc", "abd", -1},
        {"b", "A", 1},
        {"ab", "abc", -1},
        {"abc", "ab", 1},
        {"", "", 0},
        {"\xc3\xa9", "\xc3\x89", 1}, // é and É differ without a volume's table
        {"Z", "_", -1},              // upper-case letters sort before "_" (0x5F)
        {"z", "_", -1},
        {"\xf0\x9f\x98\x80", "\xef\xbf\xbd", -1}, // U+1F600 is D83D DE00: below U+FFFD
        {"a\xff", "a\xfe", 1},                    // bytes that are not UTF-8 keep their order
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.a) + " vs " + c.b);
        EXPECT_EQ(sign(CompareUpcase(c.a, c.b)), c.expected);
    }
    // A null string compares below any non-null one, and two nulls are equal.
    EXPECT_EQ(CompareUpcase(nullptr, nullptr), 0);
    EXPECT_EQ(CompareUpcase(nullptr, "a"), -1);
    EXPECT_EQ(CompareUpcase("a", nullptr), 1);
    // The result is the difference of the first upper-cased units that differ: "a" against "b"
    // gives 65 - 66, and "ab" against "a" gives 'B', because the shorter string ends in 0.
    EXPECT_EQ(CompareUpcase("a", "b"), 'A' - 'B');
    EXPECT_EQ(CompareUpcase("ab", "a"), 'B');
}

TEST_F(Upcase, TableFileOfExactSizeIsUsed) {
    test::TempDir dir;
    // 65536 table entries of two bytes each, written low byte first.
    std::string bytes(131072, '\0');
    TUpcaseTable table = BuiltInUpcaseTable();
    table[0xE9] = 0xC9; // é -> É, as a volume's table has it
    for (size_t i = 0; i < table.size(); ++i) {
        bytes[2 * i] = static_cast<char>(table[i] & 0xFF);
        bytes[2 * i + 1] = static_cast<char>(table[i] >> 8);
    }
    test::WriteFile(dir / "upcase.dat", bytes);
    // LoadUpcaseTableFile is given the folder, and it reads "upcase.dat" from that folder.
    EXPECT_TRUE(LoadUpcaseTableFile(dir.str()));
    EXPECT_EQ(CompareUpcase("caf\xc3\xa9", "CAF\xc3\x89"), 0);

    // Zero bytes, one byte short, one byte long and half size are all refused. After each refusal
    // é and É differ again, so a failed load leaves the built-in table in use, not the one loaded
    // before.
    for (size_t size : {size_t{0}, size_t{131071}, size_t{131073}, size_t{65536}}) {
        SCOPED_TRACE(size);
        std::string wrong = bytes;
        wrong.resize(size, '\0');
        test::WriteFile(dir / "upcase.dat", wrong);
        EXPECT_FALSE(LoadUpcaseTableFile(dir.str()));
        EXPECT_NE(CompareUpcase("\xc3\xa9", "\xc3\x89"), 0);
        EXPECT_EQ(CompareUpcase("abc", "ABC"), 0);
    }
}

} // namespace
} // namespace duskmap
