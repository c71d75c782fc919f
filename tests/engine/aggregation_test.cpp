#include <gtest/gtest.h>

#include "engine/ntfs_files.h"
#include "engine/tree_order.h"
#include "scan_helpers.h"

namespace duskmap {
namespace {

// Builds a small tree by hand, as a source would.
class Tree {
  public:
    Tree() : scan(TNTFS_FILES::CreateSlow("/r")) {}
    PMFT_RECORD add(PMFT_RECORD parent, std::string_view name, bool folder, uint64_t size = 0,
                    uint64_t alloc = 0) {
        return test::AddNode(*scan, parent, name, folder, size, alloc);
    }
    std::unique_ptr<TNTFS_FILES> scan;
};

TEST(Aggregation, DirectAndSubtreeTotals) {
    Tree t;
    PMFT_RECORD root = t.add(nullptr, "/r", true);
    PMFT_RECORD folder = t.add(root, "f", true);
    t.add(folder, "a", false, 1000, 4096);
    t.add(folder, "b", false, 3000, 4096);
    PMFT_RECORD sub = t.add(folder, "sub", true);
    PMFT_RECORD c = t.add(sub, "c", false, 500, 4096);
    t.scan->CalculateDirSizes(true, false);

    const TFolderTotals f = t.scan->Totals(folder);
    EXPECT_EQ(f.ThisFolderTotSize, 4000u);
    EXPECT_EQ(f.SubFoldersTotSize, 4500u);
    EXPECT_EQ(f.ThisFolderNumFiles, 2);
    EXPECT_EQ(f.SubFoldersNumFiles, 3);
    EXPECT_EQ(f.ThisFolderNumDirs, 1);
    EXPECT_EQ(f.SubFoldersNumDirs, 1);
    EXPECT_EQ(f.SubFoldersTotSizeAlloc, 12288u);
    EXPECT_EQ(t.scan->Totals(root).SubFoldersNumDirs, 2);
    EXPECT_EQ(t.scan->Totals(c).SubFoldersTotSize, 500u);
    const auto children = t.scan->Children(folder);
    ASSERT_EQ(children.size(), 3u);
    EXPECT_EQ(children[2], sub); // list order

    // A second calculation from scratch gives the same totals.
    t.scan->CalculateDirSizes(true, false);
    EXPECT_EQ(t.scan->Totals(folder).SubFoldersTotSize, 4500u);
    EXPECT_EQ(t.scan->Children(folder).size(), 3u);
}

TEST(Aggregation, HardLinksDeletedNodesAndNewestDates) {
    Tree t;
    PMFT_RECORD root = t.add(nullptr, "/r", true);
    PMFT_RECORD a = t.add(root, "A", true);
    PMFT_RECORD b = t.add(root, "B", true);
    PMFT_RECORD first = t.add(a, "x", false, 100, 4096);
    PMFT_RECORD second = t.add(b, "x", false, 100, 4096);
    second->SetDoNotCountFlag(true);
    PMFT_RECORD gone = t.add(b, "gone", false, 7, 4096);
    gone->SetDeleted(true);
    a->ModifiedDate = 100;
    first->ModifiedDate = 200;
    b->ModifiedDate = 300;
    second->ModifiedDate = 250;
    t.scan->FShowMaxModifiedDate = true;
    t.scan->CalculateDirSizes(true, false);

    EXPECT_EQ(t.scan->Totals(a).SubFoldersTotSizeAlloc, 4096u);
    EXPECT_EQ(t.scan->Totals(b).SubFoldersTotSizeAlloc, 0u);
    EXPECT_EQ(t.scan->Totals(b).SubFoldersTotSize, 100u);
    EXPECT_EQ(t.scan->Totals(root).SubFoldersTotSize, 200u);
    EXPECT_EQ(t.scan->Totals(root).SubFoldersTotSizeAlloc, 4096u);
    EXPECT_EQ(t.scan->Children(b).size(), 1u); // the deleted file is not a child
    EXPECT_EQ(t.scan->Totals(gone).SubFoldersTotSize, 7u);
    EXPECT_EQ(a->ModifiedDate, 200); // newer file below
    EXPECT_EQ(b->ModifiedDate, 300); // own date is newer
}

TEST(Aggregation, UpcaseFileScalesAllocationOfDumpsWithoutClusterSize) {
    Tree t;
    PMFT_RECORD root = t.add(nullptr, "C:", true);
    for (int i = 1; i < 10; ++i)
        t.add(root, "$meta" + std::to_string(i), false, 0, 0);
    PMFT_RECORD upcase = t.add(root, "$UpCase", false, 131072, 8192);
    PMFT_RECORD file = t.add(root, "data", false, 100, 4096);
    ASSERT_EQ(t.scan->FFileList[10], upcase);
    t.scan->CalculateDirSizes(true, false);
    EXPECT_EQ(upcase->AllocSize, 131072u);
    EXPECT_EQ(file->AllocSize, 65536u);

    Tree other; // the same at another position: no scaling
    PMFT_RECORD r = other.add(nullptr, "C:", true);
    PMFT_RECORD u = other.add(r, "$UpCase", false, 131072, 8192);
    other.scan->CalculateDirSizes(true, false);
    EXPECT_EQ(u->AllocSize, 8192u);
}

TEST(TreeOrder, DepthFirstWithFoldersFirst) {
    Tree t;
    PMFT_RECORD root = t.add(nullptr, "/r", true);
    PMFT_RECORD zfile = t.add(root, "a-file", false, 10);
    PMFT_RECORD dir = t.add(root, "Z-dir", true);
    PMFT_RECORD inner = t.add(dir, "b", false, 5);
    EXPECT_LT(ComparePathOrderDirsFirst(root, inner), 0); // ancestor first
    EXPECT_GT(ComparePathOrderDirsFirst(inner, root), 0);
    EXPECT_LT(ComparePathOrderDirsFirst(dir, zfile), 0);   // folders first
    EXPECT_LT(ComparePathOrderDirsFirst(inner, zfile), 0); // content of a folder before later files
    EXPECT_GT(ComparePathOrder(inner, zfile), 0);          // by name only: a-file < Z-dir
    EXPECT_EQ(ComparePathOrder(nullptr, nullptr), 0);
    EXPECT_GT(ComparePathOrder(nullptr, zfile), 0);
    EXPECT_LT(ComparePathOrder(zfile, nullptr), 0);
    EXPECT_TRUE(IsAncestorOf(root, inner));
    EXPECT_FALSE(IsAncestorOf(inner, root));
    const TMFT_RECORD *a = nullptr, *b = nullptr;
    ASSERT_TRUE(FindSiblingAncestors(inner, zfile, a, b));
    EXPECT_EQ(a, dir);
    EXPECT_EQ(b, zfile);

    t.scan->CalculateDirSizes(true, false);
    EXPECT_LT(CompareTotalSizeDesc(*t.scan, zfile, inner), 0); // 10 before 5
    EXPECT_LT(CompareTotalSizeDesc(*t.scan, dir, inner), 0);   // equal sizes: tree order
}

} // namespace
} // namespace duskmap
