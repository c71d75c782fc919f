// SPDX-License-Identifier: MIT
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <sstream>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "deep_chain.h"
#include "engine/ntfs_files.h"
#include "engine/path_filter.h"
#include "export/export_file_data.h"
#include "export/export_writer.h"
#include "golden_tree.h"
#include "run_process.h"
#include "scan_helpers.h"
#include "temp_dir.h"

namespace duskmap {
namespace {

// Tests for ExportFileData, which writes a scan's tree rows as CSV: seven base columns after a
// three-byte prefix, and, in headless runs only, extra option columns, row-kind switches and a
// path filter. Each fixture test builds a scan from CSV text or a real directory, wraps it in
// TTreeRows, sets a sort, exports into its temporary directory and reads the file back. The CSV is
// then read again as a scan to check that nothing is lost. Further tests cover output bytes that
// must not change between time zones, write failures, a 100,000-level folder chain and name
// templates.
constexpr const char* kHeader = "\xEF\xBB\xBF"
                                "File Name,Size,Allocated,Modified,Attributes,Files,Folders";

// Splits only on '\n', so each CRLF row keeps its '\r' at the end, which is why expectations end
// in "\r". A name holding a line break splits its row into two elements, and a trailing newline
// adds no empty element.
std::vector<std::string> lines(const std::string& text) {
    std::vector<std::string> result;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        result.push_back(line);
    return result;
}

// Each test gets a fresh temporary directory in dir. exportOf always writes to the same out.csv,
// so each call replaces the previous output.
class ExportFileDataTest : public ::testing::Test {
  protected:
    // A scan read from CSV rows (Windows paths), totalled.
    std::unique_ptr<TNTFS_FILES> windowsScan() {
        // Only root, x.txt, dir.x and three files are listed, so dir and dir\sub are made from the
        // paths. "04096" tests a zero-padded allocation, and the 1899/12/30 date is the value the
        // tests treat as unset.
        test::WriteFile(dir / "win.csv",
                        std::string(kHeader) +
                            "\r\n"
                            "\"C:\\\",0,0,2024/01/31 17:45:02,16,0,0\r\n"
                            "\"C:\\dir\\sub\\a.b.txt\",10,4096,2024/01/31 17:45:02,32,0,0\r\n"
                            "\"C:\\x.txt\",20,4096,2024/01/31 17:45:02,32,0,0\r\n"
                            "\"C:\\dir.x\\\",0,0,2024/01/31 17:45:02,16,0,0\r\n"
                            "\"C:\\dir\\Makefile.\",30,04096,2024/01/31 17:45:02,32,0,0\r\n"
                            "\"C:\\dir\\.gitignore\",40,4096,1899/12/30 00:00:00,34,0,0\r\n");
        return test::ScanAndTotal((dir / "win.csv").string());
    }
    std::string exportOf(const TNTFS_FILES& scan, const TFileDataExportOptions& options,
                         int sortColumn = colName, bool descending = false) {
        // The export follows row order, so the sort must be set before ExportFileData runs.
        TTreeRows rows(scan);
        rows.SetSort(sortColumn, descending);
        const std::string file = (dir / "out.csv").string();
        ExportFileData(rows, file, options);
        return test::ReadFile(file);
    }
    test::TempDir dir;
};

TEST_F(ExportFileDataTest, WindowsPathsSplitNamesAndOptionColumns) {
    auto scan = windowsScan();
    TFileDataExportOptions options;
    // Without headless, the option columns and row-kind switches are ignored, as the interactive
    // test shows.
    options.headless = true;
    options.mftRecNo = options.allDates = options.allSizes = options.splitFilename =
        options.driveCapacity = true;
    const auto out = lines(exportOf(*scan, options));
    // Header plus eight rows: root, dir, the .gitignore and Makefile. files, sub, a.b.txt, dir.x
    // and x.txt.
    ASSERT_EQ(out.size(), 9u);
    EXPECT_EQ(out[0],
              std::string(kHeader) +
                  ",MFTRECNO,MFTPARENTRECNO,LASTACCESSDATE,CREATEDDATE,FOLDERSIZE,FOLDERALLOCATED,"
                  "ROOT,FOLDERNAME,FILENAME,FILEEXT,DRIVECAPACITY\r");
    const std::string unset = "1899/12/30 00:00:00";
    // Name order, folders and files mixed; the root alone has the capacity column.
    EXPECT_EQ(out[1], "\"C:\\\",100,12288,2024/01/31 17:45:02,16,4,3,5,0," + unset + "," + unset +
                          ",20,4096,\"C:\",\"\",\"\",\"\",-1\r");
    // Made from the paths: no date of its own. Numbers follow the order of creation.
    EXPECT_EQ(out[2], "\"C:\\dir\\\",80,8192," + unset + ",0,3,1,6,5," + unset + "," + unset +
                          ",70,4096,\"C:\",\"\",\"dir\",\"\"\r");
    // A leading dot leaves the split name empty and puts all of "gitignore" in the extension.
    EXPECT_EQ(out[3], "\"C:\\dir\\.gitignore\",40,4096," + unset + ",34,0,0,12,6," + unset + "," +
                          unset + ",40,4096,\"C:\",\"dir\",\"\",\"gitignore\"\r");
    // The base Allocated column keeps the text "04096" as read, while FOLDERALLOCATED shows 4096.
    // A trailing dot gives name "Makefile" and an empty extension.
    EXPECT_EQ(out[4], "\"C:\\dir\\Makefile.\",30,04096,2024/01/31 17:45:02,32,0,0,11,6," + unset +
                          "," + unset + ",30,4096,\"C:\",\"dir\",\"Makefile\",\"\"\r");
    // Name order within dir: '.' sorts before 'M', which sorts before 's'. The sub folder and its
    // file therefore come after the two files.
    EXPECT_EQ(out[5].substr(0, out[5].find(',')), "\"C:\\dir\\sub\\\"");
    // The name splits at the last dot ("a.b", "txt"), and the folder column holds the path below
    // the root.
    EXPECT_NE(out[6].find(",\"C:\",\"dir\\sub\",\"a.b\",\"txt\"\r"), std::string::npos) << out[6];
    EXPECT_TRUE(out[7].starts_with("\"C:\\dir.x\\\""));
    EXPECT_NE(out[7].find(",\"C:\",\"\",\"dir.x\",\"\"\r"), std::string::npos) << out[7];
    // out[7] and out[8] show that a folder keeps its dots in the name column, while a file's
    // extension is cut off.
    EXPECT_NE(out[8].find(",\"C:\",\"\",\"x\",\"txt\"\r"), std::string::npos) << out[8];
}

TEST_F(ExportFileDataTest, InteractiveExportHasTheBaseColumnsOnly) {
    auto scan = windowsScan();
    TFileDataExportOptions options;
    options.mftRecNo = options.splitFilename = true; // ignored outside a headless run
    options.exportFiles = false;
    const auto out = lines(exportOf(*scan, options));
    // With headless off, the header shows only the base columns.
    EXPECT_EQ(out[0], std::string(kHeader) + "\r");
    // exportFiles=false has no effect here: all eight rows are still written.
    EXPECT_EQ(out.size(), 9u);
    // Six commas, so seven base columns per row.
    EXPECT_EQ(std::count(out[1].begin(), out[1].end(), ','), 6);
}

TEST_F(ExportFileDataTest, RowKindsAndFilters) {
    auto scan = windowsScan();
    TFileDataExportOptions options;
    options.headless = true;
    options.exportFiles = false;
    auto out = lines(exportOf(*scan, options));
    // The four folders are the root, dir, sub and dir.x.
    EXPECT_EQ(out.size(), 5u); // header and four folders
    options.exportFiles = true;
    options.exportFolders = false;
    EXPECT_EQ(lines(exportOf(*scan, options)).size(), 5u); // header and four files
    options.exportFiles = false;
    // With both row kinds off, only the header is written.
    EXPECT_EQ(lines(exportOf(*scan, options)).size(), 1u);

    // With this filter only Makefile. and x.txt remain. a.b.txt matches "*.txt" but lies under
    // \sub\, and no folder row is written.
    const TPathFilter filter("*.txt|*.", "\\sub\\");
    options.exportFiles = options.exportFolders = true;
    options.filter = &filter;
    out = lines(exportOf(*scan, options));
    ASSERT_EQ(out.size(), 3u);
    EXPECT_TRUE(out[1].starts_with("\"C:\\dir\\Makefile.\""));
    EXPECT_TRUE(out[2].starts_with("\"C:\\x.txt\""));
}

TEST_F(ExportFileDataTest, GroupRowsAreWrittenInPlaceInSizeOrder) {
    // Four root files of 10 to 40 bytes total 100, set between big (1000) and mid (70).
    for (int i = 1; i <= 4; ++i)
        test::WriteFile(dir / "scan" / ("f" + std::to_string(i)), std::string(i * 10, 'x'));
    test::WriteFile(dir / "scan" / "big" / "b", std::string(1000, 'x'));
    test::WriteFile(dir / "scan" / "mid" / "m", std::string(70, 'x'));
    auto scan = test::ScanAndTotal((dir / "scan").string());
    TFileDataExportOptions options;
    // Sorted by size, descending.
    const auto out = lines(exportOf(*scan, options, colSize, true));
    std::vector<std::string> paths;
    for (size_t i = 1; i < out.size(); ++i)
        paths.push_back(out[i].substr(0, out[i].find("\",") + 1));
    const std::string d = "\"" + (dir / "scan").string();
    // The root's own files are placed as one group of 100 between the 1000 and 70 folders, and
    // within it they appear in descending size.
    const std::vector<std::string> expected = {
        d + "/\"",     d + "/big/\"",   d + "/big/b.\"",               // 1000
        d + "/f4.\"",  d + "/f3.\"",    d + "/f2.\"",    d + "/f1.\"", // the group: 100
        d + "/mid/\"", d + "/mid/m.\"",                                // 70
    };
    EXPECT_EQ(paths, expected);
}

TEST_F(ExportFileDataTest, LinuxNamesSurviveTheRoundTrip) {
    const auto src = dir / "src";
    // Each name tests quoting or splitting: a quote, a comma, a bare LF, a CRLF, a high byte, edge
    // spaces, trailing dots and several dots.
    for (const std::string name :
         {"plain.txt", "Makefile", "a.", "a..", "quote\"in", "comma,in", "line\nbreak",
          "crlf\r\nname", "caf\xe9", " spaced ", "x.tar.gz"}) {
        test::WriteFile(src / "sub" / name, name);
    }
    // An empty folder with dots in its name must also survive.
    std::filesystem::create_directories(src / "folder.with.dots");
    auto scan = test::ScanAndTotal(src.string());
    TFileDataExportOptions options;
    options.headless = true;
    const std::string first = exportOf(*scan, options);

    test::WriteFile(dir / "again.csv", first);
    auto reread = test::ScanAndTotal((dir / "again.csv").string());
    ASSERT_FALSE(reread->WasError) << reread->ErrorMEssage;
    const auto before = test::NodesByPath(*scan);
    const auto after = test::NodesByPath(*reread);
    // Each original path must appear exactly once after reading back, with the same total size and
    // attributes.
    for (const auto& [path, node] : before) {
        SCOPED_TRACE(path);
        ASSERT_EQ(after.count(path), 1u);
        EXPECT_EQ(reread->Totals(after.at(path)).SubFoldersTotSize,
                  scan->Totals(node).SubFoldersTotSize);
        EXPECT_EQ(after.at(path)->DOSAttrib, node->DOSAttrib);
    }
    // The reread scan starts where the scan did, named as the walk named it: no folders above.
    EXPECT_EQ(reread->FFileList[0]->Name(), src.string());
    EXPECT_EQ(reread->FFileList.size(), scan->FFileList.size());
    TTreeRows rows(*reread);
    rows.SetSort(colName, false);
    // Exporting only the subtree from the reread top row must give the first export byte for byte.
    const TRowRef top = rows.FindNodeByPath(src.string());
    ASSERT_TRUE(top);
    const std::string second = (dir / "second.csv").string();
    ExportFileData(rows, second, options, std::span<const TRowRef>(&top, 1));
    EXPECT_EQ(test::ReadFile(second), first);
}

// Every option column on, awkward names and dates beyond what "yyyy" can write: the file reads
// back whole, and written again it is the same file.
TEST_F(ExportFileDataTest, RoundTripWithEveryOptionColumn) {
    const auto src = dir / "src";
    for (const std::string name :
         {"plain.txt", "Makefile", "a.", "quote\"in.x", "comma,in", "line\nbreak.txt",
          "crlf\r\nname", "cr\ronly.bin", "caf\xe9", " spaced ", "x.tar.gz"}) {
        test::WriteFile(src / "sub\nfolder" / name, name);
    }
    auto scan = test::ScanAndTotal(src.string());
    // Dates a filesystem may hold (tmpfs, btrfs, xfs) but "yyyy" cannot write.
    for (const auto& [path, node] : test::NodesByPath(*scan)) {
        // const_cast edits the scanned nodes in place, setting dates far before and after the
        // four-digit year range.
        if (path.ends_with("plain.txt")) const_cast<TMFT_RECORD*>(node)->ModifiedDate = 3.0e6;
        if (path.ends_with("Makefile")) const_cast<TMFT_RECORD*>(node)->ModifiedDate = -7.0e5;
        if (path.ends_with("x.tar.gz")) const_cast<TMFT_RECORD*>(node)->CreatedDate = -1.0e9;
    }
    TFileDataExportOptions options;
    options.headless = true;
    options.mftRecNo = options.allDates = options.allSizes = options.splitFilename =
        options.driveCapacity = true;
    const std::string first = exportOf(*scan, options);
    // The out-of-range dates are written as the last and first dates the format can show.
    EXPECT_NE(first.find(",9999/12/31 23:59:59,"), std::string::npos);
    EXPECT_NE(first.find(",0001/01/01 00:00:00,"), std::string::npos);
    // The split-name columns also quote the line break, so one row spans two lines.
    EXPECT_NE(first.find(",\"line\nbreak\",\"txt\""), std::string::npos); // a split name spans

    test::WriteFile(dir / "again.csv", first);
    auto reread = test::ScanAndTotal((dir / "again.csv").string());
    ASSERT_FALSE(reread->WasError) << reread->ErrorMEssage;
    // Every row of the written file must parse; a skipped row would drop nodes.
    EXPECT_EQ(reread->FCsvSkippedRows, 0);
    const auto before = test::NodesByPath(*scan);
    const auto after = test::NodesByPath(*reread);
    for (const auto& [path, node] : before) {
        SCOPED_TRACE(path);
        ASSERT_EQ(after.count(path), 1u);
        EXPECT_EQ(reread->Totals(after.at(path)).SubFoldersTotSize,
                  scan->Totals(node).SubFoldersTotSize);
    }
    TTreeRows rows(*reread);
    rows.SetSort(colName, false);
    const TRowRef top = rows.FindNodeByPath(src.string());
    ASSERT_TRUE(top);
    // The reread scan numbers records in its own creation order and holds the limited dates, so
    // those columns are left out of the comparison.
    options.mftRecNo = options.allDates = options.driveCapacity = false; // numbers and dates
    const std::string second = (dir / "second.csv").string();
    ExportFileData(rows, second, options, std::span<const TRowRef>(&top, 1));
    EXPECT_EQ(test::ReadFile(second), exportOf(*scan, options));
}

// FNV-1a, 64 bits.
uint64_t hashOf(std::string_view bytes) {
    uint64_t h = 1469598103934665603ULL;
    // Bytes are read as unsigned so that high bytes are not sign-extended before the xor.
    for (const unsigned char c : bytes) {
        h ^= c;
        h *= 1099511628211ULL;
    }
    return h;
}

// The hashes are those of the files the previous writer (iostream-free but formatting every
// date through the time-zone database) wrote for the same tree: the output stays byte for byte.
TEST_F(ExportFileDataTest, SameBytesAsThePreviousWriterInTwoTimeZones) {
    auto scan = TNTFS_FILES::CreateSlow("/duskmap-golden-root");
    test::BuildGoldenTree(*scan);
    // TZ is saved because setenv changes it for the whole process and for the tests that follow.
    const char* savedZone = std::getenv("TZ");
    const std::string saved = savedZone ? savedZone : "";
    struct TCase {
        const char* zone;
        int sortColumn;
        uint64_t hash;
    };
    // Each zone is checked with a name sort and a size sort, and the size sort runs descending.
    // Both zones must hash to the stored values.
    for (const TCase& c : {TCase{"Europe/Berlin", colName, 0x4c3a19563c5bdd07ULL},
                           TCase{"Europe/Berlin", colSize, 0xbd27d233f3bec8a5ULL},
                           TCase{"Australia/Lord_Howe", colName, 0x4ca1e525e7d3c607ULL},
                           TCase{"Australia/Lord_Howe", colSize, 0x751b41bc3a84c143ULL}}) {
        SCOPED_TRACE(std::string(c.zone) + " " + std::to_string(c.sortColumn));
        ::setenv("TZ", c.zone, 1);
        ::tzset();
        TFileDataExportOptions options;
        options.headless = true;
        options.mftRecNo = options.allDates = options.allSizes = options.splitFilename =
            options.driveCapacity = true;
        const std::string out = exportOf(*scan, options, c.sortColumn, c.sortColumn != colName);
        // All four cases write the same length, so the zone affects at most which bytes appear,
        // not how many.
        EXPECT_EQ(out.size(), 1660872u);
        EXPECT_EQ(hashOf(out), c.hash);
    }
    if (savedZone) {
        ::setenv("TZ", saved.c_str(), 1);
    } else {
        ::unsetenv("TZ");
    }
    ::tzset();
}

// A full disk leaves the file that was there; a device is written directly, as is a link.
TEST_F(ExportFileDataTest, FailedWritesLeaveTheOldFileAndDevicesAreWrittenDirectly) {
    auto scan = TNTFS_FILES::CreateSlow("/duskmap-golden-root");
    test::BuildGoldenTree(*scan);
    TTreeRows rows(*scan);
    TFileDataExportOptions options;
    EXPECT_NO_THROW(ExportFileData(rows, "/dev/null", options));
    // Writing to a device that is always full must throw std::system_error, not fail silently.
    EXPECT_THROW(ExportFileData(rows, "/dev/full", options), std::system_error);

    // A replaced file keeps its mode, and no temporary file stays beside it.
    const auto kept = dir / "kept.csv";
    test::WriteFile(kept, "old");
    ::chmod(kept.c_str(), 0604);
    const auto link = dir / "link.csv";
    std::filesystem::create_symlink(kept, link);
    // Exporting through a symlink writes to its target, and the link itself stays a link.
    ExportFileData(rows, link.string(), options);
    EXPECT_TRUE(std::filesystem::is_symlink(link));
    EXPECT_EQ(test::ReadFile(kept).substr(0, 3), "\xEF\xBB\xBF");
    struct stat st {};
    ASSERT_EQ(::stat(kept.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0604u);
    ExportFileData(rows, kept.string(), options);
    ASSERT_EQ(::stat(kept.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0604u);
    // Only kept.csv and link.csv remain, so no temporary file is left after either export.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()),
                            std::filesystem::directory_iterator()),
              2);

    // Mounting a tmpfs needs root, so the full-disk part is skipped for other users.
    if (::geteuid() != 0) GTEST_SKIP() << "mounting a small filesystem needs root";
    const auto small = dir / "small";
    std::filesystem::create_directories(small);
    if (::mount("duskmaptest", small.c_str(), "tmpfs", 0, "size=256k") != 0)
        GTEST_SKIP() << "cannot mount tmpfs";
    test::WriteFile(small / "out.csv", "previous export");
    EXPECT_THROW(ExportFileData(rows, (small / "out.csv").string(), options), std::system_error);
    // After the failed write, the earlier contents are still in place.
    EXPECT_EQ(test::ReadFile(small / "out.csv"), "previous export");
    EXPECT_THROW(ExportFileData(rows, (small / "new.csv").string(), options), std::system_error);
    // The failed write to new.csv leaves no file behind, so only out.csv remains.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(small),
                            std::filesystem::directory_iterator()),
              1);
    ::umount(small.c_str());
}

// A chain of 100,000 folders, which any user can make: walked level by level, not by a call
// per level, both in the program and here. Files only, or the rows' paths would fill 10 GB.
TEST(ExportDeepTree, AHundredThousandLevelsExportTheirRows) {
    test::TempDir dir;
    constexpr int kDepth = 100000;
    std::filesystem::create_directory(dir / "deep");
    // Builds the chain of "d" folders with bottom.txt at the end; bottom mirrors that path.
    const test::DeepChain chain(dir / "deep", kDepth);
    ASSERT_TRUE(chain.Made());
    std::string bottom = (dir / "deep").string();
    for (int i = 0; i < kDepth; ++i)
        bottom += "/d";
    bottom += "/bottom.txt";

    auto scan = test::ScanAndTotal((dir / "deep").string());
    // kDepth folders, plus the deep root, plus bottom.txt.
    ASSERT_EQ(scan->FFileList.size(), size_t{kDepth} + 2);
    TTreeRows rows(*scan);
    TFileDataExportOptions options;
    options.headless = true;
    // With folders off there is one row; folder rows would each repeat a path of up to 200 KB.
    options.exportFolders = false;
    ExportFileData(rows, (dir / "here.csv").string(), options);
    const auto here = lines(test::ReadFile(dir / "here.csv"));
    ASSERT_EQ(here.size(), 2u);
    // Compared without printing: a failure would print 200 KB paths.
    EXPECT_TRUE(here[1].starts_with("\"" + bottom + "\",5,"));

    std::filesystem::create_directory(dir / "out");
    // The program run by itself, with folder rows turned off, must write the same lines as the
    // in-process export.
    const auto result =
        test::RunProcess(DUSKMAP_BINARY, {"--export=" + (dir / "out" / "deep.csv").string(),
                                          "--exportfolders=0", (dir / "deep").string()});
    ASSERT_EQ(result.exitCode, 0) << result.err;
    EXPECT_TRUE(lines(test::ReadFile(dir / "out" / "deep.csv")) == here);
    // Nothing left beside it: no temporary file of a run that died.
    size_t files = 0;
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(dir / "out"))
        ++files;
    EXPECT_EQ(files, 1u);
}

TEST(ExportFileName, Templates) {
    EXPECT_EQ(ExpandExportFileName("/out/wt_%d_%t.csv", "20240302", "140309"),
              "/out/wt_20240302_140309.csv");
    // Uppercase %D and %T also expand; an unknown %x and a lone % are kept as written.
    EXPECT_EQ(ExpandExportFileName("%D%T%x%", "d", "t"), "dt%x%");
    EXPECT_EQ(ExpandExportFileName("plain.csv", "d", "t"), "plain.csv");
}

} // namespace
} // namespace duskmap
