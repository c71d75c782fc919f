// SPDX-License-Identifier: MIT
#include <gtest/gtest.h>

#include "base/program_options.h"

namespace duskmap {
namespace {

// Reads only the export switches of args into a fresh TProgramOptions, so every call starts from
// the defaults and a case sees what its one switch changes. The command line here is built without
// SwitchTakesValue, and each case gives its value after "=".
TProgramOptions optionsFor(std::vector<std::string> args) {
    TProgramOptions options;
    ReadExportSwitches(TCommandLine(std::move(args)), options);
    return options;
}

// A lone plain argument is the source, not a switch, so every field keeps its default: no export
// file, folders and files both exported, ExportSortBy 0, FileTypesSortBy 1 and each extra column
// off.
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

// Text that does not read as an int32 falls back to the default rather than being cut: "abc" gives
// 0 and 1, and 99999999999, beyond 2147483647, gives 0, while -1 is taken as it stands. The
// default-on switches are turned off by "0" but not by "00". The default-off ones turn on for a
// bare flag or for "7", yet stay off for "yes".
TEST(ProgramOptions, Conversions) {
    EXPECT_EQ(optionsFor({"--sortby=abc"}).ExportSortBy, 0);
    EXPECT_EQ(optionsFor({"--sortbyfiletypes=abc"}).FileTypesSortBy, 1);
    EXPECT_EQ(optionsFor({"--sortby=2"}).ExportSortBy, 2);
    EXPECT_EQ(optionsFor({"--sortby=-1"}).ExportSortBy, -1);
    EXPECT_EQ(optionsFor({"--sortby=99999999999"}).ExportSortBy, 0);
    EXPECT_TRUE(optionsFor({"--exportfolders=00"}).ExportFolders);
    EXPECT_FALSE(optionsFor({"--exportfolders=0"}).ExportFolders);
    EXPECT_FALSE(optionsFor({"--exportfiles=0"}).ExportFiles);
    EXPECT_FALSE(optionsFor({"--exportalldates=yes"}).ExportAllDates);
    EXPECT_TRUE(optionsFor({"--exportalldates"}).ExportAllDates);
    EXPECT_TRUE(optionsFor({"--exportallsizes=7"}).ExportAllSizes);
    // An empty --filter= value gives an empty filter, and a list joined by '|' is kept whole as
    // one string.
    EXPECT_EQ(optionsFor({"--filter="}).ExportFilter, "");
    EXPECT_EQ(optionsFor({"--filter=*.txt|*.doc"}).ExportFilter, "*.txt|*.doc");
}

// A size is WIDTHxHEIGHT with an x in either case and nothing before, between or after the two
// positive numbers. By the byte counts in the table the limit sits at 1 GiB, 1,073,741,824 bytes,
// so 18918 square passes and 18919 square does not. A width over 1,000,000 is refused even for a
// single row.
TEST(ProgramOptions, ParseImageSize) {
    const struct {
        const char* text;
        bool ok;
        int32_t width, height;
    } cases[] = {
        {"1920x1080", true, 1920, 1080},
        {"640X480", true, 640, 480},
        {"1x1", true, 1, 1},
        {"1000000x357", true, 1000000, 357}, // 1,071,000,000 bytes: under 1 GiB
        {"18918x18918", true, 18918, 18918}, // 1,073,701,572 bytes
        {"18919x18919", false, 0, 0},        // 1,073,815,083 bytes: over
        {"1000001x1", false, 0, 0},          // longer than libpng writes
        {"0x0", false, 0, 0},
        {"-5x3", false, 0, 0},
        {"+5x3", false, 0, 0},
        {"abc", false, 0, 0},
        {"1920x", false, 0, 0},
        {"x1080", false, 0, 0},
        {"640x480x2", false, 0, 0},
        {" 640x480", false, 0, 0},
        {"99999999999x1", false, 0, 0},
        {"", false, 0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        // Both outputs start at 7, a value no accepted case yields, so the checks below can tell
        // that a refused text leaves them as they were.
        int32_t width = 7, height = 7;
        EXPECT_EQ(ParseImageSize(c.text, width, height), c.ok);
        EXPECT_EQ(width, c.ok ? c.width : 7); // untouched when refused
        EXPECT_EQ(height, c.ok ? c.height : 7);
    }
}

// The command line as a user types it: values after a blank, typos, missing and refused values.
TEST(ProgramOptions, CommandLineProblems) {
    // One case per command line: the words as typed, the start of the expected problem, and what
    // the parsed command line still gives for --export and for the first plain argument.
    const struct {
        std::vector<std::string> args;
        const char* problem; // empty: accepted
        // Empty here means --export has no value at all, read back through the "" default of
        // GetParamValue.
        const char* exportFile;
        // The first plain argument. A word the parser does not give to a switch becomes a source,
        // so "0" after the flag --exportfolders is the source.
        const char* source;
    } cases[] = {
        {{"--export", "out.csv", "/src"}, "", "out.csv", "/src"},
        {{"--export=out.csv", "/src"}, "", "out.csv", "/src"},
        {{"--EXPORT", "o.csv", "--filter", "*.txt", "/src"}, "", "o.csv", "/src"},
        {{"--exportalldates", "/src", "--export", "a.csv"},
         "",
         "a.csv",
         "/src"}, // a flag takes none
        {{"--export"}, "--export needs a value: --export=FILE or --export FILE", "", ""},
        {{"--export", "--filter=x", "/src"}, "--export needs a value", "", "/src"},
        {{"--export", "--", "/src"}, "--export needs a value", "", "/src"},
        {{"--export=", "/src"}, "--export= names no file: write --export=FILE", "", "/src"},
        {{"--export=a.csv", "--duplicates=", "/src"},
         "--duplicates= names no file",
         "a.csv",
         "/src"},
        {{"--exprot=x.csv", "/src"},
         "unknown switch --exprot (did you mean --export?)",
         "",
         "/src"},
        {{"--filtr=a"}, "unknown switch --filtr (did you mean --filter?)", "", ""},
        {{"--Treemapsze=1x1"}, "unknown switch --Treemapsze (did you mean --treemapsize?)", "", ""},
        {{"--zzzzzzzzzz"}, "unknown switch --zzzzzzzzzz", "", ""},
        {{"--treemapsize=0x0"}, "--treemapsize=0x0 is not a size: give WIDTHxHEIGHT", "", ""},
        {{"--treemapsize", "abc"}, "--treemapsize=abc is not a size", "", ""},
        {{"--export=a.csv", "--exportfolders", "0", "/src"},
         "more than one source: \"0\" and \"/src\"",
         "a.csv",
         "0"},
        {{"--export=a.csv", "/a", "/b"}, "more than one source", "a.csv", "/a"},
        {{"/a", "/b"}, "", "", "/a"}, // the window ignores further arguments, as before
        {{"-setlanguage", "de"}, "", "", "-setlanguage"},
        {{"-setlanguage", "de", "--export=a.csv", "/a"}, "", "a.csv", "-setlanguage"},
        {{"--setlanguage=de"},
         "unknown switch --setlanguage (the command is written -setlanguage CODE)",
         "",
         ""},
        {{"--Uninstall"}, "unknown switch --Uninstall (the command is written -uninstall)", "", ""},
        {{"-setlanguage", "de", "--export=a.csv", "/a", "/b"},
         "more than one source: \"/a\" and \"/b\"",
         "a.csv",
         "-setlanguage"},
        {{"--admin=1", "--runningas=1", "--", "--odd"}, "", "", "--odd"},
        // A switch given twice: refused unless both say the same.
        {{"--export=a.csv", "--export=b.csv", "/src"},
         "--export is given twice, as --export=a.csv and as --export=b.csv: give each switch once",
         "a.csv",
         "/src"},
        {{"--export=a.csv", "--Export", "b.csv", "/src"},
         "--export is given twice, as --export=a.csv and as --Export=b.csv",
         "a.csv",
         "/src"},
        {{"--exportfolders=0", "--EXPORTFOLDERS", "--export=a.csv", "/src"},
         "--exportfolders is given twice",
         "a.csv",
         "/src"},
        {{"--filter=*.txt", "--export=a.csv", "--filter=*.doc", "/src"},
         "--filter is given twice",
         "a.csv",
         "/src"},
        {{"--export=a.csv", "--export", "a.csv", "/src"}, "", "a.csv", "/src"},
        {{"--debug", "--debug=1", "/src"}, "", "", "/src"},
        // Two outputs naming one file: the later would replace the earlier.
        {{"--export=a.csv", "--exportfiletypes=./a.csv", "/src"},
         "--export and --exportfiletypes name the same file ./a.csv",
         "a.csv",
         "/src"},
        {{"--exporttreemap=out/map.png", "--export=a.csv", "--duplicates=out/x/../map.png", "/src"},
         "--exporttreemap and --duplicates name the same file",
         "a.csv",
         "/src"},
        {{"--dumpmftfile=c_%d", "--export=c_%d.mft", "/dev/sdb1"},
         "--export and --dumpmftfile name the same file c_%d.mft",
         "c_%d.mft",
         "/dev/sdb1"},
        {{"--dumpmftfile=c.MFT", "--export=c.mft", "/dev/sdb1"}, "", "c.mft", "/dev/sdb1"},
        {{"--export=/dev/null", "--exportfiletypes=/dev/null", "/src"}, "", "/dev/null", "/src"},
        {{"--compare=a.csv", "--export=a.csv", "/src"}, "", "a.csv", "/src"}, // read first
    };
    // The arguments joined with blanks name the failing command line in the test output.
    for (const auto& c : cases) {
        std::string trace;
        for (const auto& a : c.args)
            trace += a + " ";
        SCOPED_TRACE(trace);
        // SwitchTakesValue lets a switch such as --export take the next word as its value, while a
        // flag such as --exportalldates leaves the next word as a plain argument; the "a flag
        // takes none" case relies on this.
        const TCommandLine commandLine(c.args, SwitchTakesValue);
        const std::string problem = CommandLineProblem(commandLine);
        if (*c.problem) {
            // The expected problem is searched for, not compared, so a case may give only the
            // start of a longer message.
            EXPECT_NE(problem.find(c.problem), std::string::npos) << problem;
        } else {
            EXPECT_EQ(problem, "");
        }
        // These hold whether or not a problem was found: when --export is given two different
        // values, the first, a.csv, is what the command line gives.
        EXPECT_EQ(commandLine.GetParamValue("export", ""), c.exportFile);
        EXPECT_EQ(commandLine.GetPlainParam(1), c.source);
    }
}

// ".mft" is added only when the last name has no extension of its own. "out.d/vol" gets it because
// its dot belongs to the folder, "dump.bin" keeps its name, and the upper-case "/x/C.MFT" stays as
// written.
TEST(ProgramOptions, MftDumpFileName) {
    const std::pair<const char*, const char*> cases[] = {
        {"c_20260101", "c_20260101.mft"}, {"dump.bin", "dump.bin"}, {"out.d/vol", "out.d/vol.mft"},
        {"/x/C.MFT", "/x/C.MFT"},         {"./vol", "./vol.mft"},
    };
    for (const auto& [name, file] : cases)
        EXPECT_EQ(MftDumpFileName(name), file) << name;
}

// A whole decimal int32 with an optional sign is read, and anything else gives the default 7.
// 2147483648 is one above INT32_MAX, while INT32_MIN itself is accepted; the empty text, a
// trailing "x" and a lone "+" all fall back.
TEST(ProgramOptions, StrToIntDef) {
    EXPECT_EQ(StrToIntDef("42", 7), 42);
    EXPECT_EQ(StrToIntDef("+42", 7), 42);
    EXPECT_EQ(StrToIntDef("-2147483648", 7), INT32_MIN);
    EXPECT_EQ(StrToIntDef("2147483648", 7), 7);
    EXPECT_EQ(StrToIntDef("", 7), 7);
    EXPECT_EQ(StrToIntDef("4x", 7), 7);
    EXPECT_EQ(StrToIntDef("+", 7), 7);
}

} // namespace
} // namespace duskmap
