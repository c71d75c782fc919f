// SPDX-License-Identifier: MIT
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "engine/csv_source.h"
#include "engine/ntfs_files.h"
#include "engine/ntfs_volume.h"
#include "scan_helpers.h"
#include "temp_dir.h"

namespace duskmap {
namespace {

constexpr const char* kHeader = "\xEF\xBB\xBF"
                                "File Name,Size,Allocated,Modified,Attributes,Files,Folders\r\n";

// Each test gets its own temporary folder. load always writes the same in.csv there, so a second
// load in one test replaces the first file.
class CsvSource : public ::testing::Test {
  protected:
    // Reads lines (after the header) as a CSV source; the result and the scan.
    std::unique_ptr<TNTFS_FILES> load(const std::string& lines, bool* ok = nullptr) {
        const auto path = dir / "in.csv";
        test::WriteFile(path, kHeader + lines);
        // CreateSlow only names the source; ProcessMFTRecords then reads the rows into nodes.
        auto scan = TNTFS_FILES::CreateSlow(path.string());
        scan->ProcessMFTRecords(true);
        // WasError is taken straight after reading, before the totals. A failed import therefore
        // still returns its scan, and the test can read ErrorMEssage and the nodes made up to the
        // failure.
        if (ok) *ok = !scan->WasError;
        // Totals are computed even after a failure, so Totals can still be checked on a partial
        // tree.
        scan->CalculateDirSizes(true, true);
        return scan;
    }
    test::TempDir dir;
};

// Record numbers are given in row order from 5: the drive root 5, Tools 6, readme. 7. Folder rows
// end with the separator and carry attribute 16, file rows 32. The root's total is 1234, the one
// file's size, not the sum of the three rows' 1234s.
TEST_F(CsvSource, WindowsRowsBuildTheTreeWithNumbersInLineOrder) {
    bool ok = false;
    auto scan = load("\"C:\\\",1234,4096,2024/01/31 17:45:02,16,1,1\r\n"
                     "\"C:\\Tools\\\",1234,4096,2024/01/31 17:45:02,16,1,0\r\n"
                     "\"C:\\Tools\\readme.\",1234,4096,2024/01/30 09:05:00,32,0,0\r\n",
                     &ok);
    ASSERT_TRUE(ok);
    EXPECT_EQ(scan->PathSeparator(), '\\');
    ASSERT_EQ(scan->FFileList.size(), 3u);
    const TMFT_RECORD* root = scan->FFileList[0];
    const TMFT_RECORD* tools = scan->FFileList[1];
    const TMFT_RECORD* readme = scan->FFileList[2];
    EXPECT_EQ(root->Name(), "C:");
    EXPECT_EQ(root->RecNo(), 5u);
    EXPECT_EQ(tools->Name(), "Tools");
    EXPECT_EQ(tools->RecNo(), 6u);
    EXPECT_EQ(readme->Name(), "readme."); // Windows rows keep the dot as written
    EXPECT_EQ(readme->RecNo(), 7u);
    EXPECT_EQ(scan->GetFullPath(readme), "C:\\Tools\\readme.");
    EXPECT_EQ(readme->DOSAttrib, 32u);
    EXPECT_EQ(readme->ParentMFTRec, tools);
    EXPECT_TRUE(scan->CSVHasFilesFlag);
    EXPECT_EQ(scan->Totals(root).SubFoldersTotSize, 1234u);
    // The test expects SearchDirRec(5) to give 0, the list position of the root record.
    EXPECT_EQ(scan->SearchDirRec(5), 0);
}

// Only the D:\data row and the file are given, so D: (RecNo 5) and the folders x and y between
// data and f.txt are made from the paths. y gets size 0, and D:'s total is 10, the file alone,
// without the data row's own 10.
TEST_F(CsvSource, MissingParentsAreMadeFromThePaths) {
    auto scan = load("\"D:\\data\\\",10,10,2024/01/31 17:45:02,16,1,0\r\n"
                     "\"D:\\data\\x\\y\\f.txt\",10,4096,2024/01/31 17:45:02,32,0,0\r\n"
                     "\"/home/ann/odd\",1,1,2024/01/31 17:45:02,32,0,0\r\n");
    const auto nodes = test::NodesByPath(*scan);
    EXPECT_EQ(nodes.at("D:")->RecNo(), 5u);
    EXPECT_EQ(nodes.at("D:\\data")->RecNo(), 6u);
    EXPECT_EQ(nodes.at("D:\\data\\x")->Name(), "x");
    EXPECT_EQ(nodes.at("D:\\data\\x\\y")->ParentMFTRec, nodes.at("D:\\data\\x"));
    EXPECT_EQ(nodes.at("D:\\data\\x\\y")->FileSize, 0u);
    EXPECT_EQ(scan->Totals(nodes.at("D:")).SubFoldersTotSize, 10u);
}

// A file of Linux paths starts at its first folder row, what was scanned, named by its path as a
// folder walk names its root: no folders above it are made up. Rows outside it make every
// folder their paths name, as before.
TEST_F(CsvSource, LinuxRowsStartAtTheScannedFolder) {
    // The root total of 15 is the sum of the two files, 5 and 10. With only four nodes in the
    // list, neither /srv nor / was made.
    const std::string rows = "\"/srv/data/\",15,15,2024/01/31 17:45:02,16,2,1\r\n"
                             "\"/srv/data/a.txt\",5,5,2024/01/31 17:45:02,32,0,0\r\n"
                             "\"/srv/data/sub/\",10,10,2024/01/31 17:45:02,16,1,0\r\n"
                             "\"/srv/data/sub/b.txt\",10,10,2024/01/31 17:45:02,32,0,0\r\n";
    bool ok = false;
    auto scan = load(rows, &ok);
    ASSERT_TRUE(ok);
    ASSERT_NE(scan->Root(), nullptr);
    EXPECT_EQ(scan->Root()->Name(), "/srv/data");
    EXPECT_EQ(scan->Root()->RecNo(), 5u);
    EXPECT_EQ(scan->FFileList.size(), 4u);
    const auto nodes = test::NodesByPath(*scan);
    EXPECT_EQ(nodes.at("/srv/data/sub/b.txt")->ParentMFTRec, nodes.at("/srv/data/sub"));
    EXPECT_EQ(scan->Totals(scan->Root()).SubFoldersTotSize, 15u);

    // Another tree after the first: both under the folders their paths name.
    scan = load(rows + "\"/home/ann/c.txt\",7,7,2024/01/31 17:45:02,32,0,0\r\n", &ok);
    ASSERT_TRUE(ok);
    EXPECT_EQ(scan->Root()->Name(), "/");
    const auto both = test::NodesByPath(*scan);
    EXPECT_EQ(both.at("/srv/data")->ParentMFTRec, both.at("/srv"));
    EXPECT_EQ(both.at("/home/ann/c.txt")->FileSize, 7u);
    EXPECT_EQ(scan->Totals(scan->Root()).SubFoldersTotSize, 22u);
    EXPECT_EQ(scan->FCsvSkippedRows, 0);
}

// A leading zero in the Allocated field marks a further name of a hard link. "04096" and "00" are
// read as 4096 and 0 with DoNotCount set, plain "0" and "4096" are not marked, and "x" reads as 0
// without the mark.
TEST_F(CsvSource, AllocatedFieldMarksFurtherNamesOfHardLinks) {
    struct Case {
        const char* field;
        uint64_t alloc;
        bool doNotCount;
    };
    const Case cases[] = {{"04096", 4096, true},
                          {"00", 0, true},
                          {"0", 0, false},
                          {"4096", 4096, false},
                          {"x", 0, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.field);
        auto scan =
            load(std::string("\"C:\\a.txt\",5,") + c.field + ",2024/01/31 17:45:02,32,0,0\r\n");
        // Index 1 is the file, since the drive root made from its path comes first.
        const TMFT_RECORD* file = scan->FFileList[1];
        EXPECT_EQ(file->AllocSize, c.alloc);
        EXPECT_EQ(file->DoNotCountFlag(), c.doNotCount);
    }
}

// With no file rows, CSVHasFilesFlag stays off and folders keep the totals their rows give rather
// than sums over the nodes below. For the root that is 5000 bytes, 8192 allocated, 7 files and 3
// folders.
TEST_F(CsvSource, FoldersOnlyFileKeepsTheRowTotals) {
    auto scan = load("\"C:\\\",5000,8192,2024/01/31 17:45:02,16,7,3\r\n"
                     "\"C:\\Sub\\\",3000,4096,2024/01/31 17:45:02,16,4,0\r\n");
    EXPECT_FALSE(scan->CSVHasFilesFlag);
    const TFolderTotals root = scan->Totals(scan->FFileList[0]);
    EXPECT_EQ(root.SubFoldersTotSize, 5000u);
    EXPECT_EQ(root.SubFoldersTotSizeAlloc, 8192u);
    EXPECT_EQ(root.SubFoldersNumFiles, 7);
    EXPECT_EQ(root.SubFoldersNumDirs, 3);
    EXPECT_EQ(scan->Totals(scan->FFileList[1]).SubFoldersNumFiles, 4);
}

// The empty line, the line of plain text and the line whose quote never closes are passed over
// without failing the import, and the four columns after the seventh are ignored. Only C: and
// a.txt, with 5 bytes, are made.
TEST_F(CsvSource, SkipsWhatIsNotADataLineAndIgnoresOptionColumns) {
    bool ok = false;
    auto scan = load("\r\nnot a data line\r\n\"no closing quote,1,1\r\n"
                     "\"C:\\a.txt\",5,4096,2024/01/31 17:45:02,32,0,0,77,5,x,y\r\n",
                     &ok);
    EXPECT_TRUE(ok);
    ASSERT_EQ(scan->FFileList.size(), 2u);
    EXPECT_EQ(scan->FFileList[1]->FileSize, 5u);
}

TEST_F(CsvSource, FailuresEndTheImport) {
    bool ok = true;
    // A header with no rows fails with a message naming the file, and leaves one node, named by a
    // single blank.
    auto scan = load("", &ok); // header alone
    EXPECT_FALSE(ok);
    EXPECT_EQ(scan->ErrorMEssage,
              (dir / "in.csv").string() +
                  " is not a file-data CSV written by Duskmap (it has no data rows)");
    ASSERT_EQ(scan->FFileList.size(), 1u);
    EXPECT_EQ(scan->FFileList[0]->Name(), " ");

    // The first row has an empty date, so the import stops after that line: the list holds C: and
    // a, but not b.
    scan = load("\"C:\\a\",1,1,,32,0,0\r\n\"C:\\b\",1,1,2024/01/31 17:45:02,32,0,0\r\n", &ok);
    EXPECT_FALSE(ok); // an empty date stops the import after its line
    EXPECT_EQ(scan->FFileList.size(), 2u);

    // A file that does not exist makes ProcessMFTRecords throw std::system_error.
    EXPECT_THROW(TNTFS_FILES::CreateSlow((dir / "none.csv").string())->ProcessMFTRecords(true),
                 std::system_error);
}

// Hostile and awkward files: what is read, what is counted as skipped, and what fails.
TEST_F(CsvSource, HostileFiles) {
    const std::string date = "2024/01/31 17:45:02";
    // The root row "/r/" with zero sizes and counts leads most bodies, since a body whose first
    // row is a file fails.
    const std::string root = "\"/r/\",0,0," + date + ",16,0,0";
    // The folder below /r is 300 names of 250 letters, each with its slash: 75,300 bytes, more
    // than 64 KiB (65,536), so the row holding it is longer than 64 KiB.
    const std::string longFolder = "/r/" + [] {
        std::string path;
        for (int i = 0; i < 300; ++i)
            path += std::string(250, static_cast<char>('a' + i % 26)) + "/";
        return path;
    }();
    struct Case {
        const char* what;
        std::string body;  // after the header line
        const char* error; // empty: the import succeeds
        std::vector<std::string> paths;
        int64_t skipped = 0;
        size_t firstSkippedLine = 0;
    };
    const Case cases[] = {
        {"any quoted field may span lines",
         root + "\r\n\"/r/a\nb.txt\",1,1," + date + ",32,0,0,\"/\",\"r\",\"a\nb\",\"txt\"\r\n" +
             "\"/r/c\",2,2," + date + ",32,0,0,\"/\",\"r\",\"c\r\n\",\"\"\r\n",
         "",
         {"/r/a\nb.txt", "/r/c"}},
        {"a path over 64 KiB with a line break",
         root + "\r\n\"" + longFolder + "x\ny.bin\",3,3," + date + ",32,0,0\r\n",
         "",
         {longFolder + "x\ny.bin"}},
        {"lines ending in CR alone",
         root + "\r\"/r/f.txt\",4,4," + date + ",32,0,0\r",
         "",
         {"/r/f.txt"}},
        {"lines ending in LF alone",
         root + "\n\"/r/f.txt\",4,4," + date + ",32,0,0\n",
         "",
         {"/r/f.txt"}},
        {"quotes inside a path",
         root + "\r\n\"/r/say \"\"hi\"\"\",1,1," + date + ",32,0,0\r\n",
         "",
         {"/r/say \"hi\""}},
        {"a quote never closed costs its line only",
         root + "\r\n\"/r/broken,1,1," + date + ",32,0,0\r\n\"/r/ok\",1,1," + date + ",32,0,0\r\n",
         "",
         {"/r/ok"},
         1,
         3},
        {"text after a closing quote costs its line only",
         root + "\r\n\"/r/x\"y,1,1," + date + ",32,0,0\r\n\"/r/ok\",1,1," + date + ",32,0,0\r\n",
         "",
         {"/r/ok"},
         1,
         3},
        {"an unclosed quote on the last line",
         root + "\r\njunk line\r\n\"/r/never closed\r\n",
         "",
         {"/r"},
         2,
         3},
        {"an empty path", root + "\r\n\"\",1,1," + date + ",32,0,0\r\n", "", {"/r"}, 1, 3},
        {"no data line",
         "junk\r\n",
         "is not a file-data CSV written by Duskmap (it has no data rows)",
         {},
         1,
         2},
        {"the first row is a file",
         "\"file.txt\",1,1," + date + ",32,0,0\r\n\"other.txt\",1,1," + date + ",32,0,0\r\n",
         "is not a file-data CSV written by Duskmap (its first row is not a folder)",
         {}},
        {"a file before any folder row",
         "\"f.txt\",1,1," + date + ",32,0,0\r\n\"/x/\",0,0," + date + ",16,0,0\r\n",
         "is not a file-data CSV written by Duskmap (its first row is not a folder)",
         {}},
        {"a negative time",
         root + "\r\n\"/r/t\",1,1,2024/01/31 -1:-5:00,32,0,0\r\n",
         "unreadable date on line 3",
         {}},
        {"random bytes",
         std::string("\x93\"\x01\xff\"\r\"\n,,\"\x00\xfe", 13),
         "is not a file-data CSV written by Duskmap",
         {},
         3,
         2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        bool ok = false;
        auto scan = load(c.body, &ok);
        // ok must be true exactly for cases with no error text. An empty error is found at
        // position 0 of any message, so the next check binds only failing cases.
        EXPECT_EQ(ok, std::string(c.error).empty()) << scan->ErrorMEssage;
        EXPECT_NE(scan->ErrorMEssage.find(c.error), std::string::npos) << scan->ErrorMEssage;
        EXPECT_EQ(scan->FCsvSkippedRows, c.skipped);
        if (c.skipped) {
            EXPECT_EQ(scan->FCsvFirstSkippedLine, c.firstSkippedLine);
        }
        // Paths are checked only for imports that succeeded.
        if (!ok) continue;
        const auto nodes = test::NodesByPath(*scan);
        for (const std::string& path : c.paths) {
            // Only the first 80 characters name the path in the trace, as one path is over 75,000
            // bytes long.
            SCOPED_TRACE(path.substr(0, 80));
            EXPECT_EQ(nodes.count(path), 1u);
        }
    }
}

// Rows cut short and numbers that cannot be taken as written cost their own line, counted in
// the warning, never the import nor the other rows' totals.
TEST_F(CsvSource, UnreadableRowsAreSkippedAndCounted) {
    const std::string date = "2024/01/31 17:45:02";
    const std::string head =
        "\"/r/\",0,0," + date + ",16,0,0\r\n\"/r/ok\",2,4096," + date + ",32,0,0\r\n";
    // Builds a file row /r/bad with the given size, allocated size and attributes, and 0 for both
    // counts.
    const auto file = [&date](std::string_view size, std::string_view alloc = "0",
                              std::string_view attributes = "32") {
        return "\"/r/bad\"," + std::string(size) + "," + std::string(alloc) + "," + date + "," +
               std::string(attributes) + ",0,0\r\n";
    };
    // Builds a folder row /r/sub/ with the given file and folder counts.
    const auto folder = [&date](std::string_view files, std::string_view folders) {
        return "\"/r/sub/\",0,0," + date + ",16," + std::string(files) + "," +
               std::string(folders) + "\r\n";
    };
    struct Case {
        const char* what;
        std::string rows; // after the header, the root and /r/ok
        // Most cases hold a single bad row.
        int64_t skipped = 1;
    };
    const Case cases[] = {
        {"a row that ends before its date", "\"/r/bad\",1,1\r\n"},
        {"a row that ends after the comma before its date", "\"/r/bad\",1,1,\r\n"},
        {"a file cut off inside its last row", "\"/r/bad\",5,4096,2024/01/3"},
        {"a file cut off after the date of its last row", "\"/r/bad\",5,4096," + date},
        {"a folder row without its folder count", "\"/r/sub/\",0,0," + date + ",16,3"},
        {"a negative size", file("-5")},
        {"a size beyond 64 bits", file("99999999999999999999")},
        {"a size with a leading blank", file(" 100")},
        {"a size with a trailing blank", file("100 ")},
        {"a size followed by a NUL byte", file(std::string("7\0", 2))},
        {"a size with a sign", file("+5")},
        {"a size in hexadecimal", file("0x10")},
        {"a negative allocated size", file("1", "-4096")},
        {"a negative allocated size of a further name", file("1", "0-4096")},
        {"attributes beyond 32 bits", file("1", "0", "4294967296")},
        {"negative attributes", file("1", "0", "-16")},
        {"a file count beyond 31 bits", folder("2147483648", "0")},
        {"a negative folder count", folder("0", "-1")},
        {"two unreadable rows", file("-1") + "\"/r/x\",5,5\r\n", 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        bool ok = false;
        auto scan = load(head + c.rows, &ok);
        // Every case must still import. /r/bad is never made, and the root's totals are those of
        // /r/ok alone: 2 bytes, 4096 allocated and one file. A refused -5 is therefore not wrapped
        // round to 2^64 - 5 in the sum.
        ASSERT_TRUE(ok) << scan->ErrorMEssage;
        EXPECT_EQ(scan->FCsvSkippedRows, c.skipped);
        EXPECT_EQ(scan->FCsvFirstSkippedLine, 4u);
        const auto nodes = test::NodesByPath(*scan);
        EXPECT_EQ(nodes.count("/r/bad"), 0u);
        ASSERT_EQ(nodes.count("/r/ok"), 1u);
        const TFolderTotals root = scan->Totals(nodes.at("/r"));
        EXPECT_EQ(root.SubFoldersTotSize, 2u); // nothing wrapped around
        EXPECT_EQ(root.SubFoldersTotSizeAlloc, 4096u);
        EXPECT_EQ(root.SubFoldersNumFiles, 1);
    }
}

// What the export writes, and what the reader always took, still reads as before.
TEST_F(CsvSource, NumbersThatAreReadAsTheyStand) {
    // These forms are taken, while a sign or a blank costs the row: the largest uint64 and uint32
    // values, leading zeros, and fields with no digit at all, read as 0. A lone "-" in the
    // attributes reads as 0, while "-16" in the test above is skipped.
    const std::string date = "2024/01/31 17:45:02";
    struct Case {
        const char* size;
        const char* attributes;
        uint64_t expectedSize;
        uint32_t expectedAttributes;
    };
    const Case cases[] = {
        {"0", "0", 0, 0},
        {"18446744073709551615", "4294967295", UINT64_MAX, UINT32_MAX}, // the largest written
        {"000123", "0032", 123, 32},                                    // leading zeros
        {"", "", 0, 0},   // a field without a number is 0, as the format reads it
        {"x", "-", 0, 0}, // (no digit in it)
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.size);
        bool ok = false;
        auto scan = load("\"/r/\",0,0," + date + ",16,0,0\r\n\"/r/f\"," + c.size + ",0," + date +
                             "," + c.attributes + ",0,0\r\n",
                         &ok);
        ASSERT_TRUE(ok) << scan->ErrorMEssage;
        EXPECT_EQ(scan->FCsvSkippedRows, 0);
        // The file is the last node, because the root row comes first.
        const TMFT_RECORD* file = scan->FFileList[scan->FFileList.size() - 1];
        EXPECT_EQ(file->Name(), "f");
        EXPECT_EQ(file->FileSize, c.expectedSize);
        EXPECT_EQ(file->DOSAttrib, c.expectedAttributes);
    }
}

// Paths hold names that are not UTF-8 as U+FFFD and their bytes in hex: the nodes get the bytes.
TEST_F(CsvSource, EscapedNamesReadBackAsTheirBytes) {
    // A U+FFFD followed by upper-case hex in brackets stands for those bytes in a name.
    const std::string date = "2024/01/31 17:45:02";
    const std::string fffd = "\xEF\xBF\xBD";
    auto scan = load("\"C:\\\",0,0," + date + ",16,0,0\r\n\"C:\\Dir" + fffd + "[E9]\\a" + fffd +
                     "[EDA080].txt\",1,1," + date + ",32,0,0\r\n\"C:\\DIR" + fffd +
                     "[E9]\\b.txt\",2,2," + date + ",32,0,0\r\n\"C:\\mark" + fffd +
                     "[EFBFBD]\\\",0,0," + date + ",16,0,0\r\n\"C:\\odd" + fffd + "[e9]" + fffd +
                     "[2F].txt\",3,3," + date + ",32,0,0\r\n");
    const auto nodes = test::NodesByPath(*scan);
    ASSERT_EQ(nodes.count("C:\\Dir\xE9\\a\xED\xA0\x80.txt"), 1u);
    // Folders compare as NTFS names do, escaped bytes included.
    ASSERT_EQ(nodes.count("C:\\Dir\xE9\\b.txt"), 1u);
    // "Dir" and "DIR" name one folder, so b.txt lands beside the other file and the folder's total
    // is 3, that is 1 plus 2.
    EXPECT_EQ(scan->Totals(nodes.at("C:\\Dir\xE9")).SubFoldersTotSize, 3u);
    // Escaped bytes that are U+FFFD's own read back as the marker, and the folder is found under
    // that name.
    EXPECT_EQ(nodes.count("C:\\mark" + fffd), 1u);
    // Lower-case hex, and bytes below 0x80, are no escapes: the text stays.
    EXPECT_EQ(nodes.count("C:\\odd" + fffd + "[e9]" + fffd + "[2F].txt"), 1u);
    EXPECT_EQ(scan->FCsvSkippedRows, 0);
}

// One row 100,000 folders deep (a 200 KB line): the folders on its way are made one after the
// other, at a cost of the row's own length.
TEST_F(CsvSource, ARowAHundredThousandFoldersDeep) {
    // 100,000 one-letter folders, each after a separator, make the path about 200,000 characters
    // long.
    constexpr size_t kDepth = 100000;
    struct Case {
        const char* top;
        char separator;
        size_t nodes;  // besides the folders of the row
        int32_t above; // folders between the top and the row's first "d"
    };
    // In both cases the nodes besides the d folders are the top and the file, and the top's folder
    // count is exactly the 100,000 d folders.
    const Case cases[] = {{"/r", '/', 2, 0}, {"C:", '\\', 2, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.top);
        std::string path = c.top;
        for (size_t i = 0; i < kDepth; ++i)
            path.append(1, c.separator).append("d");
        path.append(1, c.separator).append("f.bin");
        bool ok = false;
        auto scan = load("\"" + std::string(c.top) + c.separator +
                             "\",0,0,2024/01/31 17:45:02,16,0,0\r\n\"" + path +
                             "\",7,4096,2024/01/31 17:45:02,32,0,0\r\n",
                         &ok);
        ASSERT_TRUE(ok) << scan->ErrorMEssage;
        ASSERT_EQ(scan->FFileList.size(), kDepth + c.nodes);
        const TMFT_RECORD* file = scan->FFileList[scan->FFileList.size() - 1];
        EXPECT_EQ(scan->GetFullPath(file), path);
        size_t folders = 0;
        const TMFT_RECORD* top = file;
        // Walking up from the file passes the kDepth d folders first and then the top: kDepth + 1
        // in all, which equals kDepth + c.nodes - 1.
        for (const TMFT_RECORD* n = file->ParentMFTRec; n; n = n->ParentMFTRec) {
            if (folders++ < kDepth) {
                EXPECT_EQ(n->Name(), "d");
            }
            top = n;
        }
        EXPECT_EQ(folders, kDepth + c.nodes - 1);
        // The top sums the one file's 7 bytes and 4096 allocated bytes across all 100,000 levels.
        const TFolderTotals totals = scan->Totals(top);
        EXPECT_EQ(totals.SubFoldersTotSize, 7u);
        EXPECT_EQ(totals.SubFoldersTotSizeAlloc, 4096u);
        EXPECT_EQ(totals.SubFoldersNumFiles, 1);
        EXPECT_EQ(totals.SubFoldersNumDirs, static_cast<int32_t>(kDepth) + c.above);
    }
}

// Opening a FIFO would block until a writer comes, and /dev/zero, reached through a symlink named
// .csv, never ends. Both make ProcessMFTRecords throw std::runtime_error.
TEST_F(CsvSource, FifoAndDevicesAreRefusedWithoutWaiting) {
    const auto fifo = dir / "pipe.csv";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    auto scan = TNTFS_FILES::CreateSlow(fifo.string());
    EXPECT_THROW(scan->ProcessMFTRecords(true), std::runtime_error); // would block in open
    ASSERT_EQ(::symlink("/dev/zero", (dir / "zero.csv").c_str()), 0);
    scan = TNTFS_FILES::CreateSlow((dir / "zero.csv").string());
    EXPECT_THROW(scan->ProcessMFTRecords(true), std::runtime_error); // would never end

    // The NTFS probe and the MFT sources refuse them too, before opening them.
    EXPECT_FALSE(HasNtfsBootSector(fifo.string()));
    EXPECT_FALSE(HasNtfsBootSector("/dev/zero"));
    // For a FIFO, OpenSourceFile returns a negative value and sets errno to EINVAL.
    EXPECT_LT(OpenSourceFile(fifo.string()), 0);
    EXPECT_EQ(errno, EINVAL);
    // Create must throw with a message that says the source is a FIFO; if it returns, the test
    // fails.
    try {
        TNTFS_FILES::Create(fifo.string());
        ADD_FAILURE() << "a FIFO was opened as an MFT dump";
    } catch (const std::runtime_error& e) {
        EXPECT_NE(std::string(e.what()).find("is a FIFO"), std::string::npos) << e.what();
    }
}

// Dates are read in UTC so no local offset moves them. The value counts days from 1899/12/30,
// which gives 0, plus the time as a fraction of a day: 2024/01/31 is day 45322, and 17:45:02 adds
// 63,902 / 86,400, about 0.7396.
TEST(CsvDate, ReadsByPosition) {
    ::setenv("TZ", "UTC", 1);
    ::tzset();
    struct Case {
        const char* text;
        bool ok;
        double value;
    };
    const Case cases[] = {
        {"2024/01/31 17:45:02", true, 45322.0 + (17 * 3600 + 45 * 60 + 2) / 86400.0},
        {"2024-01-31T17:45:02", true, 45322.0 + (17 * 3600 + 45 * 60 + 2) / 86400.0},
        {"1899/12/30 00:00:00", true, 0}, // the export's mark of an unset date
        {"2024/02/30 00:00:00", false, 0},
        {"2023/13/01 00:00:00", false, 0},
        {"", false, 0},
        {"2024/02/29 23:59:59", true, 45351.0 + 86399 / 86400.0},
        {"2024/01/31 -1:-5:00", false, 0},
        {"2024/01/31 10:-5:00", false, 0},
        {"0001/01/01 00:00:00", true, -693593.0},                   // the export's earliest date
        {"9999/12/31 23:59:59", true, 2958465.0 + 86399 / 86400.0}, // and its latest
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        // ok starts as the opposite of the expected result, so each case shows that ParseCSVDate
        // set it.
        bool ok = !c.ok;
        const double value = ParseCSVDate(c.text, ok);
        EXPECT_EQ(ok, c.ok);
        // Refused texts such as 30 February, month 13, the empty text and negative hours or
        // minutes must also return 0.
        EXPECT_NEAR(value, c.value, 1e-9);
    }
    ::unsetenv("TZ");
    ::tzset();
}

TEST(CsvSuffix, LinuxNamesSurviveTheDotSuffix) {
    // The export adds a dot to dot-free names (and to names that are dots after a dot-free
    // part); the reader takes exactly that dot off again.
    for (const std::string name :
         {"Makefile", "a.", "a..", ".", "..x", "a.b", ".gitignore", "x.tar.gz", "b.c."}) {
        // Each name becomes a node of a scan rooted at "/". PathSuffix gives what the export puts
        // after the name in "/x/name", and NameWithoutExportSuffix must give back the name
        // unchanged, "Makefile" and "a." alike.
        SCOPED_TRACE(name);
        auto scan = TNTFS_FILES::CreateSlow("/");
        TScanItem item;
        item.name = name;
        PMFT_RECORD node = scan->AddItem(item);
        const std::string written = name + std::string(PathSuffix(*node, "/x/" + name, '/'));
        EXPECT_EQ(NameWithoutExportSuffix(written), name);
    }
}

} // namespace
} // namespace duskmap
