// SPDX-License-Identifier: MIT
#include <gtest/gtest.h>

#include "engine/ntfs_files.h"
#include "scan_helpers.h"
#include "views/tree_rows.h"

namespace duskmap {
namespace {

// root/{big/{f1..f4, sub/}, small/{g1..g3}, z.txt}
class TreeRows : public ::testing::Test {
  protected:
    void SetUp() override {
        root = add(nullptr, "/r", true);
        big = add(root, "big", true);
        for (int i = 1; i <= 4; ++i)
            bigFiles.push_back(add(big, "f" + std::to_string(i), false, i * 100));
        sub = add(big, "sub", true);
        add(sub, "s", false, 50);
        small = add(root, "small", true);
        for (int i = 1; i <= 3; ++i)
            add(small, "g" + std::to_string(i), false, 10);
        z = add(root, "z.txt", false, 5000);
        scan->CalculateDirSizes(true, false);
    }
    PMFT_RECORD add(PMFT_RECORD parent, const std::string& name, bool folder, uint64_t size = 0) {
        PMFT_RECORD n = test::AddNode(*scan, parent, name, folder, size);
        n->ModifiedDate = 45000 + static_cast<double>(size);
        return n;
    }
    std::vector<TRowRef> children(TRowRef row) {
        std::vector<TRowRef> out;
        rows.ChildRows(row, out);
        return out;
    }
    std::unique_ptr<TNTFS_FILES> scan = TNTFS_FILES::CreateSlow("/r");
    TTreeRows rows{*scan};
    PMFT_RECORD root, big, sub, small, z;
    std::vector<PMFT_RECORD> bigFiles;
};

TEST_F(TreeRows, GroupRowFromFourFilesOn) {
    rows.SetSort(colName, false);
    const auto top = rows.TopRow();
    ASSERT_EQ(top.rec, root);
    EXPECT_EQ(rows.Depth(top), 1);

    const auto bigRows = children({big, false});
    ASSERT_EQ(bigRows.size(), 2u); // sub, then the group row of four files
    EXPECT_EQ(bigRows[0], (TRowRef{sub, false}));
    EXPECT_EQ(bigRows[1], (TRowRef{big, true}));
    EXPECT_EQ(rows.RowTotals(bigRows[1]).SubFoldersTotSize, 1000u); // the folder's own files
    EXPECT_EQ(rows.RowTotals(bigRows[1]).SubFoldersNumFiles, 4);
    EXPECT_EQ(rows.RowTotals(bigRows[1]).SubFoldersNumDirs, 0); // "sub" is beside the group
    EXPECT_DOUBLE_EQ(rows.NewestDate(bigRows[1]), 45400.0);
    EXPECT_EQ(rows.RowPath(bigRows[1]), "/r/big");

    const auto files = children(bigRows[1]);
    ASSERT_EQ(files.size(), 4u);
    EXPECT_EQ(rows.Depth(files[0]), 4); // folder depth 2 + 2
    EXPECT_EQ(rows.ParentRow(files[0]), bigRows[1]);
    EXPECT_EQ(children({small, false}).size(), 3u); // three files stay direct children
}

TEST_F(TreeRows, SortOrders) {
    rows.SetSort(colName, false);
    auto bigRows = children({big, false});
    EXPECT_TRUE(bigRows.back().group); // ascending: after every subfolder
    rows.SetSort(colName, true);
    bigRows = children({big, false});
    EXPECT_TRUE(bigRows.front().group); // descending: before them

    rows.SetSort(colSize, true);
    auto top = children(rows.TopRow());
    ASSERT_EQ(top.size(), 3u);
    EXPECT_EQ(top[0].rec, z);   // 5000
    EXPECT_EQ(top[1].rec, big); // 1050
    EXPECT_EQ(top[2].rec, small);
    rows.SetSort(colSize, true);
    const auto files = children({big, true});
    EXPECT_EQ(files.front().rec, bigFiles[3]);

    rows.SetSort(colFiles, false);
    top = children(rows.TopRow());
    EXPECT_EQ(top[0].rec, z); // 0 files, then small (3), then big (5)
    EXPECT_EQ(top[1].rec, small);
}

TEST_F(TreeRows, FindNodeByPath) {
    EXPECT_EQ(rows.FindNodeByPath("/r"), rows.TopRow());
    EXPECT_EQ(rows.FindNodeByPath("/r/big/sub").rec, sub);
    EXPECT_EQ(rows.FindNodeByPath("/r/big/f3").rec, bigFiles[2]); // inside the group row
    EXPECT_FALSE(rows.FindNodeByPath("/r/BIG"));                  // Linux names: exact bytes
    EXPECT_FALSE(rows.FindNodeByPath("/rx/big"));
    EXPECT_FALSE(rows.FindNodeByPath("/r/nothing"));
}

TEST_F(TreeRows, CollectSelection) {
    const TRowRef group{big, true};
    std::vector<TRowRef> selected{{big, false}, {sub, false}, {z, false}};
    auto list = rows.CollectSelection(selected, false, true, false);
    ASSERT_EQ(list.size(), 2u); // sub lies below big
    EXPECT_EQ(list[0].first, "/r/big");
    EXPECT_EQ(list[1].first, "/r/z.txt");

    // The order of the selection does not matter: a file, then its folder.
    selected = {{bigFiles[1], false}, {z, false}, {sub, false}, {big, false}};
    list = rows.CollectSelection(selected, false, true, false);
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(list[0].first, "/r/z.txt");
    EXPECT_EQ(list[1].first, "/r/big");
    // A file and its group row: the file once, as one of the group's files.
    selected = {{bigFiles[1], false}, group};
    EXPECT_EQ(rows.CollectSelection(selected, false, true, false).size(), 4u);

    selected = {group};
    list = rows.CollectSelection(selected, false, true, false);
    EXPECT_EQ(list.size(), 4u); // the group's files
    list = rows.CollectSelection(selected, false, true, true);
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list[0].second, group);

    bigFiles[0]->SetDeleted(true);
    selected = {{bigFiles[0], false}, {bigFiles[1], false}, {bigFiles[2], false}};
    list = rows.CollectSelection(selected, true, false, false);
    ASSERT_EQ(list.size(), 1u); // one folder for consecutive files, deleted rows left out
    EXPECT_EQ(list[0].first, "/r/big");
    EXPECT_EQ(list[0].second, group);

    // A folder and a file in it, or files of one folder apart in the selection: the folder once.
    selected = {{big, false}, {z, false}, {bigFiles[1], false}, {group}, {bigFiles[2], false}};
    list = rows.CollectSelection(selected, true, false, false);
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(list[0].first, "/r/big");
    EXPECT_EQ(list[1].first, "/r");
}

} // namespace
} // namespace duskmap
