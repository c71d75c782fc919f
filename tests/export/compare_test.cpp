// SPDX-License-Identifier: MIT
// A scan compared with an earlier one: a real folder scanned and exported, changed, scanned
// again and compared.
#include <map>

#include <gtest/gtest.h>

#include "compare_tree.h"
#include "deep_chain.h"
#include "engine/ntfs_files.h"
#include "engine/scan_compare.h"
#include "export/export_file_data.h"
#include "run_process.h"
#include "scan_helpers.h"
#include "temp_dir.h"
#include "views/tree_rows.h"

namespace duskmap {
namespace {

namespace fs = std::filesystem;

// Fixture that gives each test a fresh temporary folder with the tree as first written under src.
// Tests call baseline() before change(), so the exported CSV holds the earlier state and a later
// scan sees the changed one.
class ScanCompare : public ::testing::Test {
  protected:
    // Runs before every test, so each one starts from the same tree, whatever an earlier test
    // changed.
    void SetUp() override { test::WriteTreeBeforeChanges(src); }
    // Exports the current state of src as a baseline CSV.
    std::string baseline(const std::string& name = "old.csv") {
        // The scan is made when baseline() is called, so the CSV shows the tree at that moment.
        // Calling it after change() would make a baseline that matches the changed tree.
        auto scan = test::ScanAndTotal(src.string());
        TTreeRows rows(*scan);
        const std::string file = (dir / name).string();
        // Empty options, unlike the headless files-only export of the deep-chain test.
        ExportFileData(rows, file, {});
        return file;
    }
    void change() { test::ChangeTree(src); }
    test::TempDir dir;
    // Built from dir, which is declared first and so is already constructed when this initialiser
    // runs.
    const fs::path src = dir / "src";
};

// One node's expected result: its state, its size in the baseline, and the signed change from the
// baseline to now.
struct TExpected {
    TChangeState state;
    uint64_t baseline;
    int64_t change;
};

// Root totals traced: baseline 100+100+1+10+50+500 = 761. Change is +50 (grow) -60 (shrink) -10
// (removed) +3 (sub) -500 (gone) = -517, which leaves 244 now.
TEST_F(ScanCompare, EveryStateAndEveryFolderTotal) {
    const std::string old = baseline();
    change();
    auto scan = test::ScanAndTotal(src.string());
    // The second argument is false here, where the scan is of a folder, and true in the tests
    // whose scan was read from a CSV.
    const auto comparison = TScanComparison::Load(*scan, false, old);
    // A baseline this program wrote itself parses without skipping a line.
    EXPECT_EQ(comparison->SkippedLines(), 0);
    const std::string s = src.string();
    using enum TChangeState;
    // The renamed file with a comma and a newline in its name is matched by path only. So it shows
    // as New under its new name and Removed under its old one, netting sub's change to 3 = 3 + 50
    // - 50.
    const std::map<std::string, TExpected> expected = {
        {s, {Shrunk, 761, -517}},
        {s + "/grow.txt", {Grown, 100, 50}},
        {s + "/shrink.txt", {Shrunk, 100, -60}},
        {s + "/same.txt", {Unchanged, 1, 0}},
        {s + "/removed.txt", {Removed, 10, -10}},
        {s + "/sub", {Grown, 50, 3}},
        {s + "/sub/new.txt", {New, 0, 3}},
        {s + "/sub/re,named\nnow.txt", {New, 0, 50}},
        {s + "/sub/we,ird\nname.txt", {Removed, 50, -50}},
        {s + "/gone", {Removed, 500, -500}},
        {s + "/gone/a.bin", {Removed, 300, -300}},
        {s + "/gone/deep", {Removed, 200, -200}},
        {s + "/gone/deep/b.bin", {Removed, 200, -200}},
    };
    // The removed items are counted in the map: 13 paths, five of them only in the baseline.
    const auto nodes = test::NodesByPath(*scan);
    ASSERT_EQ(nodes.size(), expected.size());
    for (const auto& [path, want] : expected) {
        SCOPED_TRACE(path);
        ASSERT_EQ(nodes.count(path), 1u);
        const TMFT_RECORD* node = nodes.at(path);
        EXPECT_EQ(comparison->State(node), want.state);
        EXPECT_EQ(comparison->BaselineSize(node), want.baseline);
        EXPECT_EQ(comparison->Change(node), want.change);
        // Every removed item is a placeholder node added to the scan and marked deleted. Every
        // other node is neither.
        EXPECT_EQ(comparison->IsPlaceholder(node), want.state == Removed);
        EXPECT_EQ(node->Deleted(), want.state == Removed);
    }
    // Removed items count nothing now but stay in the tree where they were.
    EXPECT_EQ(scan->Totals(nodes.at(s)).SubFoldersTotSize, 244u);
    EXPECT_EQ(scan->Totals(nodes.at(s)).SubFoldersNumFiles, 5);
    EXPECT_EQ(scan->Totals(nodes.at(s)).SubFoldersNumDirs, 1);
    TTreeRows rows(*scan);
    // Ascending by name. The folders come first and the group row of the root's own files comes
    // after them.
    rows.SetSort(colName, false);
    std::vector<TRowRef> children;
    rows.ChildRows(rows.TopRow(), children);
    std::vector<std::string> names;
    for (const TRowRef row : children)
        names.emplace_back(row.group ? "(files)" : row.rec->Name());
    // The four files as the scan saw them, the removed one struck out among them.
    EXPECT_EQ(names, (std::vector<std::string>{"gone", "sub", "(files)"}));
    std::vector<TRowRef> files;
    // The last child is the files group row, whose children are the root's files including the
    // removed placeholder.
    rows.ChildRows(children.back(), files);
    names.clear();
    for (const TRowRef row : files)
        names.emplace_back(row.rec->Name());
    EXPECT_EQ(names,
              (std::vector<std::string>{"grow.txt", "removed.txt", "same.txt", "shrink.txt"}));
    // Removed: removed.txt, the old odd name, gone, a.bin, deep and b.bin make 6. Matched: the
    // root, grow, shrink, same and sub make 5.
    EXPECT_EQ(comparison->RemovedNodes(), 6u);
    EXPECT_EQ(comparison->MatchedNodes(), 5u);
    // The comparison costs at most 16 bytes for each entry of the scan.
    EXPECT_LE(comparison->MemoryBytes(), 16 * scan->FFileList.size());
}

// With no change between the baseline and the scan, every node is Unchanged and no placeholder is
// added.
TEST_F(ScanCompare, ASecondCompareOfTheSameStateFindsNothing) {
    const std::string old = baseline();
    auto scan = test::ScanAndTotal(src.string());
    const auto comparison = TScanComparison::Load(*scan, false, old);
    for (const auto& [path, node] : test::NodesByPath(*scan)) {
        SCOPED_TRACE(path);
        EXPECT_EQ(comparison->State(node), TChangeState::Unchanged);
    }
    // The baseline read as a scan source compares with itself too.
    auto reread = test::ScanAndTotal(old);
    // The CSV read back as a scan source is loaded with true and compared with itself.
    const auto again = TScanComparison::Load(*reread, true, old);
    EXPECT_EQ(again->RemovedNodes(), 0u);
    for (const auto& [path, node] : test::NodesByPath(*reread))
        EXPECT_EQ(again->State(node), TChangeState::Unchanged) << path;
}

TEST_F(ScanCompare, NtfsStyleNamesMatchWithoutRegardToCase) {
    // A byte-order mark and CRLF lines, in the form of an export of a drive-letter scan.
    const std::string header = "\xEF\xBB\xBF"
                               "File Name,Size,Allocated,Modified,Attributes,Files,Folders\r\n";
    test::WriteFile(dir / "old.csv",
                    header + "\"C:\\\",0,0,2024/01/31 17:45:02,16,0,0\r\n"
                             "\"C:\\Dir\\File.TXT\",10,4096,2024/01/31 17:45:02,32,0,0\r\n"
                             "\"C:\\caf\xc3\xa9\\x.bin\",5,4096,2024/01/31 17:45:02,32,0,0\r\n");
    test::WriteFile(dir / "new.csv",
                    header + "\"C:\\\",0,0,2024/01/31 17:45:02,16,0,0\r\n"
                             "\"C:\\DIR\\file.txt\",30,4096,2024/01/31 17:45:02,32,0,0\r\n"
                             "\"C:\\caf\xc3\xa9\\X.BIN\",5,4096,2024/01/31 17:45:02,32,0,0\r\n");
    auto scan = test::ScanAndTotal((dir / "new.csv").string());
    // File.TXT and file.txt match without regard to case, so 10 grows to 30, a change of 20. The
    // name with bytes beyond ASCII also matches across case.
    const auto comparison = TScanComparison::Load(*scan, true, (dir / "old.csv").string());
    EXPECT_EQ(comparison->RemovedNodes(), 0u);
    const auto nodes = test::NodesByPath(*scan);
    EXPECT_EQ(comparison->State(nodes.at("C:\\DIR\\file.txt")), TChangeState::Grown);
    EXPECT_EQ(comparison->Change(nodes.at("C:\\DIR\\file.txt")), 20);
    EXPECT_EQ(comparison->State(nodes.at("C:\\caf\xc3\xa9\\X.BIN")), TChangeState::Unchanged);

    // Case matters on "/" scans.
    test::WriteFile(src / "File.TXT", "1");
    // The baseline is taken while the file is still named File.TXT.
    const std::string old = baseline();
    fs::rename(src / "File.TXT", src / "file.txt");
    // After the rename, the folder scan treats file.txt as a different name. It is New, and
    // File.TXT becomes one removed placeholder.
    auto linux = test::ScanAndTotal(src.string());
    const auto compared = TScanComparison::Load(*linux, false, old);
    EXPECT_EQ(compared->State(test::NodesByPath(*linux).at(src.string() + "/file.txt")),
              TChangeState::New);
    EXPECT_EQ(compared->RemovedNodes(), 1u);
}

// On NTFS-style scans names that differ only in case are alike, yet one folder may hold several
// of them: each is matched with its own name first, and only the rest without regard to case.
TEST_F(ScanCompare, NamesAlikeButForCaseMatchTheSameNameFirst) {
    const std::string header = "\xEF\xBB\xBF"
                               "File Name,Size,Allocated,Modified,Attributes,Files,Folders\r\n";
    // Writes a CSV holding the drive root and one file row under C:\Dir for each pair, and returns
    // its path.
    const auto csv = [&](const std::string& name,
                         const std::vector<std::pair<std::string, int>>& files) {
        std::string text = header + "\"C:\\\",0,0,2024/01/31 17:45:02,16,0,0\r\n";
        for (const auto& [file, size] : files) {
            text += "\"C:\\Dir\\" + file + "\"," + std::to_string(size) +
                    ",4096,2024/01/31 17:45:02,32,0,0\r\n";
        }
        test::WriteFile(dir / name, text);
        return (dir / name).string();
    };
    struct TCase {
        const char* what;
        std::vector<std::pair<std::string, int>> before, now;
        std::map<std::string, TExpected> expected; // by name in Dir
        size_t removed;
    };
    using enum TChangeState;
    // First case: case.txt and CASE.TXT each find their exact name, 200 to 300 and 50 to 50.
    // Case.txt is left without a partner and is removed. Second case: READ.ME matches exactly, so
    // read.me can only pair with Read.me, which is 10 both times. Third case: NOTES.txt matches
    // exactly, and notes.txt is New.
    const TCase cases[] = {
        {"one removed, one grown, one kept",
         {{"Case.txt", 100}, {"case.txt", 200}, {"CASE.TXT", 50}},
         {{"case.txt", 300}, {"CASE.TXT", 50}},
         {{"case.txt", {Grown, 200, 100}},
          {"CASE.TXT", {Unchanged, 50, 0}},
          {"Case.txt", {Removed, 100, -100}}},
         1},
        {"one kept, the other renamed by case",
         {{"Read.me", 10}, {"READ.ME", 20}},
         {{"read.me", 10}, {"READ.ME", 20}},
         {{"read.me", {Unchanged, 10, 0}}, {"READ.ME", {Unchanged, 20, 0}}},
         0},
        {"one kept, one new",
         {{"NOTES.txt", 7}},
         {{"notes.txt", 9}, {"NOTES.txt", 7}},
         {{"NOTES.txt", {Unchanged, 7, 0}}, {"notes.txt", {New, 0, 9}}},
         0},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string old = csv("old.csv", c.before);
        auto scan = test::ScanAndTotal(csv("new.csv", c.now));
        const auto comparison = TScanComparison::Load(*scan, true, old);
        EXPECT_EQ(comparison->RemovedNodes(), c.removed);
        const auto nodes = test::NodesByPath(*scan);
        // Dir appears as a node because the scan builds it from the file paths.
        EXPECT_EQ(nodes.size(), c.expected.size() + 2); // with C:\ and Dir
        for (const auto& [name, want] : c.expected) {
            SCOPED_TRACE(name);
            const auto it = nodes.find("C:\\Dir\\" + name);
            ASSERT_NE(it, nodes.end());
            EXPECT_EQ(comparison->State(it->second), want.state);
            EXPECT_EQ(comparison->BaselineSize(it->second), want.baseline);
            EXPECT_EQ(comparison->Change(it->second), want.change);
        }
    }
}

// Changes of equal size are listed by path, byte by byte: a folder's rows below it come where
// its name and the separator sort, between siblings whose names begin like it.
TEST_F(ScanCompare, EqualChangesInTheByteOrderOfTheirPaths) {
    // After the changes every new file is +10 bytes, a/ is +20, the root is +49 and same.txt is
    // -1. Rows are ordered by change, and the ties are ordered by path.
    const std::string old = baseline();
    for (const char* name : {"a/x", "a0", "a-b", "a.c", "a/x.d/y"})
        test::WriteFile(src / name, std::string(10, 'n'));
    // Removing the 1-byte file gives a row with a negative change, which sorts after all the
    // growth.
    fs::remove(src / "same.txt");
    auto scan = test::ScanAndTotal(src.string());
    const auto comparison = TScanComparison::Load(*scan, false, old);
    const std::string file = (dir / "changes.csv").string();
    ExportChanges(*scan, *comparison, file, {});
    std::vector<std::string> paths;
    const std::string text = test::ReadFile(file);
    // Each row begins after a CRLF with a quote. The header has no such start, so it is skipped,
    // and each path is read up to its closing quote.
    for (size_t at = text.find("\r\n\""); at != std::string::npos;
         at = text.find("\r\n\"", at + 1)) {
        const size_t from = at + 3;
        paths.push_back(text.substr(from, text.find('"', from) - from));
    }
    const std::string s = src.string();
    // Names without a dot get one, as in every export.
    EXPECT_EQ(paths, (std::vector<std::string>{s + "/", s + "/a/", s + "/a-b.", s + "/a.c",
                                               s + "/a/x.", s + "/a/x.d/", s + "/a/x.d/y.",
                                               s + "/a0.", s + "/same.txt"}));
}

// Two scans of a chain of 100,000 folders compared, and their changes written, level by level
// and not by a call per level; each path made when its row is written. Files only: the rows of
// the folders would fill 10 GB.
TEST(CompareDeepTree, TwoChainsOfAHundredThousandLevels) {
    test::TempDir dir;
    constexpr int kDepth = 100000;
    fs::create_directory(dir / "deep");
    // Chain of kDepth nested folders named d, with bottom.txt at its end.
    const test::DeepChain chain(dir / "deep", kDepth);
    ASSERT_TRUE(chain.Made());
    // The expected path of the bottom file, built here without touching the file system.
    std::string bottom = (dir / "deep").string();
    for (int i = 0; i < kDepth; ++i)
        bottom += "/d";
    bottom += "/bottom.txt";
    TFileDataExportOptions filesOnly;
    filesOnly.headless = true;
    filesOnly.exportFolders = false;
    const std::string old = (dir / "old.csv").string();
    // The baseline holds only file rows, so the chain's folders each match through their files'
    // paths.
    ExportFileData(TTreeRows(*test::ScanAndTotal((dir / "deep").string())), old, filesOnly);

    // Eight bytes, where the bottom file held five before (the row ends ",5,3").
    ASSERT_TRUE(chain.WriteBottom("12345678"));
    auto scan = test::ScanAndTotal((dir / "deep").string());
    const auto comparison = TScanComparison::Load(*scan, false, old);
    EXPECT_EQ(comparison->RemovedNodes(), 0u);
    // kDepth folders, plus the root and the bottom file.
    EXPECT_EQ(comparison->MatchedNodes(), size_t{kDepth} + 2);
    // In this chain the last entry of the file list is the bottom file and entry 0 is the root.
    // The change of 3 carries up to the root.
    const TMFT_RECORD* last = scan->FFileList[kDepth + 1];
    EXPECT_EQ(comparison->State(last), TChangeState::Grown);
    EXPECT_EQ(comparison->Change(last), 3);
    EXPECT_EQ(comparison->Change(scan->FFileList[0]), 3);
    TTreeRows rows(*scan);
    rows.SetComparison(comparison.get());
    rows.SetOnlyChanges(true);
    // The filter keeps every level, since each one holds the changed file, so the depth is kDepth
    // + 2.
    EXPECT_EQ(rows.Depth({last, false}), kDepth + 2);

    const std::string changes = (dir / "changes.csv").string();
    ExportChanges(*scan, *comparison, changes, filesOnly);
    const std::string text = test::ReadFile(changes);
    const std::string row = "\"" + bottom + "\",8,";
    // Compared without printing: a failure would print 200 KB paths.
    EXPECT_TRUE(text.find(row) != std::string::npos && text.ends_with(",5,3\r\n"));

    const std::string again = (dir / "again.csv").string();
    // The program run from the command line with the same options must write the same bytes as the
    // library call.
    const auto result =
        test::RunProcess(DUSKMAP_BINARY, {"--compare=" + old, "--exportchanges=" + again,
                                          "--exportfolders=0", (dir / "deep").string()});
    ASSERT_EQ(result.exitCode, 0) << result.err;
    EXPECT_TRUE(test::ReadFile(again) == text);
}

// Each unusable baseline throws. The message says why: another source, a drive-letter scan, no
// readable rows, a missing file, a dump, or a folder.
TEST_F(ScanCompare, BaselinesOfAnotherSourceAreRefused) {
    test::WriteFile(dir / "other" / "x.txt", "x");
    auto other = test::ScanAndTotal((dir / "other").string());
    TTreeRows rows(*other);
    ExportFileData(rows, (dir / "other.csv").string(), {});
    test::WriteFile(dir / "windows.csv", "\"C:\\\",0,0,2024/01/31 17:45:02,16,0,0\r\n"
                                         "\"C:\\x.txt\",1,4096,2024/01/31 17:45:02,32,0,0\r\n");
    test::WriteFile(dir / "nothing.csv", "header only\r\n");
    test::WriteFile(dir / "fake.mft", "not a dump");
    struct TCase {
        std::string file;
        std::string message;
    };
    for (const TCase& c : {TCase{(dir / "other.csv").string(), "not of " + src.string()},
                           TCase{(dir / "windows.csv").string(), "is a scan of C:"},
                           TCase{(dir / "nothing.csv").string(), "Cannot read the baseline"},
                           TCase{(dir / "missing.csv").string(), "Cannot read the baseline"},
                           TCase{(dir / "fake.mft").string(), "only be compared with"},
                           TCase{src.string(), "must be a file-data CSV"}}) {
        SCOPED_TRACE(c.file);
        auto scan = test::ScanAndTotal(src.string());
        try {
            TScanComparison::Load(*scan, false, c.file);
            ADD_FAILURE() << "accepted";
        } catch (const std::runtime_error& e) {
            EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << e.what();
        }
        // The failed load adds no placeholders: the tree as first written has 11 entries.
        EXPECT_EQ(scan->FFileList.size(), 11u); // the scan is left as it was
    }
}

TEST_F(ScanCompare, DamagedBaselineComparesWhatItCouldRead) {
    const std::string text = test::ReadFile(baseline());
    // An unclosed quote after the third row, and the last row cut in its date.
    std::string damaged;
    size_t lines = 0, at = 0;
    for (size_t next; (next = text.find("\r\n", at)) != std::string::npos; at = next + 2) {
        damaged += text.substr(at, next + 2 - at);
        if (++lines == 4)
            damaged += "\"" + src.string() + "/bad,1,1,2024/01/01 00:00:00,32,0,0\r\n";
    }
    // Cuts 20 bytes off the end, so the last row stops inside its date and is skipped too.
    damaged.resize(damaged.size() - 20);
    test::WriteFile(dir / "damaged.csv", damaged);
    auto scan = test::ScanAndTotal(src.string());
    const auto comparison = TScanComparison::Load(*scan, false, (dir / "damaged.csv").string());
    EXPECT_EQ(comparison->SkippedLines(), 2);
    EXPECT_EQ(comparison->FirstSkippedLine(), 5u);
    const auto nodes = test::NodesByPath(*scan);
    size_t unchanged = 0, added = 0;
    for (const auto& [path, node] : nodes) {
        const TChangeState state = comparison->State(node);
        unchanged += state == TChangeState::Unchanged;
        added += state == TChangeState::New;
    }
    // The item of the cut row has no baseline row, so it counts as New.
    EXPECT_EQ(added, 1u); // the row cut short
    EXPECT_GE(unchanged, 5u);
}

// The tree's rows over a compared scan: the change columns, the "only changes" filter, and a
// baseline written from it that leaves the placeholders out.
TEST_F(ScanCompare, RowsFilterAndSortByChange) {
    // Sorted by change with the second argument true, the largest change comes first.
    const std::string old = baseline();
    change();
    auto scan = test::ScanAndTotal(src.string());
    const auto comparison = TScanComparison::Load(*scan, false, old);
    TTreeRows rows(*scan);
    rows.SetComparison(comparison.get());
    const auto names = [&](TRowRef parent) {
        std::vector<TRowRef> children;
        rows.ChildRows(parent, children);
        std::vector<std::string> list;
        for (const TRowRef child : children)
            list.emplace_back(child.group ? "[files]" : std::string(child.rec->Name()));
        return list;
    };
    const TRowRef top = rows.TopRow(), files{top.rec, true};
    rows.SetSort(colChange, true);
    using L = std::vector<std::string>;
    // The root's four files (one of them removed) are under its group row: 50 - 60 - 10.
    EXPECT_EQ(names(top), (L{"sub", "[files]", "gone"}));
    // The files group sums its files: +50 - 60 - 10 + 0 = -20 on a baseline of 100+100+10+1 = 211.
    EXPECT_EQ(rows.RowChange(files), -20);
    EXPECT_EQ(rows.RowBaseline(files), 211u);
    EXPECT_EQ(names(files), (L{"grow.txt", "same.txt", "removed.txt", "shrink.txt"}));
    EXPECT_EQ(rows.RowChange(top), -517);
    EXPECT_EQ(rows.RowBaseline(top), 761u);
    rows.SetOnlyChanges(true);
    // The filter drops same.txt, whose change is 0. Every child of the top row still has a change.
    EXPECT_EQ(names(files), (L{"grow.txt", "removed.txt", "shrink.txt"}));
    EXPECT_EQ(names(top), (L{"sub", "[files]", "gone"}));
    rows.SetComparison(nullptr); // without a comparison the filter does nothing
    rows.SetSort(colName, false);
    EXPECT_EQ(names(files).size(), 4u);
    EXPECT_EQ(rows.RowChange(top), 0);

    TFileDataExportOptions options;
    // skipDeleted leaves out the removed placeholders. So the new baseline matches the current
    // tree, and comparing with it finds nothing removed.
    options.skipDeleted = true;
    const std::string again = (dir / "again.csv").string();
    ExportFileData(TTreeRows(*scan), again, options);
    const std::string text = test::ReadFile(again);
    EXPECT_EQ(text.find("removed.txt"), std::string::npos);
    EXPECT_EQ(text.find("gone"), std::string::npos);
    EXPECT_NE(text.find("grow.txt"), std::string::npos);
    auto reread = test::ScanAndTotal(src.string());
    EXPECT_EQ(TScanComparison::Load(*reread, false, again)->RemovedNodes(), 0u);
}

} // namespace
} // namespace duskmap
