/*
 * Tests how the export switches fill TProgramOptions: the defaults, the conversion of switch
 * values, and the integer parser they rely on.
 */
#include <gtest/gtest.h>

#include "app/program_options.h"

namespace duskmap {
namespace {

// Each call starts from a fresh TProgramOptions and applies only the export switches, so a bare
// source such as "/data" leaves every default in place.
TProgramOptions optionsFor(std::vector<std::string> args) {
    TProgramOptions options;
    ReadExportSwitches(TCommandLine(std::move(args)), options);
    return options;
}

TEST(ProgramOptions, DefaultsWithoutSwitches) {
    const TProgramOptions o = optionsFor({"/data"});
    EXPECT_TRUE(o.ExportFileName.empty());
    EXPECT_TRUE(o.ExportFolders);
    EXPECT_TRUE(o.ExportFiles);
    EXPECT_EQ(o.ExportSortBy, 0);
    EXPECT_EQ(o.FileTypesSortBy, 1);
    EXPECT_FALSE(o.ExportMFTRecNo || o.ExportAllDates || o.ExportAllSizes ||
                 o.ExportSplitFilename || o.ExportDriveCapacity);
}

TEST(ProgramOptions, Conversions) {
    // A value that is not a whole int keeps the default: "abc" and the overflowing "99999999999"
    // both leave ExportSortBy at 0, while "-1" is taken as it is.
    EXPECT_EQ(optionsFor({"--sortby=abc"}).ExportSortBy, 0);
    EXPECT_EQ(optionsFor({"--sortbyfiletypes=abc"}).FileTypesSortBy, 1);
    EXPECT_EQ(optionsFor({"--sortby=2"}).ExportSortBy, 2);
    EXPECT_EQ(optionsFor({"--sortby=-1"}).ExportSortBy, -1);
    EXPECT_EQ(optionsFor({"--sortby=99999999999"}).ExportSortBy, 0);
    // The expected results: "00" leaves folders on while "0" turns them off, and "yes" leaves all
    // dates off though a bare switch or "7" turns them on.
    EXPECT_TRUE(optionsFor({"--exportfolders=00"}).ExportFolders);
    EXPECT_FALSE(optionsFor({"--exportfolders=0"}).ExportFolders);
    EXPECT_FALSE(optionsFor({"--exportfiles=0"}).ExportFiles);
    EXPECT_FALSE(optionsFor({"--exportalldates=yes"}).ExportAllDates);
    EXPECT_TRUE(optionsFor({"--exportalldates"}).ExportAllDates);
    EXPECT_TRUE(optionsFor({"--exportallsizes=7"}).ExportAllSizes);
    EXPECT_EQ(optionsFor({"--filter="}).ExportFilter, "");
    EXPECT_EQ(optionsFor({"--filter=*.txt|*.doc"}).ExportFilter, "*.txt|*.doc");
}

TEST(ProgramOptions, StrToIntDef) {
    EXPECT_EQ(StrToIntDef("42", 7), 42);
    EXPECT_EQ(StrToIntDef("+42", 7), 42);
    // INT32_MIN is accepted, but 2147483648, one past INT32_MAX, falls back; so do an empty text,
    // trailing letters and a lone sign.
    EXPECT_EQ(StrToIntDef("-2147483648", 7), INT32_MIN);
    EXPECT_EQ(StrToIntDef("2147483648", 7), 7);
    EXPECT_EQ(StrToIntDef("", 7), 7);
    EXPECT_EQ(StrToIntDef("4x", 7), 7);
    EXPECT_EQ(StrToIntDef("+", 7), 7);
}

} // namespace
} // namespace duskmap
