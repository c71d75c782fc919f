// SPDX-License-Identifier: MIT
#include <algorithm>
#include <map>
#include <vector>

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

// What a folder's Sub totals mean, climbing from every counted node to the top.
struct TExpected {
    int32_t files = 0, dirs = 0;
    uint64_t size = 0, alloc = 0;
    double newest = -1e300;
};

std::map<const TMFT_RECORD*, TExpected> climbFromEveryNode(const TNTFS_FILES& scan) {
    std::map<const TMFT_RECORD*, TExpected> sums;
    for (size_t i = 0; i < scan.FFileList.size(); ++i) {
        const TMFT_RECORD* n = scan.FFileList[i];
        if (!n || n->Deleted()) continue;
        for (const TMFT_RECORD* a = n->ParentMFTRec; a && a->IsFolder(); a = a->ParentMFTRec) {
            TExpected& e = sums[a];
            if (n->IsFolder()) {
                e.dirs += 1;
                continue;
            }
            e.files += 1;
            e.size += n->FileSize;
            e.alloc += n->DoNotCountFlag() ? 0 : n->AllocSize;
            e.newest = std::max(e.newest, n->ModifiedDate);
        }
    }
    return sums;
}

void expectSums(const TNTFS_FILES& scan, const std::map<const TMFT_RECORD*, double>& ownDates) {
    const auto sums = climbFromEveryNode(scan);
    for (const auto& [folder, own] : ownDates) {
        const TExpected e = sums.contains(folder) ? sums.at(folder) : TExpected{};
        const TFolderTotals t = scan.Totals(folder);
        ASSERT_EQ(t.SubFoldersNumFiles, e.files) << folder->Name();
        ASSERT_EQ(t.SubFoldersNumDirs, e.dirs) << folder->Name();
        ASSERT_EQ(t.SubFoldersTotSize, e.size) << folder->Name();
        ASSERT_EQ(t.SubFoldersTotSizeAlloc, e.alloc) << folder->Name();
        if (scan.FShowMaxModifiedDate) {
            ASSERT_EQ(folder->ModifiedDate, std::max(own, e.newest)) << folder->Name();
        }
    }
}

// Folders listed before their parents (as MFT records often are), a 400-level chain, hard links,
// deleted folders with live nodes below: every total is the sum over all that lies below.
TEST(Aggregation, TotalsAreSumsOverEverythingBelowInAnyOrder) {
    Tree t;
    PMFT_RECORD root = t.add(nullptr, "/r", true);
    std::vector<PMFT_RECORD> folders;
    for (int i = 0; i < 600; ++i)
        folders.push_back(t.add(root, "d" + std::to_string(i), true));
    uint64_t seed = 7;
    const auto next = [&seed] {
        return (seed = seed * 6364136223846793005u + 1442695040888963407u) >> 33;
    };
    // Parents come later in the list: a chain through the first 400, the rest anywhere after.
    for (size_t i = 0; i + 1 < folders.size(); ++i) {
        const size_t parent = i < 399 ? i + 1 : i + 1 + next() % (folders.size() - i - 1);
        folders[i]->ParentMFTRec = folders[parent];
    }
    for (int i = 0; i < 3000; ++i) {
        PMFT_RECORD file = t.add(folders[next() % folders.size()], "f" + std::to_string(i), false,
                                 next() % 100000, next() % 200000);
        file->ModifiedDate = static_cast<double>(next() % 50000);
        if (i % 17 == 0) file->SetDoNotCountFlag(true);
        if (i % 29 == 0) file->SetDeleted(true);
    }
    std::map<const TMFT_RECORD*, double> ownDates{{root, 0}};
    for (size_t i = 0; i < folders.size(); ++i) {
        folders[i]->ModifiedDate = static_cast<double>(next() % 60000);
        ownDates[folders[i]] = folders[i]->ModifiedDate;
        if (i % 97 == 5) folders[i]->SetDeleted(true);
    }
    t.scan->FShowMaxModifiedDate = true;
    t.scan->CalculateDirSizes(true, false);
    expectSums(*t.scan, ownDates);
    EXPECT_EQ(t.scan->Totals(root).SubFoldersNumDirs, 600 - 7); // all below it, but the deleted

    // Removals seen later: the totals are summed again without them.
    t.scan->MarkDeleted(folders[450]);
    t.scan->MarkDeleted(t.scan->FFileList[700]);
    t.scan->FShowMaxModifiedDate = false;
    t.scan->RecalculateTotals();
    expectSums(*t.scan, ownDates);
}

// Folders whose parents go round in a loop (a damaged MFT before its orphans are dropped): the
// sums end, and a file inside counts at most once in each.
TEST(Aggregation, ParentLoopEnds) {
    Tree t;
    PMFT_RECORD root = t.add(nullptr, "/r", true);
    PMFT_RECORD a = t.add(root, "a", true);
    PMFT_RECORD b = t.add(a, "b", true);
    PMFT_RECORD c = t.add(b, "c", true);
    t.add(a, "x", false, 10, 10);
    a->ParentMFTRec = c;
    t.scan->CalculateDirSizes(true, false);
    for (const TMFT_RECORD* folder : {a, b, c})
        EXPECT_LE(t.scan->Totals(folder).SubFoldersNumFiles, 1) << folder->Name();
    EXPECT_EQ(t.scan->Totals(a).ThisFolderNumFiles, 1);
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

TEST(TreeOrder, AncestorsAlongTheParentChain) {
    Tree t;
    PMFT_RECORD root = t.add(nullptr, "/r", true);
    PMFT_RECORD dir = t.add(root, "Z-dir", true);
    PMFT_RECORD inner = t.add(dir, "b", false, 5);
    EXPECT_TRUE(IsAncestorOf(root, inner));
    EXPECT_FALSE(IsAncestorOf(inner, root));
}

} // namespace
} // namespace duskmap
