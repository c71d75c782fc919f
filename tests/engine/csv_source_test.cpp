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

class CsvSource : public ::testing::Test {
  protected:
    // Reads lines (after the header) as a CSV source; the result and the scan.
    std::unique_ptr<TNTFS_FILES> load(const std::string& lines, bool* ok = nullptr) {
        const auto path = dir / "in.csv";
        test::WriteFile(path, kHeader + lines);
        auto scan = TNTFS_FILES::CreateSlow(path.string());
        scan->ProcessMFTRecords(true);
        if (ok) *ok = !scan->WasError;
        scan->CalculateDirSizes(true, true);
        return scan;
    }
    test::TempDir dir;
};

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
    EXPECT_EQ(scan->SearchDirRec(5), 0);
}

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
        const TMFT_RECORD* file = scan->FFileList[1];
        EXPECT_EQ(file->AllocSize, c.alloc);
        EXPECT_EQ(file->DoNotCountFlag(), c.doNotCount);
    }
}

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
    auto scan = load("", &ok); // header alone
    EXPECT_FALSE(ok);
    EXPECT_EQ(scan->ErrorMEssage,
              (dir / "in.csv").string() +
                  " is not a file-data CSV written by Duskmap (it has no data rows)");
    ASSERT_EQ(scan->FFileList.size(), 1u);
    EXPECT_EQ(scan->FFileList[0]->Name(), " ");

    scan = load("\"C:\\a\",1,1,,32,0,0\r\n\"C:\\b\",1,1,2024/01/31 17:45:02,32,0,0\r\n", &ok);
    EXPECT_FALSE(ok); // an empty date stops the import after its line
    EXPECT_EQ(scan->FFileList.size(), 2u);

    EXPECT_THROW(TNTFS_FILES::CreateSlow((dir / "none.csv").string())->ProcessMFTRecords(true),
                 std::system_error);
}

// Hostile and awkward files: what is read, what is counted as skipped, and what fails.
TEST_F(CsvSource, HostileFiles) {
    const std::string date = "2024/01/31 17:45:02";
    const std::string root = "\"/r/\",0,0," + date + ",16,0,0";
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
        EXPECT_EQ(ok, std::string(c.error).empty()) << scan->ErrorMEssage;
        EXPECT_NE(scan->ErrorMEssage.find(c.error), std::string::npos) << scan->ErrorMEssage;
        EXPECT_EQ(scan->FCsvSkippedRows, c.skipped);
        if (c.skipped) {
            EXPECT_EQ(scan->FCsvFirstSkippedLine, c.firstSkippedLine);
        }
        if (!ok) continue;
        const auto nodes = test::NodesByPath(*scan);
        for (const std::string& path : c.paths) {
            SCOPED_TRACE(path.substr(0, 80));
            EXPECT_EQ(nodes.count(path), 1u);
        }
    }
}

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
    EXPECT_LT(OpenSourceFile(fifo.string()), 0);
    EXPECT_EQ(errno, EINVAL);
    try {
        TNTFS_FILES::Create(fifo.string());
        ADD_FAILURE() << "a FIFO was opened as an MFT dump";
    } catch (const std::runtime_error& e) {
        EXPECT_NE(std::string(e.what()).find("is a FIFO"), std::string::npos) << e.what();
    }
}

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
        bool ok = !c.ok;
        const double value = ParseCSVDate(c.text, ok);
        EXPECT_EQ(ok, c.ok);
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
