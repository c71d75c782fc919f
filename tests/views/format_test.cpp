// SPDX-License-Identifier: MIT
#include <cstdlib>
#include <ctime>

#include <gtest/gtest.h>

#include "scoped_locale.h"
#include "views/format.h"

namespace duskmap {
namespace {

// Dynamic mode picks the unit from the size, while the fixed modes keep theirs and decimals sets
// the digits after the point. For example, 1048575 is just under 1024·1024, so Dynamic keeps it in
// KB as 1048575/1024 = 1023.999…, which rounds at one decimal to "1,024.0 KB" and is not promoted
// to MB.
TEST(FormatSize, UnitsAndModes) {
    using M = TDisplayUnitMode;
    struct Case {
        M mode;
        int decimals;
        uint64_t size;
        const char* expected;
    };
    // Worked values: 1536ull << 20 is 1536 MB, which is 1.5 GB; UINT64_MAX / 2^40 is about
    // 16,777,216 TB and must print without a sign. Zero prints as a bare "0" in the Dynamic and
    // Bytes modes, but the fixed units keep theirs. KB with 0 decimals rounds 1536/1024 = 1.5 up
    // to "2 KB".
    const Case cases[] = {
        {M::Dynamic, 1, 0, "0"},
        {M::Dynamic, 1, 1, "1 Bytes"},
        {M::Dynamic, 1, 1023, "1,023 Bytes"},
        {M::Dynamic, 1, 1024, "1.0 KB"},
        {M::Dynamic, 1, 1048575, "1,024.0 KB"},
        {M::Dynamic, 1, 1536ull << 20, "1.5 GB"},
        {M::Dynamic, 1, 1073741824, "1.0 GB"},
        {M::Dynamic, 1, 1ull << 40, "1.0 TB"},
        {M::Dynamic, 1, UINT64_MAX, "16,777,216.0 TB"}, // never negative
        {M::Bytes, 1, 0, "0"},
        {M::Bytes, 1, 1073741824, "1,073,741,824"},
        {M::KB, 0, 0, "0 KB"},
        {M::KB, 0, 1536, "2 KB"},
        {M::GB, 1, 512, "0.0 GB"},
        {M::MB, 2, 3ull << 40, "3,145,728.00 MB"},
    };
    for (const auto& c : cases) {
        // Labels any failure with the expected text, so the failing row of the table can be found.
        SCOPED_TRACE(c.expected);
        // A fresh format for each case, so the previous row's mode or decimals cannot carry over.
        TSizeFormat format;
        format.mode = c.mode;
        format.decimals = c.decimals;
        EXPECT_EQ(FormatSize(c.size, format), c.expected);
    }
}

// The window writes numbers with the user's locale's separators: German swaps the two, French
// groups with a narrow no-break space (three bytes of UTF-8).
TEST(FormatSize, LocaleSeparators) {
    struct Case {
        const char* thousands;
        const char* decimal;
        uint64_t size;
        TDisplayUnitMode mode;
        const char* expected;
    };
    const Case cases[] = {
        {".", ",", 1536ull << 20, TDisplayUnitMode::Dynamic, "1,5 GB"},
        {".", ",", 1073741824, TDisplayUnitMode::Bytes, "1.073.741.824"},
        {"\u202f", ",", 3ull << 40, TDisplayUnitMode::MB, "3\u202f145\u202f728,0 MB"},
        {"'", ".", 1023, TDisplayUnitMode::Dynamic, "1'023 Bytes"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.expected);
        // This has to come before the TSizeFormat below is built, because the format picks up the
        // separators that are set when it is made.
        SetNumberSeparators({c.thousands, c.decimal});
        TSizeFormat format; // takes the separators set
        // Decimals is left at its default, which the expected texts show to be one digit: "1,5 GB"
        // and "3 145 728,0 MB".
        format.mode = c.mode;
        EXPECT_EQ(FormatSize(c.size, format), c.expected);
    }
    SetNumberSeparators({".", ","});
    // FormatNumber rounds -1234567.26 to one decimal and groups it, keeping the minus sign in
    // front.
    EXPECT_EQ(FormatNumber(-1234567.26, 1), "-1.234.567,3");
    // An empty pair restores the default separators, which the next check shows as comma grouping.
    // The setting is process-wide, so leaving German separators in place would change later tests.
    SetNumberSeparators({});
    EXPECT_EQ(FormatNumber(1234567, 0), "1,234,567");
}

// The C library's locale must not reach the numbers: the window runs under the user's locale,
// where printf writes "14,0" and grouping it gave "1.4,0 MB". Every case is written here as
// under en_US and checked under each locale with that locale's separators put in.
TEST(FormatSize, EveryUnitUnderEveryLocale) {
    using M = TDisplayUnitMode;
    struct Case {
        M mode;
        int decimals;
        uint64_t size;
        const char* english;
    };
    const Case cases[] = {
        {M::Dynamic, 1, 0, "0"},
        {M::Dynamic, 0, 1, "1 Bytes"},
        {M::Dynamic, 2, 1023, "1,023 Bytes"},
        {M::Dynamic, 1, 192205, "187.7 KB"},
        {M::Dynamic, 3, 1536, "1.500 KB"},
        {M::Dynamic, 1, 14ull << 20, "14.0 MB"},
        {M::Dynamic, 4, 1536ull << 20, "1.5000 GB"},
        {M::Dynamic, 0, 3ull << 40, "3 TB"},
        {M::Dynamic, 1, UINT64_MAX, "16,777,216.0 TB"},
        {M::Bytes, 2, 1234567, "1,234,567"},
        {M::Bytes, 0, 0, "0"},
        {M::Bytes, 4, UINT64_MAX, "18,446,744,073,709,551,615"},
        {M::KB, 4, 1234567, "1,205.6318 KB"},
        {M::KB, 0, 0, "0 KB"},
        {M::MB, 1, 0, "0.0 MB"},
        {M::MB, 2, 3ull << 40, "3,145,728.00 MB"},
        {M::GB, 3, 1234567890123, "1,149.781 GB"},
        {M::GB, 0, 512, "0 GB"},
        {M::TB, 2, UINT64_MAX, "16,777,216.00 TB"},
        {M::TB, 4, 1ull << 39, "0.5000 TB"},
    };
    // Each test locale gets two settings: the C library locale, so printf's own decimal mark is in
    // play, and the program's separators. A case passes only if the C locale has no effect on the
    // output.
    for (const test::TestLocale& locale : test::kTestLocales) {
        SCOPED_TRACE(locale.name);
        test::ScopedCLocale c(locale.name);
        ASSERT_TRUE(c.Ok()) << "missing locale; run tools/install-deps.sh test";
        SetNumberSeparators({locale.thousands, locale.decimal});
        // Maps each ',' to the locale's thousands separator and each '.' to its decimal mark, one
        // character at a time, and copies everything else. A multi-byte separator such as the
        // narrow no-break space goes in whole. Under German, "1,205.6318 KB" becomes "1.205,6318
        // KB".
        const auto localised = [&](std::string_view english) {
            std::string out;
            for (char ch : english)
                out += ch == ','   ? locale.thousands
                       : ch == '.' ? locale.decimal
                                   : std::string(1, ch);
            return out;
        };
        for (const Case& k : cases) {
            SCOPED_TRACE(k.english);
            TSizeFormat format;
            format.mode = k.mode;
            format.decimals = k.decimals;
            EXPECT_EQ(FormatSize(k.size, format), localised(k.english));
        }
        EXPECT_EQ(FormatNumber(-1234567.26, 1), localised("-1,234,567.3"));
        // 1e15 is large enough to check that grouping still holds for a big double with two
        // decimals.
        EXPECT_EQ(FormatNumber(1e15, 2), localised("1,000,000,000,000,000.00"));
        // FormatDecimal uses the decimal mark but never groups; 86.2069 rounds to 86.21.
        EXPECT_EQ(FormatDecimal(1234.5, 1), localised("1234.5")); // no grouping
        EXPECT_EQ(FormatDecimal(86.2069, 2), localised("86.21"));
    }
    // Resets the process-wide separators so later tests see the defaults.
    SetNumberSeparators({});
}

// The reported texts as they read under German and French.
TEST(FormatSize, GermanAndFrenchAsRead) {
    const struct {
        const char* locale;
        const char* thousands;
        const char* decimal;
        uint64_t size;
        const char* expected;
    } cases[] = {
        {"de_DE.UTF-8", ".", ",", 14ull << 20, "14,0 MB"},
        {"de_DE.UTF-8", ".", ",", 192205, "187,7 KB"},
        {"de_DE.UTF-8", ".", ",", 1048575, "1.024,0 KB"},
        {"fr_FR.UTF-8", "\u202f", ",", 1048575, "1\u202f024,0 KB"},
        {"en_US.UTF-8", ",", ".", 14ull << 20, "14.0 MB"},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.expected);
        test::ScopedCLocale c(k.locale);
        ASSERT_TRUE(c.Ok()) << "missing locale; run tools/install-deps.sh test";
        SetNumberSeparators({k.thousands, k.decimal});
        // A default TSizeFormat, which the expected texts show to be Dynamic with one decimal.
        EXPECT_EQ(FormatSize(k.size, TSizeFormat{}), k.expected);
    }
    SetNumberSeparators({});
}

TEST(Format, AttributesAndDates) {
    // An empty attribute mask gives an empty string. 0x10 | 0x40 gives only "D", so the 0x40 bit
    // adds no letter.
    EXPECT_EQ(AttributesToStr(0x827), "RHSAC");
    EXPECT_EQ(AttributesToStr(0), "");
    EXPECT_EQ(AttributesToStr(0x10 | 0x40), "D");

    ::setenv("TZ", "Europe/Berlin", 1);
    ::tzset();
    // Dates are days with a fraction of a day, where 0 is 1899/12/30 00:00, as the last check
    // below shows. TZ is fixed to Berlin so the local output is the same on every machine: one
    // hour ahead of UTC in winter.
    const double utc = 45322.0 + (16 * 3600 + 45 * 60 + 2) / 86400.0; // 2024-01-31 16:45:02 UTC
    EXPECT_EQ(FormatExportDate(utc), "2024/01/31 17:45:02");
    // In winter the local value is exactly 1/24 of a day later than UTC.
    EXPECT_NEAR(ToLocalDateTime(utc), utc + 1.0 / 24, 1e-9);
    const double summer = 45474.0 + 12 / 24.0; // 2024-07-01 12:00 UTC, summer time
    // In July Berlin is two hours ahead, so 12:00 UTC reads 14:00.
    EXPECT_EQ(FormatExportDate(summer), "2024/07/01 14:00:00");
    EXPECT_EQ(FormatExportDate(0), "1899/12/30 00:00:00");
    // Dates a filesystem may hold beyond what "yyyy" can write are clamped to readable ones.
    const struct {
        double date;
        const char* text;
    } beyond[] = {
        {2958466.0 + 100, "9999/12/31 23:59:59"},  // the year 10000
        {2958465.0 + 0.99, "9999/12/31 23:59:59"}, // 31 Dec 9999 23:45 UTC, 10000 in Berlin
        {1e300, "9999/12/31 23:59:59"},
        {-693593.0 - 800, "0001/01/01 00:00:00"}, // the year -2
        {-1e300, "0001/01/01 00:00:00"},
        {-693593.0 + 1, "0001/01/02 00:53:28"}, // Berlin's local mean time then
    };
    // Every date beyond either end, even ±1e300, is clamped to the first or last second that
    // four-digit years can write.
    for (const auto& b : beyond) {
        SCOPED_TRACE(b.text);
        EXPECT_EQ(FormatExportDate(b.date), b.text);
    }
    ::unsetenv("TZ");
    ::tzset();
}

} // namespace
} // namespace duskmap
