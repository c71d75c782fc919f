// SPDX-License-Identifier: MIT
#include <gtest/gtest.h>

#include "engine/ntfs_files.h"
#include "views/scan_warnings.h"

using namespace duskmap;

namespace {

// Builds the warnings from its five facts, so each table row fits on one line. An empty note means
// no note.
TScanWarnings facts(int64_t skippedRows, size_t firstSkippedLine, const char* note, int64_t orphans,
                    int64_t incompleteFolders) {
    TScanWarnings warnings;
    warnings.skippedRows = skippedRows;
    warnings.firstSkippedLine = firstSkippedLine;
    warnings.note = note;
    warnings.orphans = orphans;
    warnings.incompleteFolders = incompleteFolders;
    return warnings;
}

// One table row: a label, the facts, and the exact lines expected in each form, in order.
struct TCase {
    const char* what;
    TScanWarnings warnings;
    std::vector<std::string> terminal;
    std::vector<std::string> status;
};

} // namespace

// The same facts make the command line's lines and the window's status parts, in one order.
TEST(ScanWarnings, EachWarningInBothForms) {
    const std::string source = "/data/old.csv";
    const std::vector<TCase> cases = {
        {"clean", facts(0, 0, "", 0, 0), {}, {}},
        {"one line",
         facts(1, 7, "", 0, 0),
         {"warning: 1 line of /data/old.csv could not be read as rows (the first is line 7)"},
         {"1 line(s) of the CSV file could not be read"}},
        {"note",
         facts(0, 0, "the MFT ends early", 0, 0),
         {"/data/old.csv: the MFT ends early"},
         {"the MFT ends early"}},
        {"left out",
         facts(0, 0, "", 3, 0),
         {"warning: 3 entries of /data/old.csv were left out: no folder leads from them to the "
          "root (damaged or missing records, or more than 256 levels deep)"},
         {"3 entry(s) left out: no folder leads from them to the root"}},
        {"all, in order",
         facts(2, 3, "cut", 1, 4),
         {"warning: 2 lines of /data/old.csv could not be read as rows (the first is line 3)",
          "/data/old.csv: cut",
          "warning: 1 entry of /data/old.csv was left out: no folder leads from it to the root "
          "(a damaged or missing record, or more than 256 levels deep)",
          "4 folders could not be read completely"},
         {"2 line(s) of the CSV file could not be read", "cut",
          "1 entry(s) left out: no folder leads from them to the root",
          "4 folder(s) could not be read completely"}},
    };
    // The same source goes into both forms. Terminal names the path, prefixes counts with
    // "warning:" and picks singular or plural ("1 line", "2 lines", "1 entry … was"). Status
    // leaves the path out and uses "(s)". A note is passed through, after "path:" in Terminal form
    // only, and the order skipped rows, note, left-out entries, incomplete folders holds in both.
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(ScanWarningTexts(c.warnings, source, TWarningForm::Terminal), c.terminal);
        EXPECT_EQ(ScanWarningTexts(c.warnings, source, TWarningForm::Status), c.status);
    }
}

// A failed scan's message is its error, not a note of a scan kept.
TEST(ScanWarnings, FactsOfAScan) {
    // ScanWarningsOf copies the scan's CSV, orphan and incomplete-folder counters and takes its
    // error message as the note. Once WasError is set, the note comes back empty, while the
    // counters are not checked again.
    auto scan = TNTFS_FILES::CreateSlow("/r");
    scan->FCsvSkippedRows = 5;
    scan->FCsvFirstSkippedLine = 9;
    scan->ErrorMEssage = "cut short";
    scan->FOrphansLeftOut = 2;
    scan->FIncompleteFolders = 1;
    TScanWarnings warnings = ScanWarningsOf(*scan);
    EXPECT_EQ(warnings.skippedRows, 5);
    EXPECT_EQ(warnings.firstSkippedLine, 9u);
    EXPECT_EQ(warnings.note, "cut short");
    EXPECT_EQ(warnings.orphans, 2);
    EXPECT_EQ(warnings.incompleteFolders, 1);
    scan->WasError = true;
    EXPECT_EQ(ScanWarningsOf(*scan).note, "");
}
