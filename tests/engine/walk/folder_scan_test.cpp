// SPDX-License-Identifier: MIT
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "engine/ntfs_files.h"
#include "engine/walk/folder_scan.h"
#include "scan_helpers.h"
#include "temp_dir.h"

namespace duskmap {
namespace {

namespace fs = std::filesystem;

// The tree holds a/one.txt (1000 bytes), a/deep/two.bin (5000), b/three (1) and top.dat (100),
// plus the empty folder "empty": 4 files and 4 folders, 6101 bytes in all.
class FolderScan : public ::testing::Test {
  protected:
    void SetUp() override {
        test::WriteFile(dir / "a" / "one.txt", std::string(1000, 'x'));
        test::WriteFile(dir / "a" / "deep" / "two.bin", std::string(5000, 'y'));
        test::WriteFile(dir / "b" / "three", "3");
        test::WriteFile(dir / "top.dat", std::string(100, 'z'));
        fs::create_directory(dir / "empty");
    }
    test::TempDir dir;
};

TEST_F(FolderScan, NumbersEntriesBeforeEnteringSubfoldersDepthFirst) {
    auto scan = test::ScanAndTotal(dir.str());
    ASSERT_FALSE(scan->WasError);
    const TMFT_RECORD* root = scan->FFileList[0];
    // The root takes record number 5 and the other entries start at 24, the numbers NTFS uses for
    // its root folder and its first ordinary record.
    EXPECT_EQ(root->RecNo(), 5u);
    EXPECT_EQ(root->Name(), dir.str());
    EXPECT_EQ(scan->FolderAt(0), root);
    // The root, the folders a, a/deep, b and empty, and the 4 files.
    EXPECT_EQ(scan->FFileList.size(), 9u); // the root, 4 folders and 4 files

    // In list order the numbers run 24, 25, ...; the list is a depth-first walk in which all
    // entries of a folder come before the entries of its subfolders, entered in the order met.
    for (size_t i = 1; i < scan->FFileList.size(); ++i) {
        // List position i carries number 23 + i, so position 1 is 24.
        EXPECT_EQ(scan->FFileList[i]->RecNo(), 23 + i);
        // The stored parent number agrees with the number of the record the parent pointer leads
        // to.
        EXPECT_EQ(scan->FFileList[i]->ParentRec(), scan->FFileList[i]->ParentMFTRec->RecNo());
    }
    std::vector<const TMFT_RECORD*> expected{root};
    // Rebuilds the expected order: all children of a folder are appended, then each child folder
    // is visited in the order it was met.
    std::function<void(const TMFT_RECORD*)> visit = [&](const TMFT_RECORD* folder) {
        const auto children = scan->Children(folder);
        expected.insert(expected.end(), children.begin(), children.end());
        for (const TMFT_RECORD* child : children) {
            if (child->IsFolder()) visit(child);
        }
    };
    visit(root);
    ASSERT_EQ(expected.size(), scan->FFileList.size());
    for (size_t i = 0; i < expected.size(); ++i)
        EXPECT_EQ(expected[i], scan->FFileList[i]) << i;

    const auto nodes = test::NodesByPath(*scan);
    const TMFT_RECORD* two = nodes.at(dir.str() + "/a/deep/two.bin");
    EXPECT_EQ(two->FileSize, 5000u);
    // Allocation is counted in whole 512-byte blocks.
    EXPECT_EQ(two->AllocSize % 512, 0u);
    // 0x20 is the DOS archive bit and 0x10 the directory bit; file record flag 2 marks a
    // directory.
    EXPECT_EQ(two->DOSAttrib, 0x20u);
    EXPECT_EQ(nodes.at(dir.str() + "/a")->DOSAttrib, 0x10u);
    EXPECT_EQ(nodes.at(dir.str() + "/a")->FileRecFlags(), 2);
    // Dates are day counts in which Unix time 0 is day 25569.
    EXPECT_GT(two->ModifiedDate, 40000.0); // after the year 2009
    // The root's dates are its own, as every folder's below it.
    EXPECT_GT(root->ModifiedDate, 40000.0);
    EXPECT_GT(root->LastAccessDate, 40000.0);
    // 1000 + 5000 + 1 + 100 bytes.
    EXPECT_EQ(scan->Totals(root).SubFoldersTotSize, 6101u);
    EXPECT_EQ(scan->Totals(root).SubFoldersNumFiles, 4);
    EXPECT_EQ(scan->Totals(root).SubFoldersNumDirs, 4);
}

TEST_F(FolderScan, ProgressEndsAtHundredAndCountsEveryFolderOnce) {
    // The trailing slash is dropped, so the root's name equals the folder path without it.
    auto scan = TNTFS_FILES::CreateSlow(dir.str() + "/"); // a trailing "/" is dropped
    std::vector<int32_t> percents;
    int64_t lastFiles = 0, lastDirs = 0;
    scan->OnProgress = [&](int32_t p, int64_t files, int64_t dirs) {
        percents.push_back(p);
        lastFiles = files;
        lastDirs = dirs;
    };
    scan->ProcessMFTRecords(true);
    ASSERT_FALSE(percents.empty());
    EXPECT_EQ(percents.back(), 100);
    EXPECT_TRUE(std::is_sorted(percents.begin(), percents.end()));
    // The last report counts the 4 files and 4 folders below the root, the same figures as the
    // totals.
    EXPECT_EQ(lastFiles, 4);
    EXPECT_EQ(lastDirs, 4);
    EXPECT_EQ(scan->FFileList[0]->Name(), dir.str());
}

TEST_F(FolderScan, LinksSpecialFilesAndAttributes) {
    fs::create_directory_symlink(dir / "a", dir / "link-to-folder");
    fs::create_symlink(dir / "top.dat", dir / "link-to-file");
    fs::create_symlink(dir / "missing", dir / "dangling");
    fs::create_hard_link(dir / "top.dat", dir / "b" / "second-name.dat");
    test::WriteFile(dir / ".hidden", "h");
    test::WriteFile(dir / "readonly", "r");
    fs::permissions(dir / "readonly", fs::perms::owner_read | fs::perms::group_read);
    ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0644), 0);
    { std::ofstream sparse(dir / "sparse.img"); }
    fs::resize_file(dir / "sparse.img", uint64_t{1} << 30);

    auto scan = test::ScanAndTotal(dir.str());
    const auto nodes = test::NodesByPath(*scan);
    const std::string d = dir.str();

    const TMFT_RECORD* folderLink = nodes.at(d + "/link-to-folder");
    // 0x410 is the reparse-point bit 0x400 with the directory bit 0x10.
    EXPECT_EQ(folderLink->DOSAttrib, 0x410u);
    EXPECT_TRUE(folderLink->IsFolder());
    // The link is listed as a folder but its target is never walked, so the tree holds nothing
    // under it.
    EXPECT_TRUE(scan->Children(folderLink).empty()); // listed, never entered
    EXPECT_EQ(nodes.count(d + "/link-to-folder/one.txt"), 0u);

    const TMFT_RECORD* fileLink = nodes.at(d + "/link-to-file");
    EXPECT_EQ(fileLink->DOSAttrib, 0x400u);
    EXPECT_FALSE(fileLink->IsFolder());
    // A link's own size is the length of the target path it stores, here the absolute path given
    // to create_symlink.
    EXPECT_EQ(fileLink->FileSize, (d + "/top.dat").size()); // the link's own size
    EXPECT_EQ(nodes.at(d + "/dangling")->DOSAttrib, 0x400u);

    // One of the two names counts the allocation; both count the size.
    const TMFT_RECORD* first = nodes.at(d + "/top.dat");
    const TMFT_RECORD* second = nodes.at(d + "/b/second-name.dat");
    // Exactly one of the two names of the hard-linked file has the do-not-count flag set.
    EXPECT_NE(first->DoNotCountFlag(), second->DoNotCountFlag());
    EXPECT_EQ(first->FileSize, second->FileSize);

    // 0x2 hidden, 0x1 read-only and 0x4 system, each with archive 0x20 except for the FIFO.
    EXPECT_EQ(nodes.at(d + "/.hidden")->DOSAttrib, 0x22u);
    EXPECT_EQ(nodes.at(d + "/readonly")->DOSAttrib, 0x21u);
    EXPECT_EQ(nodes.at(d + "/fifo")->DOSAttrib, 0x4u);
    const TMFT_RECORD* sparse = nodes.at(d + "/sparse.img");
    EXPECT_EQ(sparse->FileSize, uint64_t{1} << 30);
    // The 1 GiB file was only resized, so almost none of it is allocated.
    EXPECT_LT(sparse->AllocSize, uint64_t{1} << 20); // what is allocated, not the length
}

TEST_F(FolderScan, NamesThatAreNotUtf8AreKeptAsBytes) {
    // Bytes E9 and FF make the name invalid UTF-8; it must reach the tree byte for byte.
    const std::string odd = "caf\xe9\xff.txt";
    test::WriteFile(dir / odd, "x");
    auto scan = test::ScanAndTotal(dir.str());
    const auto nodes = test::NodesByPath(*scan);
    ASSERT_EQ(nodes.count(dir.str() + "/" + odd), 1u);
    EXPECT_EQ(nodes.at(dir.str() + "/" + odd)->Name(), odd);
}

// A root that does not exist is not an error: the tree holds just the root record.
TEST_F(FolderScan, MissingRootGivesAnEmptyTree) {
    auto scan = test::ScanAndTotal(dir.str() + "/nothing-here");
    EXPECT_FALSE(scan->WasError);
    EXPECT_EQ(scan->FFileList.size(), 1u);
}

TEST(FolderScanRoot, SlashStaysOneSlashAndOtherFilesystemsAreNotEntered) {
    auto scan = TNTFS_FILES::CreateSlow("/");
    // Stop at the first progress report: the root's own entries are all listed by then.
    scan->OnProgress = [&scan](int32_t, int64_t, int64_t) { scan->CancelProcess(); };
    scan->ProcessMFTRecords(true);
    scan->CalculateDirSizes(true, false);
    // The root keeps the single "/", and no child path built from it contains "//".
    EXPECT_EQ(scan->FFileList[0]->Name(), "/");
    const auto nodes = test::NodesByPath(*scan);
    for (const auto& [path, node] : nodes)
        EXPECT_EQ(path.find("//"), std::string::npos) << path;
    ASSERT_EQ(nodes.count("/proc"), 1u);
    // /proc is another filesystem, so it is recorded as a folder with the reparse bit and is not
    // entered.
    EXPECT_EQ(nodes.at("/proc")->DOSAttrib & 0x410u, 0x410u);
    EXPECT_TRUE(scan->Children(nodes.at("/proc")).empty());
}

TEST(FolderScanDates, UnixToDateTime) {
    // Arguments are seconds and nanoseconds: each 86400 seconds is one day, and half a second
    // before a day mark adds 0.5 / 86400 to the day before.
    EXPECT_DOUBLE_EQ(UnixToDateTime(0, 0), 25569.0);
    EXPECT_DOUBLE_EQ(UnixToDateTime(86400, 0), 25570.0);
    EXPECT_DOUBLE_EQ(UnixToDateTime(-86400, 500000000), 25568.0 + 0.5 / 86400);
}

} // namespace
} // namespace duskmap
