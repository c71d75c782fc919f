// SPDX-License-Identifier: MIT
#include <algorithm>

#include <gtest/gtest.h>

#include "engine/ntfs_files.h"
#include "mft_record_builder.h"
#include "run_process.h"
#include "scan_helpers.h"
#include "temp_dir.h"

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
                  ? scan->FolderAt(static_cast<size_t>(scan->SearchDirRec(900)))
                  : nullptr,
              nullptr);
    EXPECT_LT(scan->IndexedRecordLimit(), 100000u); // no index grown for the far parent
}

// A damaged root whose parent is one of its folders, and two folders that are each other's
// parent: the root keeps no parent and the loop that never reaches it is dropped.
TEST_F(MftMerge, ParentLoops) {
    scan->AddMFTRecord(rec(40, 5, "top", true), false);
    scan->AddMFTRecord(rec(5, 40, ".", true), false);
    scan->AddMFTRecord(rec(41, 40, "file.txt", false, 7), false);
    scan->AddMFTRecord(rec(50, 51, "x", true), false);
    scan->AddMFTRecord(rec(51, 50, "y", true), false);
    scan->AddMFTRecord(rec(52, 51, "inside.txt", false, 9), false);
    finish();
    const auto nodes = test::NodesByPath(*scan);
    ASSERT_EQ(nodes.count("C:"), 1u);
    EXPECT_EQ(nodes.at("C:")->ParentMFTRec, nullptr);
    EXPECT_EQ(nodes.count("C:\\top\\file.txt"), 1u);
    EXPECT_EQ(nodes.size(), 3u); // the root, top and its file
    EXPECT_EQ(scan->Totals(nodes.at("C:")).SubFoldersTotSize, 7u);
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

// An MFT of built records (1 KiB records, 4 KiB clusters), read through the whole pipeline as a
// dump without trailer: root 5, folders A (24) and B (25), and the records given.
class MftMergeOrder : public ::testing::Test {
  protected:
    std::unique_ptr<TNTFS_FILES> scan(const std::map<uint64_t, std::vector<uint8_t>>& records) {
        std::map<uint64_t, std::vector<uint8_t>> all = records;
        all[5] = test::RecordBuilder(1024, 3).FileName(5, u".", 3).Build();
        all[24] = test::RecordBuilder(1024, 3).FileName(5, u"A").Build();
        all[25] = test::RecordBuilder(1024, 3).FileName(5, u"B").Build();
        std::string bytes((all.rbegin()->first + 1) * 1024, '\0');
        for (const auto& [number, record] : all)
            std::copy(record.begin(), record.end(),
                      bytes.begin() + static_cast<long>(number * 1024));
        const std::string path = (dir / "built.mft").string();
        test::WriteFile(path, bytes);
        auto result = TNTFS_FILES::Create(path);
        result->ProcessMFTRecords(true);
        EXPECT_FALSE(result->WasError) << result->ErrorMEssage;
        result->CalculateDirSizes(true, false);
        return result;
    }
    // The names of the file, the counted ones, and the root's allocation.
    static void expectCountedOnce(const TNTFS_FILES& s, size_t names, uint64_t alloc) {
        size_t listed = 0, counted = 0;
        for (const auto& [path, node] : test::NodesByPath(s)) {
            if (node->IsFolder()) continue;
            ++listed;
            if (!node->DoNotCountFlag()) {
                ++counted;
                EXPECT_EQ(node->AllocSize, alloc) << path;
            }
        }
        EXPECT_EQ(listed, names);
        EXPECT_EQ(counted, 1u);
        const auto nodes = test::NodesByPath(s);
        EXPECT_EQ(s.Totals(nodes.at("C:")).SubFoldersTotSizeAlloc, alloc);
    }
    test::TempDir dir;
};

// A file's further names in an extension record, numbered above or below its base record (the
// late pass takes the latter): the allocation counts once either way.
TEST_F(MftMergeOrder, ExtensionRecordBelowItsBase) {
    for (const uint64_t extension : {30u, 50u}) {
        SCOPED_TRACE(extension);
        const auto s = scan({
            {40, test::RecordBuilder()
                     .StandardInformation(0, 0, 0, 0x20)
                     .AttributeList({{0x10, 40}, {0x30, 40}, {0x30, extension}, {0x80, 40}})
                     .FileName(24, u"base.dat")
                     .NonResidentData(12288, {0x11, 0x03, 0x10})
                     .Build()},
            {extension, test::RecordBuilder(1024, 1, uint64_t{1} << 48 | 40)
                            .FileName(25, u"two.dat")
                            .FileName(25, u"three.dat")
                            .Build()},
        });
        expectCountedOnce(*s, 3, 12288);
    }
}

// A file whose attribute list is non-resident (not read), its data runs split over its base
// record and one extension record and its four names in another: in every order of the three
// record numbers, the one counted name carries all the clusters.
TEST_F(MftMergeOrder, DataAndNamesSplitOverExtensionRecords) {
    std::vector<uint8_t> list(72, 0);
    const auto put = [&](size_t at, uint64_t value, size_t width) {
        std::memcpy(list.data() + at, &value, width);
    };
    put(0, 0x20, 4);
    put(4, 72, 4);
    list[8] = 1;
    put(10, 64, 2);
    put(32, 64, 2);
    put(40, 4096, 8);
    put(48, 96, 8);
    put(56, 96, 8);
    list[64] = 0x11;
    list[65] = 0x01;
    list[66] = 0x60;
    std::array<uint64_t, 3> numbers = {40, 41, 42};
    do {
        const auto [base, data, names] = numbers;
        SCOPED_TRACE(testing::Message() << base << " " << data << " " << names);
        const uint64_t reference = uint64_t{1} << 48 | base;
        const auto s = scan({
            {base, test::RecordBuilder()
                       .StandardInformation(0, 0, 0, 0x20)
                       .Raw(list)
                       .NonResidentData(4 << 20, {0x11, 0x04, 0x20})
                       .Build()},
            {data, test::RecordBuilder(1024, 1, reference)
                       .NonResidentData(0, {0x11, 0x06, 0x30})
                       .Build()},
            {names, test::RecordBuilder(1024, 1, reference)
                        .FileName(24, u"one.dat")
                        .FileName(24, u"two.dat")
                        .FileName(25, u"three.dat")
                        .FileName(25, u"four.dat")
                        .Build()},
        });
        expectCountedOnce(*s, 4, 10 * 4096);
    } while (std::next_permutation(numbers.begin(), numbers.end()));
}

// A folder whose name lies in an extension record, which is not marked as a folder's (ntfs-3g
// moves the name out when the folder's index grows an attribute list): numbered above or below
// its base, the extension record names the folder, and the folder's files stay below the root.
TEST_F(MftMergeOrder, FolderNamedInAnExtensionRecord) {
    for (const uint64_t extension : {30u, 50u}) {
        SCOPED_TRACE(extension);
        const auto s = scan({
            {40, test::RecordBuilder(1024, 3)
                     .StandardInformation(0, 0, 0, 0x10)
                     .AttributeList({{0x10, 40}, {0x30, extension}})
                     .Build()},
            {extension,
             test::RecordBuilder(1024, 1, uint64_t{1} << 48 | 40).FileName(5, u"folder").Build()},
            {45, test::RecordBuilder()
                     .FileName(40, u"file.dat")
                     .NonResidentData(8192, {0x11, 0x02, 0x20})
                     .Build()},
        });
        const auto nodes = test::NodesByPath(*s);
        ASSERT_EQ(nodes.count("C:\\folder"), 1u);
        EXPECT_TRUE(nodes.at("C:\\folder")->IsFolder());
        EXPECT_EQ(nodes.count("C:\\folder\\file.dat"), 1u);
        EXPECT_EQ(s->FOrphansLeftOut, 0);
        EXPECT_EQ(s->Totals(nodes.at("C:")).SubFoldersTotSizeAlloc, 8192u);
    }
}

// A file whose data runs lie in its base record and two extension records, its four names in
// two folders in the base record or in a third extension record, its attribute list not read:
// in every order of the record numbers (the late pass takes those below the base), every name
// shows the whole size and allocation, and one of them counts it.
TEST_F(MftMergeOrder, DataInTwoExtensionRecordsReachesEveryName) {
    std::vector<uint8_t> list(72, 0);
    const auto put = [&](size_t at, uint64_t value, size_t width) {
        std::memcpy(list.data() + at, &value, width);
    };
    put(0, 0x20, 4);
    put(4, 72, 4);
    list[8] = 1;
    put(10, 64, 2);
    put(32, 64, 2);
    put(40, 4096, 8);
    put(48, 96, 8);
    put(56, 96, 8);
    list[64] = 0x11;
    list[65] = 0x01;
    list[66] = 0x60;
    const auto names = [](test::RecordBuilder builder) {
        return builder.FileName(24, u"one.dat")
            .FileName(24, u"two.dat")
            .FileName(25, u"three.dat")
            .FileName(25, u"four.dat");
    };
    constexpr uint64_t kSize = 4 << 20, kAlloc = (4 + 6 + 5) * 4096;
    for (const bool namesInBase : {true, false}) {
        std::vector<uint64_t> numbers = {40, 41, 42};
        if (!namesInBase) numbers.push_back(43);
        do {
            SCOPED_TRACE(testing::Message() << (namesInBase ? "names in base " : "")
                                            << testing::PrintToString(numbers));
            const uint64_t reference = uint64_t{1} << 48 | numbers[0];
            test::RecordBuilder base;
            base.StandardInformation(0, 0, 0, 0x20).Raw(list);
            if (namesInBase) base = names(base);
            std::map<uint64_t, std::vector<uint8_t>> records = {
                {numbers[0], base.NonResidentData(kSize, {0x11, 0x04, 0x20}).Build()},
                {numbers[1], test::RecordBuilder(1024, 1, reference)
                                 .NonResidentData(0, {0x11, 0x06, 0x30})
                                 .Build()},
                {numbers[2], test::RecordBuilder(1024, 1, reference)
                                 .NonResidentData(0, {0x11, 0x05, 0x40})
                                 .Build()},
            };
            if (!namesInBase)
                records[numbers[3]] = names(test::RecordBuilder(1024, 1, reference)).Build();
            const auto s = scan(records);
            expectCountedOnce(*s, 4, kAlloc);
            for (const auto& [path, node] : test::NodesByPath(*s)) {
                if (node->IsFolder()) continue;
                EXPECT_EQ(node->FileSize, kSize) << path;
                EXPECT_EQ(node->AllocSize, kAlloc) << path;
            }
        } while (std::next_permutation(numbers.begin(), numbers.end()));
    }
}

} // namespace
} // namespace duskmap
