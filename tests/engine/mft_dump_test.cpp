// SPDX-License-Identifier: MIT
#include <fcntl.h>
#include <filesystem>
#include <unistd.h>

#include <gtest/gtest.h>

#include "engine/mft_source.h"
#include "engine/ntfs_files.h"
#include "ntfs_fixture.h"
#include "run_process.h"
#include "scan_helpers.h"
#include "temp_dir.h"

namespace duskmap {
namespace {

class MftDump : public ::testing::Test {
  protected:
    std::string image(const std::string& name) { return test::UnpackNtfsFixture(dir.path(), name); }
    std::string dump(const std::string& source, const std::string& name) {
        auto mft = TMftSource::Open(source);
        const std::string path = (dir / name).string();
        const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        mft->SaveFileToStream(mft->MFTRecord(), fd, true, mft->DriveLetter(), nullptr);
        ::close(fd);
        return path;
    }
    static std::unique_ptr<TNTFS_FILES> scanOf(const std::string& source) {
        auto scan = TNTFS_FILES::Create(source);
        scan->ProcessMFTRecords(true);
        scan->CalculateDirSizes(true, false);
        return scan;
    }
    // Every node's path with its sizes, dates, attributes and hard-link mark.
    static std::map<std::string, std::tuple<uint64_t, uint64_t, double, uint32_t, bool>>
    summary(const TNTFS_FILES& scan) {
        std::map<std::string, std::tuple<uint64_t, uint64_t, double, uint32_t, bool>> result;
        for (const auto& [path, n] : test::NodesByPath(scan)) {
            const TFolderTotals t = scan.Totals(n);
            result[path] = {t.SubFoldersTotSize, t.SubFoldersTotSizeAlloc, n->ModifiedDate,
                            n->DOSAttrib, n->DoNotCountFlag()};
        }
        return result;
    }
    test::TempDir dir;
};

TEST_F(MftDump, ReadingADumpGivesTheVolumesTree) {
    const std::string volume = image("features");
    const std::string file = dump(volume, "features.mft");
    const std::string bytes = test::ReadFile(file);
    ASSERT_GT(bytes.size(), 105u);
    EXPECT_EQ(bytes.substr(bytes.size() - 105, 8), "VOLDATA2");
    EXPECT_EQ(bytes.back(), 'C');
    EXPECT_EQ((bytes.size() - 105) % 1024, 0u);
    EXPECT_EQ(bytes.substr(0, 4), "FILE");

    const auto fromVolume = summary(*scanOf(volume));
    const auto fromDump = summary(*scanOf(file));
    EXPECT_EQ(fromDump, fromVolume);
}

TEST_F(MftDump, TrailersOldAndNone) {
    const std::string volume = image("clusters64k");
    const std::string file = dump(volume, "big.mft");
    const std::string bytes = test::ReadFile(file);
    const std::string body = bytes.substr(0, bytes.size() - 105);
    const auto expected = summary(*scanOf(volume));

    // The older 103-byte trailer: the geometry is there, the drive letter is not.
    test::WriteFile(dir / "old.mft", body + "VOLDATA" + bytes.substr(bytes.size() - 97, 96));
    auto old = scanOf((dir / "old.mft").string());
    EXPECT_EQ(old->FVolData.BytesPerCluster, 65536u);
    EXPECT_EQ(summary(*old), expected);

    // No trailer: 4096-byte clusters are assumed, and the $UpCase file's ratio scales every
    // allocation back to the 64 KiB clusters.
    test::WriteFile(dir / "bare.mft", body);
    auto bare = scanOf((dir / "bare.mft").string());
    EXPECT_FALSE(bare->WasError) << bare->ErrorMEssage;
    EXPECT_EQ(bare->FVolData.BytesPerCluster, 4096u);
    EXPECT_EQ(summary(*bare), expected);
}

TEST_F(MftDump, DamagedInput) {
    const std::string volume = image("features");
    const std::string bytes = test::ReadFile(dump(volume, "f.mft"));
    const std::string trailer = bytes.substr(bytes.size() - 105);

    // Shorter than its trailer's valid data length: what it holds is listed, and the records it
    // lacks are said and counted with the entries left out.
    test::WriteFile(dir / "short.mft", bytes.substr(0, 100 * 1024) + trailer);
    auto scan = TNTFS_FILES::Create((dir / "short.mft").string());
    scan->ProcessMFTRecords(true);
    const uint64_t records = (bytes.size() - 105) / 1024;
    EXPECT_FALSE(scan->WasError);
    EXPECT_EQ(scan->ErrorMEssage,
              "The MFT is cut short: 100 of " + std::to_string(records) + " records read");
    EXPECT_GE(scan->FOrphansLeftOut, static_cast<int64_t>(records - 100));

    // One damaged record is rejected alone: record 70 is nonresident.bin.
    std::string damaged = bytes;
    const size_t record = 70 * 1024;
    ASSERT_EQ(damaged.substr(record, 4), "FILE");
    const uint16_t firstAttribute = static_cast<uint8_t>(damaged[record + 20]) |
                                    static_cast<uint8_t>(damaged[record + 21]) << 8;
    // $STANDARD_INFORMATION's value offset now points past the end of the record.
    ASSERT_EQ(damaged[record + firstAttribute], '\x10');
    damaged[record + firstAttribute + 20] = '\xF0';
    damaged[record + firstAttribute + 21] = '\x03';
    test::WriteFile(dir / "damaged.mft", damaged);
    auto hurt = scanOf((dir / "damaged.mft").string());
    EXPECT_FALSE(hurt->WasError);
    const auto nodes = test::NodesByPath(*hurt);
    EXPECT_EQ(nodes.count("C:\\nonresident.bin"), 0u);
    EXPECT_EQ(nodes.count("C:\\resident600.bin"), 1u);
    EXPECT_EQ(nodes.size() + 1, test::NodesByPath(*scanOf(volume)).size());

    EXPECT_THROW(TNTFS_FILES::Create((dir / "missing.mft").string()), std::system_error);
}

// The trailer's last byte names the root: a letter is kept as it is, anything else (it would end
// up raw in paths and exports) gives the default C.
TEST_F(MftDump, DriveLetterOfTheTrailer) {
    const std::string bytes = test::ReadFile(dump(image("features"), "f.mft"));
    for (const auto& [last, root] : std::vector<std::pair<char, std::string>>{
             {'D', "D:"}, {'c', "c:"}, {'\0', "C:"}, {',', "C:"}, {'"', "C:"}, {'\xFF', "C:"}}) {
        SCOPED_TRACE(static_cast<int>(last));
        std::string changed = bytes;
        changed.back() = last;
        test::WriteFile(dir / "letter.mft", changed);
        const auto nodes = test::NodesByPath(*scanOf((dir / "letter.mft").string()));
        EXPECT_EQ(nodes.count(root), 1u);
        EXPECT_EQ(nodes.count(root + "\\nonresident.bin"), 1u);
    }
}

} // namespace
} // namespace duskmap
