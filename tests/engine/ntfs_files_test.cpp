// SPDX-License-Identifier: MIT
#include <gtest/gtest.h>

#include "engine/ntfs_files.h"

namespace duskmap {
namespace {

// The node store's own steps, which the MFT merge takes one by one.
class TStoreSteps : public TNTFS_FILES {
  public:
    // Builds the store over the root "/data" so the tests below can call its protected steps one
    // at a time.
    TStoreSteps() : TNTFS_FILES(true, "/data") {}
    using TNTFS_FILES::AddFileRec;
    using TNTFS_FILES::DropNode;
    using TNTFS_FILES::NewNode;
    using TNTFS_FILES::SetBaseFileRec;
    using TNTFS_FILES::SetName;
};

// Fills in the record number, the parent's record number (0 when there is no parent) and file
// flags, where 2 makes a folder, then returns the node AddItem creates.
PMFT_RECORD addNode(TNTFS_FILES& scan, uint64_t recNo, std::string_view name, PMFT_RECORD parent,
                    bool folder) {
    TScanItem item;
    item.facts.SetRecNo(recNo);
    item.facts.SetParentRec(parent ? parent->RecNo() : 0);
    item.facts.SetFileRecFlags(folder ? 2 : 0);
    item.parent = parent;
    item.name = name;
    return scan.AddItem(item);
}

TEST(ScanModel, NodeIsSmall) {
    // The bound fails the test as soon as a field added to the node pushes it past 80 bytes.
    EXPECT_LE(sizeof(TMFT_RECORD), 80u);
}

TEST(ScanModel, FieldsKeepFullRangeAndDoNotOverlap) {
    auto scan = std::make_unique<TStoreSteps>();
    PMFT_RECORD node = scan->NewNode();
    // Each packed field gets an extreme value: the record number fills its whole mask, the parent
    // uses 48 bits, and the name is 255 bytes long; the flags that were never set must still read
    // false.
    node->SetRecNo(TMFT_RECORD::kRecNoMask);
    node->SetParentRec(0x123456789ABCull);
    node->SetFileRecFlags(3);
    node->SetDoNotCountFlag(true);
    node->SetMarked(true);
    scan->SetName(node, std::string(255, 'n'));
    EXPECT_EQ(node->RecNo(), TMFT_RECORD::kRecNoMask);
    EXPECT_EQ(node->ParentRec(), 0x123456789ABCull);
    EXPECT_EQ(node->FileRecFlags(), 3);
    EXPECT_TRUE(node->IsFolder());
    EXPECT_TRUE(node->DoNotCountFlag() && node->Marked());
    EXPECT_FALSE(node->Deleted() || node->IndexMe() || node->HasBaseFileRec());
    EXPECT_EQ(node->FilenameLen(), 255);
    // Changing one flag and shrinking the record number must leave the neighbouring bits, marks
    // and name length untouched.
    node->SetDoNotCountFlag(false);
    node->SetRecNo(7);
    EXPECT_EQ(node->ParentRec(), 0x123456789ABCull);
    EXPECT_TRUE(node->Marked());
    EXPECT_FALSE(node->DoNotCountFlag());
    EXPECT_EQ(node->FilenameLen(), 255);
}

TEST(ScanModel, IndexesByRecordNumber) {
    auto scan = std::make_unique<TStoreSteps>();
    PMFT_RECORD root = addNode(*scan, 5, "/data", nullptr, true);
    // Adding record 5 sizes the index to 5 + 10000 = 10005, so record 24 fits without a further
    // grow.
    EXPECT_EQ(scan->IndexedRecordLimit(), 5u + 10000u); // grown with room to spare
    PMFT_RECORD file = addNode(*scan, 24, "a", root, false);
    EXPECT_EQ(scan->IndexedRecordLimit(), 5u + 10000u);
    // SearchFileRec gives the node's position in FFileList (root 0, file 1); SearchDirRec answers
    // only for folders; both give -1 for records the index does not hold.
    EXPECT_EQ(scan->SearchFileRec(5), 0);
    EXPECT_EQ(scan->SearchFileRec(24), 1);
    EXPECT_EQ(scan->SearchDirRec(5), 0);
    EXPECT_EQ(scan->SearchDirRec(24), -1);
    EXPECT_EQ(scan->SearchFileRec(scan->IndexedRecordLimit()), -1); // beyond the index
    EXPECT_EQ(scan->SearchDirRec(UINT64_MAX), -1);
    EXPECT_EQ(scan->FolderAt(0), root);
    EXPECT_EQ(scan->FFileList[1], file);

    // A further name of the same file is listed but not indexed; so is an extension record.
    PMFT_RECORD link = scan->NewNode();
    link->SetRecNo(24);
    // A second node with record 24 is still appended to the list, but AddFileRec returns false and
    // the index keeps pointing at position 1.
    EXPECT_FALSE(scan->AddFileRec(link));
    PMFT_RECORD extension = scan->NewNode();
    extension->SetRecNo(30);
    // The base reference's low bits, 0x18, are record 24; a node given no base reads back 0.
    scan->SetBaseFileRec(extension, 0x0002000000000018ull);
    EXPECT_FALSE(scan->AddFileRec(extension));
    EXPECT_EQ(scan->BaseFileRec(*extension), 0x0002000000000018ull);
    EXPECT_EQ(scan->BaseFileRec(*link), 0u);
    EXPECT_EQ(scan->SearchFileRec(24), 1);
    EXPECT_EQ(scan->SearchFileRec(30), -1);
    // Four entries: root, file, the second name and the extension.
    EXPECT_EQ(scan->FFileList.size(), 4u);

    // DropNode leaves a null in the slot instead of erasing it, so the extension keeps position 3.
    scan->DropNode(2);
    EXPECT_EQ(scan->FFileList[2], nullptr);
    EXPECT_EQ(scan->FFileList[3], extension);

    // The reset empties the list, the folders and the record index together.
    scan->InitializeDirList();
    EXPECT_TRUE(scan->FFileList.empty());
    EXPECT_EQ(scan->FolderCount(), 0u);
    EXPECT_EQ(scan->SearchFileRec(24), -1);
}

TEST(RecordIndex, RunsAndArrayGiveTheSameAnswers) {
    // In order (a folder walk): kept as runs. Out of order (an MFT): turned into an array.
    for (const bool outOfOrder : {false, true}) {
        SCOPED_TRACE(outOfOrder);
        TRecordIndex index;
        // Grow sizes the index for records below 200000, so the last readable slot is 199999.
        index.Grow(200000);
        std::vector<std::pair<uint64_t, int32_t>> entries{{5, 1}};
        for (int32_t i = 0; i < 50000; ++i)
            entries.emplace_back(24 + 3 * i + (i % 2), i + 2);
        // Swapping entries 10 and 20000 puts record 60022 before record 52, which breaks the
        // ascending order.
        if (outOfOrder) std::swap(entries[10], entries[20000]);
        for (const auto& [recNo, value] : entries)
            index.Set(recNo, value);
        for (const auto& [recNo, value] : entries)
            ASSERT_EQ(index.Get(recNo), value) << recNo;
        // Unset records read 0, whether below the first entry, in a gap or at the far end.
        EXPECT_EQ(index.Get(0), 0);
        EXPECT_EQ(index.Get(6), 0);
        EXPECT_EQ(index.Get(26), 0);
        EXPECT_EQ(index.Get(199999), 0);
    }
    TRecordIndex dense;
    // Reserve alone makes record 999 settable; no Grow is needed.
    dense.Reserve(1000);
    dense.Set(999, 7);
    EXPECT_EQ(dense.Get(999), 7);
    EXPECT_EQ(dense.Get(998), 0);
}

TEST(ScanModel, ValidMFTRecNo) {
    for (uint64_t n = 0; n < 40; ++n) {
        // Records 0 to 4 and 6 to 23 are rejected; record 5 and every number from 24 up are
        // accepted.
        EXPECT_EQ(TNTFS_FILES::ValidMFTRecNo(n), n == 5 || n > 23) << n;
    }
    EXPECT_TRUE(TNTFS_FILES::ValidMFTRecNo(UINT64_MAX));
}

TEST(ScanModel, FullPaths) {
    struct Case {
        const char* root;
        char separator;
        const char* child;
        const char* grandChild;
        const char* expectedChild;
        const char* expectedGrandChild;
    };
    const Case cases[] = {
        {"/", '/', "etc", "passwd", "/etc", "/etc/passwd"},
        {"/home/ann", '/', "docs", "a.txt", "/home/ann/docs", "/home/ann/docs/a.txt"},
        {"C:", '\\', "Windows", "notepad.exe", "C:\\Windows", "C:\\Windows\\notepad.exe"},
        {"D:\\", '\\', "x", "y", "D:\\x", "D:\\x\\y"},
    };
    // A separator is added only when the root does not already end in one: "C:" gives
    // "C:\\Windows", but "D:\\" gives "D:\\x".
    for (const auto& c : cases) {
        SCOPED_TRACE(c.root);
        auto scan = TNTFS_FILES::CreateSlow(c.root);
        scan->FPathSeparator = c.separator;
        PMFT_RECORD root = addNode(*scan, 5, c.root, nullptr, true);
        PMFT_RECORD child = addNode(*scan, 24, c.child, root, true);
        PMFT_RECORD grandChild = addNode(*scan, 25, c.grandChild, child, false);
        EXPECT_EQ(scan->GetFullPath(root), c.root);
        EXPECT_EQ(scan->GetFullPath(child), c.expectedChild);
        EXPECT_EQ(scan->GetFullPath(grandChild), c.expectedGrandChild);
    }
}

TEST(ScanModel, NamesAreKeptAsBytesAndPathsSurviveParentLoops) {
    auto scan = TNTFS_FILES::CreateSlow("/data");
    // These bytes are not valid UTF-8 and must come back unchanged.
    const std::string notUtf8 = "caf\xe9 \xff\xfe";
    PMFT_RECORD root = addNode(*scan, 5, "/data", nullptr, true);
    PMFT_RECORD odd = addNode(*scan, 24, notUtf8, root, false);
    EXPECT_EQ(odd->Name(), notUtf8);
    EXPECT_EQ(scan->GetFullPath(odd), "/data/" + notUtf8);

    // Many names: earlier ones stay where they were.
    std::vector<PMFT_RECORD> nodes;
    // Names are appended 100000 times; the earlier Name() results must still read correctly
    // afterwards.
    for (int i = 0; i < 100000; ++i)
        nodes.push_back(addNode(*scan, 100 + i, "name" + std::to_string(i), root, false));
    EXPECT_EQ(nodes.front()->Name(), "name0");
    EXPECT_EQ(nodes.back()->Name(), "name99999");
    EXPECT_EQ(std::string(nodes[5000]->Filename()), "name5000");

    // A damaged MFT may link folders in a circle; the path still ends.
    PMFT_RECORD a = addNode(*scan, 200000, "a", nullptr, true);
    PMFT_RECORD b = addNode(*scan, 200001, "b", a, true);
    // Making a and b each other's parent forms a loop that GetFullPath must still leave.
    a->ParentMFTRec = b;
    EXPECT_FALSE(scan->GetFullPath(b).empty());
}

TEST(ScanModel, FileTotalsAreTheFilesOwnSizes) {
    auto scan = TNTFS_FILES::CreateSlow("/data");
    PMFT_RECORD root = addNode(*scan, 5, "/data", nullptr, true);
    PMFT_RECORD file = addNode(*scan, 24, "a", root, false);
    file->FileSize = 1000;
    file->AllocSize = 4096;
    // For a file, the totals are its own sizes, reported in the SubFolders fields.
    TFolderTotals totals = scan->Totals(file);
    EXPECT_EQ(totals.SubFoldersTotSize, 1000u);
    EXPECT_EQ(totals.SubFoldersTotSizeAlloc, 4096u);
    // With DoNotCountFlag set, the same sizes move to the ThisFolder fields.
    file->SetDoNotCountFlag(true);
    totals = scan->Totals(file);
    EXPECT_EQ(totals.ThisFolderTotSize, 1000u);
    EXPECT_EQ(totals.ThisFolderTotSizeAlloc, 4096u); // its own; folders leave it out
    // Children and folder totals stay empty until the sizes are calculated.
    EXPECT_TRUE(scan->Children(root).empty());       // before the sizes are calculated
    EXPECT_EQ(scan->Totals(root).SubFoldersTotSize, 0u);
}

} // namespace
} // namespace duskmap
