// SPDX-License-Identifier: MIT
// Comparing with an earlier scan from the command line, through the real program.
#include <filesystem>
#include <vector>

#include <gtest/gtest.h>

#include "compare_tree.h"
#include "ntfs_fixture.h"
#include "run_process.h"
#include "temp_dir.h"

namespace duskmap {
namespace {

namespace fs = std::filesystem;

class CompareRun : public ::testing::Test {
  protected:
    // The built program runs with XDG_CONFIG_HOME set to this test's temporary folder and DISPLAY
    // empty.
    test::ProcessResult run(std::vector<std::string> args) {
        return test::RunProcess(DUSKMAP_BINARY, args, {"XDG_CONFIG_HOME=" + dir.str(), "DISPLAY="});
    }
    // Data rows of a CSV (after the header), each still with its line end.
    static std::vector<std::string> rows(const std::string& text) {
        std::vector<std::string> out;
        // The header ends at the first CRLF; the data starts right after its two bytes.
        size_t at = text.find("\r\n") + 2;
        // Rows end at a line end outside quotes; names here hold line breaks.
        bool quoted = false;
        size_t start = at;
        for (; at < text.size(); ++at) {
            // A doubled quote inside a quoted name toggles twice and leaves the state unchanged,
            // so only the closing quote ends the quoted part; a '\n' inside quotes belongs to the
            // name, as in "we,ird\nname.txt".
            if (text[at] == '"') quoted = !quoted;
            if (!quoted && text[at] == '\n') {
                out.push_back(text.substr(start, at + 1 - start));
                start = at + 1;
            }
        }
        return out;
    }
    test::TempDir dir;
    const fs::path src = dir / "src";
};

TEST_F(CompareRun, ChangedRowsAndTotalsInBothFiles) {
    test::WriteTreeBeforeChanges(src);
    const std::string old = (dir / "old.csv").string();
    // The first run writes the baseline CSV from the unchanged tree; the second compares the
    // changed tree with it.
    auto result = run({"--export=" + old, src.string()});
    ASSERT_EQ(result.exitCode, 0) << result.err;

    test::ChangeTree(src);
    const fs::path all = dir / "all.csv", changes = dir / "out" / "changes.csv";
    result = run({"--compare=" + old, "--export=" + all.string(),
                  "--exportchanges=" + changes.string(), "--exportfolders=1", src.string()});
    ASSERT_EQ(result.exitCode, 0) << result.err;
    EXPECT_EQ(result.err, "");

    // Paths in the CSV start with a quote, so s is the quoted prefix of every path below src.
    const std::string s = "\"" + src.string();
    // Path, then the size now, then baseline size and change at the end of the row.
    struct TRow {
        std::string path;
        std::string size;
        std::string compared;
    };
    // Each row's change is its size now minus its baseline size: the root has 244 - 761 = -517,
    // grow.txt 150 - 100 = 50. Rows come by largest absolute change first, so -517, -500 and -300
    // lead and the two changes of 3 end the list; removed files show size 0, added ones baseline
    // 0.
    const std::vector<TRow> changed = {
        {s + "/\"", "244", "761,-517"},
        {s + "/gone/\"", "0", "500,-500"},
        {s + "/gone/a.bin\"", "0", "300,-300"},
        {s + "/gone/deep/\"", "0", "200,-200"},
        {s + "/gone/deep/b.bin\"", "0", "200,-200"},
        {s + "/shrink.txt\"", "40", "100,-60"},
        {s + "/grow.txt\"", "150", "100,50"},
        {s + "/sub/re,named\nnow.txt\"", "50", "0,50"},
        {s + "/sub/we,ird\nname.txt\"", "0", "50,-50"},
        {s + "/removed.txt\"", "0", "10,-10"},
        {s + "/sub/\"", "53", "50,3"},
        {s + "/sub/new.txt\"", "3", "0,3"},
    };
    const std::string changesText = test::ReadFile(changes);
    // The changes file starts with three fixed bytes, then a header whose last two columns are the
    // baseline size and the change.
    EXPECT_TRUE(changesText.starts_with("\xEF\xBB\xBF"
                                        "File Name,Size,Allocated,Modified,Attributes,Files,"
                                        "Folders,BASELINESIZE,CHANGE\r\n"));
    const auto changeRows = rows(changesText);
    ASSERT_EQ(changeRows.size(), changed.size()) << changesText;
    for (size_t i = 0; i < changed.size(); ++i) { // largest absolute change first
        SCOPED_TRACE(changed[i].path);
        // A row must start with its quoted path and its size now and end with its baseline and
        // change; the columns between are not checked.
        EXPECT_TRUE(changeRows[i].starts_with(changed[i].path + "," + changed[i].size + ","));
        EXPECT_TRUE(changeRows[i].ends_with("," + changed[i].compared + "\r\n"));
    }
    // The full export: every row, unchanged ones and removed ones too, in tree order.
    const std::string allText = test::ReadFile(all);
    const auto allRows = rows(allText);
    // The full export holds the same rows plus same.txt, the only unchanged one, whose row ends
    // with baseline 1 and change 0.
    EXPECT_EQ(allRows.size(), changed.size() + 1);
    EXPECT_NE(allText.find(s + "/same.txt\",1,"), std::string::npos);
    EXPECT_NE(allText.find(",1,0\r\n"), std::string::npos); // same.txt: baseline 1, change 0
    // In the full export the removed folder gone/ still keeps its place in tree order, ahead of
    // grow.txt.
    EXPECT_LT(allText.find(s + "/gone/\""), allText.find(s + "/grow.txt\""));
}

TEST_F(CompareRun, RefusalsAndUsageErrors) {
    test::WriteFile(src / "a.txt", "a");
    test::WriteFile(dir / "other" / "b.txt", "b");
    const std::string other = (dir / "other.csv").string();
    // other.csv is a valid baseline, but of another folder, which the first case must refuse.
    ASSERT_EQ(run({"--export=" + other, (dir / "other").string()}).exitCode, 0);
    const std::string out = (dir / "out.csv").string();
    struct TCase {
        std::vector<std::string> args;
        int exitCode;
        std::string message;
    };
    // Usage errors exit with 2, refusals found while running exit with 1; the last case is refused
    // because its source is a file, not a folder.
    const TCase cases[] = {
        {{"--compare=" + other, "--export=" + out, src.string()}, 1, "not of " + src.string()},
        {{"--compare=" + (dir / "none.csv").string(), "--export=" + out, src.string()},
         1,
         "Cannot read the baseline"},
        {{"--exportchanges=" + out, src.string()}, 2, "--exportchanges needs --compare"},
        {{"--compare=" + other, src.string()}, 2, "--compare needs --export"},
        {{"--compare=" + other, "--exportchanges=" + (dir / "x" / "y").string(),
          (dir / "src" / "a.txt").string()},
         1,
         "Not a folder"},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.message);
        const auto result = run(c.args);
        EXPECT_EQ(result.exitCode, c.exitCode);
        EXPECT_NE(result.err.find(c.message), std::string::npos) << result.err;
        // No case may leave out.csv behind, not even a partial one.
        EXPECT_FALSE(fs::exists(out));
    }
}

// An NTFS image compared with its own dump and its own CSV (whose names of files without an
// extension carry the export's dot, and whose case may differ) finds no change; the image
// compared with a folder's CSV is refused.
TEST_F(CompareRun, NtfsImageDumpAndCsvMatchEachOther) {
    // The test stops here when no image path comes back.
    const std::string image = test::UnpackNtfsFixture(dir.path(), "features");
    ASSERT_FALSE(image.empty());
    const std::string csv = (dir / "image.csv").string(), dump = (dir / "image.mft").string();
    // The image is exported to CSV and dumped; each of the four baseline and source pairs below
    // must yield a changes file holding the header alone, with no changed row.
    ASSERT_EQ(run({"--export=" + csv, image}).exitCode, 0);
    ASSERT_EQ(run({"--dumpmftfile=" + dump, image}).exitCode, 0);
    const std::string header = "\xEF\xBB\xBF"
                               "File Name,Size,Allocated,Modified,Attributes,Files,Folders,"
                               "BASELINESIZE,CHANGE\r\n";
    struct TCase {
        std::string baseline, source;
    };
    for (const TCase& c :
         {TCase{dump, image}, TCase{csv, image}, TCase{csv, dump}, TCase{dump, csv}}) {
        SCOPED_TRACE(c.baseline + " " + c.source);
        const fs::path changes = dir / "changes.csv";
        const auto result =
            run({"--compare=" + c.baseline, "--exportchanges=" + changes.string(), c.source});
        ASSERT_EQ(result.exitCode, 0) << result.err;
        EXPECT_EQ(test::ReadFile(changes), header);
    }
    test::WriteFile(src / "a.txt", "a");
    const std::string folderCsv = (dir / "folder.csv").string();
    ASSERT_EQ(run({"--export=" + folderCsv, src.string()}).exitCode, 0);
    // A CSV of a folder is refused as a baseline for the image and for its dump, the message
    // naming the folder it was made from.
    for (const std::string& source : {image, dump}) {
        const auto result =
            run({"--compare=" + folderCsv, "--exportchanges=" + (dir / "x.csv").string(), source});
        EXPECT_EQ(result.exitCode, 1);
        EXPECT_NE(result.err.find("is a scan of " + src.string()), std::string::npos) << result.err;
    }
    // The other way round, a dump as baseline for a folder scan, is refused too.
    const auto result =
        run({"--compare=" + dump, "--exportchanges=" + (dir / "x.csv").string(), src.string()});
    EXPECT_EQ(result.exitCode, 1);
    EXPECT_NE(result.err.find("can only be compared with"), std::string::npos) << result.err;
}

} // namespace
} // namespace duskmap
