#include <gtest/gtest.h>

#include "engine/ntfs_files.h"
#include "scan_helpers.h"

namespace duskmap {
namespace {

class MftMerge : public ::testing::Test {
  protected:
    MftMerge() : scan(test::RecordScanner(2000)) {}
    static TDecodedRecord rec(uint64_t recNo, uint64_t parent, std::string name, bool folder,
                              uint64_t size = 0) {
        TDecodedRecord r;
        r.RecNo = recNo;
        r.ParentRec = parent;
        r.Filename = std::move(name);
        r.FileRecFlags = folder ? 3 : 1;
        r.FileSize = size;
        r.AllocSize = (size + 4095) / 4096 * 4096;
        return r;
    }
    void finish() {
        scan->RemoveOrphans();
        scan->CalculateDirSizes(true, false);
    }
    std::unique_ptr<TNTFS_FILES> scan;
};

TEST_F(MftMerge, ChildrenBeforeTheirFolderEndBelowIt) {
    EXPECT_TRUE(
        scan->AddMFTRecord(rec(0, 5, "$MFT", false, 4096), false)); // makes the root placeholder
    EXPECT_TRUE(scan->AddMFTRecord(rec(5, 5, ".", true), false));   // fills it
    EXPECT_TRUE(scan->AddMFTRecord(rec(100, 200, "file.txt", false, 10), false));
    EXPECT_TRUE(scan->AddMFTRecord(rec(200, 5, "folder", true), false));
    EXPECT_FALSE(scan->AddMFTRecord(rec(200, 5, "folder", true), false)); // a folder comes once
    finish();
    const auto nodes = test::NodesByPath(*scan);
    ASSERT_EQ(nodes.count("C:\\folder\\file.txt"), 1u);
    EXPECT_EQ(nodes.at("C:")->RecNo(), 5u);
    EXPECT_EQ(nodes.at("C:")->ParentMFTRec, nullptr);
    EXPECT_EQ(scan->FFileList[0], nodes.at("C:")); // the placeholder's place
    EXPECT_EQ(scan->Totals(nodes.at("C:\\folder")).SubFoldersTotSize, 10u);
    EXPECT_EQ(scan->SearchFileRec(100), static_cast<int64_t>(3)); // after the placeholder of 200
}

TEST_F(MftMerge, OrphansAndDeepChainsAreDropped) {
    scan->AddMFTRecord(rec(5, 5, ".", true), false);
    scan->AddMFTRecord(rec(30, 900, "lost.txt", false, 5), false);    // folder 900 never comes
    scan->AddMFTRecord(rec(31, 5000000, "far.txt", false, 5), false); // beyond the MFT
    uint64_t parent = 5;
    for (uint64_t i = 0; i < 300; ++i) {
        scan->AddMFTRecord(rec(100 + i, parent, "d", true), false);
        parent = 100 + i;
    }
    const size_t before = scan->FFileList.size();
    finish();
    size_t kept = 0;
    for (size_t i = 0; i < scan->FFileList.size(); ++i)
        kept += scan->FFileList[i] != nullptr;
    EXPECT_EQ(scan->FFileList.size(), before); // entries stay, as nil
    EXPECT_EQ(kept, 1u + 256u);                // the root and 256 levels of the chain
    EXPECT_EQ(scan->SearchDirRec(900) >= 0
                  ? scan->FDirList[static_cast<size_t>(scan->SearchDirRec(900))]
                  : nullptr,
              nullptr);
    EXPECT_LT(scan->FFileListIndex.size(), 100000u); // no index grown for the far parent
}

TEST_F(MftMerge, FurtherNamesOfAFile) {
    scan->AddMFTRecord(rec(5, 5, ".", true), false);
    scan->AddMFTRecord(rec(40, 5, "A", true), false);
    scan->AddMFTRecord(rec(41, 5, "B", true), false);
    TDecodedRecord main = rec(300, 40, "main.dat", false, 9000);
    EXPECT_TRUE(scan->AddMFTRecord(main, false));
    for (const char* name : {"second.dat", "third.dat"}) {
        TDecodedRecord extra = rec(300, 41, name, false, 9000);
        extra.DoNotCountFlag = true;
        EXPECT_TRUE(scan->AddMFTRecord(extra, true));
    }
    finish();
    const auto nodes = test::NodesByPath(*scan);
    EXPECT_FALSE(nodes.at("C:\\A\\main.dat")->DoNotCountFlag());
    EXPECT_TRUE(nodes.at("C:\\B\\second.dat")->DoNotCountFlag());
    EXPECT_EQ(nodes.at("C:\\B\\third.dat")->RecNo(), 300u);
    EXPECT_EQ(scan->Totals(nodes.at("C:")).SubFoldersTotSize, 27000u);
    EXPECT_EQ(scan->Totals(nodes.at("C:")).SubFoldersTotSizeAlloc, 12288u); // counted once
}

} // namespace
} // namespace duskmap
