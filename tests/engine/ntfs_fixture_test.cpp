// SPDX-License-Identifier: MIT
// MFT scans of real NTFS images made by mkntfs and ntfs-3g (tools/make_ntfs_fixtures.sh),
// checked against two independent readers: The Sleuth Kit's fls and the ntfs-3g driver.
#include <filesystem>
#include <set>
#include <sstream>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "engine/ntfs_files.h"
#include "engine/upcase.h"
#include "ntfs_fixture.h"
#include "run_process.h"
#include "scan_helpers.h"
#include "temp_dir.h"

namespace duskmap {
namespace {

namespace fs = std::filesystem;

std::string fixture(const test::TempDir& dir, const std::string& name) {
    const std::string image = test::UnpackNtfsFixture(dir.path(), name);
    EXPECT_FALSE(image.empty()) << name;
    return image;
}

std::unique_ptr<TNTFS_FILES> scanMft(const std::string& source) {
    auto scan = TNTFS_FILES::Create(source);
    scan->ProcessMFTRecords(true);
    EXPECT_FALSE(scan->WasError) << scan->ErrorMEssage;
    scan->CalculateDirSizes(true, false);
    return scan;
}

// Paths below the root as "a/b/c".
std::map<std::string, const TMFT_RECORD*> relativeNodes(const TNTFS_FILES& scan) {
    std::map<std::string, const TMFT_RECORD*> nodes;
    for (const auto& [path, node] : test::NodesByPath(scan)) {
        if (path.size() <= 3) continue; // the root "C:"
        std::string relative = path.substr(3);
        for (char& c : relative)
            c = c == '\\' ? '/' : c;
        nodes[relative] = node;
    }
    return nodes;
}

constexpr size_t kFlsDepth = 128;

size_t depthOf(const std::string& path) {
    return static_cast<size_t>(std::count(path.begin(), path.end(), '/')) + 1;
}

class NtfsFixture : public ::testing::TestWithParam<const char*> {
  protected:
    test::TempDir dir;
};

TEST_P(NtfsFixture, AgreesWithTheSleuthKit) {
    if (::access("/usr/bin/fls", X_OK) != 0) GTEST_SKIP() << "fls (sleuthkit) not installed";
    const std::string image = fixture(dir, GetParam());
    auto scan = scanMft(image);
    const auto ours = relativeNodes(*scan);

    const auto listing = test::RunProcess("/usr/bin/fls", {"-r", "-p", image});
    ASSERT_EQ(listing.exitCode, 0) << listing.err;
    std::set<std::string> theirs;
    std::istringstream lines(listing.out);
    for (std::string line; std::getline(lines, line);) {
        const size_t tab = line.find('\t');
        if (tab == std::string::npos || line.find(" * ") != std::string::npos) continue; // deleted
        std::string path = line.substr(tab + 1);
        if (path.starts_with("$OrphanFiles")) continue; // fls's own folder
        // Named streams ("file:stream") belong to their file, which is listed on its own.
        if (const size_t colon = path.find(':'); colon != std::string::npos) path.resize(colon);
        // fls enters folders only down to 128 levels (The Sleuth Kit's own limit); the chain
        // below is compared with the ntfs-3g driver instead.
        if (depthOf(path) > kFlsDepth) continue;
        theirs.insert(path);
    }
    std::set<std::string> mine;
    for (const auto& [path, node] : ours) {
        if (depthOf(path) <= kFlsDepth) mine.insert(path);
    }
    EXPECT_EQ(mine, theirs);
}

TEST_P(NtfsFixture, AgreesWithTheNtfs3gDriver) {
    if (::geteuid() != 0 || ::access("/usr/bin/ntfs-3g", X_OK) != 0)
        GTEST_SKIP() << "needs root and ntfs-3g";
    const std::string image = fixture(dir, GetParam());
    auto scan = scanMft(image);
    const auto ours = relativeNodes(*scan);

    const fs::path mount = dir / "mnt";
    fs::create_directory(mount);
    const auto mounted = test::RunProcess("/usr/bin/ntfs-3g", {"-o", "ro", image, mount.string()});
    if (mounted.exitCode != 0) GTEST_SKIP() << "ntfs-3g could not mount: " << mounted.err;
    size_t compared = 0;
    std::set<std::string> walked;
    for (auto it = fs::recursive_directory_iterator(mount);
         it != fs::recursive_directory_iterator(); ++it) {
        const std::string path = fs::relative(it->path(), mount).string();
        if (depthOf(path) > 256) continue; // dropped as orphans by design
        SCOPED_TRACE(path);
        ASSERT_EQ(ours.count(path), 1u);
        walked.insert(path);
        ++compared;
        const TMFT_RECORD* node = ours.at(path);
        struct stat st {};
        ASSERT_EQ(::lstat(it->path().c_str(), &st), 0);
        EXPECT_EQ(node->IsFolder(), S_ISDIR(st.st_mode));
        if (S_ISDIR(st.st_mode)) continue;
        EXPECT_EQ(node->FileSize, static_cast<uint64_t>(st.st_size));
        const uint64_t blocks = static_cast<uint64_t>(st.st_blocks) * 512;
        if (node->AllocSize == 0) {
            // Data inside the record takes no clusters; the driver reports its 512-byte blocks.
            EXPECT_EQ(blocks, (node->FileSize + 511) / 512 * 512);
        } else if (path == "streams.txt") {
            EXPECT_GT(node->AllocSize, blocks); // the named stream's clusters count here too
        } else {
            EXPECT_EQ(node->AllocSize, blocks);
        }
    }
    // The free space counted from $Bitmap is the driver's.
    struct statvfs vfs {};
    ASSERT_EQ(::statvfs(mount.c_str(), &vfs), 0);
    const uint64_t free =
        static_cast<uint64_t>(scan->FVolData.FreeClusters) * scan->FVolData.BytesPerCluster;
    EXPECT_EQ(free, uint64_t{vfs.f_bfree} * vfs.f_frsize);
    EXPECT_GT(free, 0u);
    ::umount2(mount.c_str(), MNT_DETACH);
    EXPECT_GE(compared, 5u);
    // The MFT scan has the metadata files besides, which the driver hides; nothing else.
    for (const auto& [path, node] : ours) {
        if (!path.starts_with('$')) {
            EXPECT_TRUE(walked.contains(path)) << path;
        }
    }
    EXPECT_TRUE(ours.count("$MFT") && ours.count("$UpCase"));
}

INSTANTIATE_TEST_SUITE_P(Images, NtfsFixture, ::testing::Values("features", "clusters64k"));

TEST(NtfsFeatures, WhatTheImageHolds) {
    test::TempDir dir;
    auto scan = scanMft(fixture(dir, "features"));
    const auto nodes = relativeNodes(*scan);
    const auto alloc = [&](const char* path) { return nodes.at(path)->AllocSize; };
    EXPECT_EQ(alloc("resident600.bin"), 0u);
    EXPECT_EQ(alloc("nonresident.bin"), 102400u);
    EXPECT_EQ(nodes.at("sparse.img")->FileSize, uint64_t{1} << 30);
    EXPECT_EQ(alloc("sparse.img"), 4096u);
    EXPECT_LT(alloc("compressed/text.txt"), nodes.at("compressed/text.txt")->FileSize / 4);
    EXPECT_EQ(alloc("streams.txt"), 20480u);
    EXPECT_NE(nodes.at("linkA/original.dat")->DoNotCountFlag(),
              nodes.at("linkA/same-folder.dat")->DoNotCountFlag());
    EXPECT_TRUE(nodes.at("linkB/other-folder.dat")->DoNotCountFlag());
    EXPECT_EQ(nodes.count("many/another-name-for-the-same-file-number-40.dat"),
              1u); // from extension records
    EXPECT_EQ(nodes.count("case/\xc3\xa9.txt") + nodes.count("case/\xc3\x89.txt"), 2u);
    EXPECT_EQ(nodes.count("deleted.txt"), 0u);
    // The volume's own upcase table now compares é and É as NTFS does.
    EXPECT_EQ(CompareUpcase("\xc3\xa9", "\xc3\x89"), 0);
    const TFolderTotals many = scan->Totals(nodes.at("many"));
    EXPECT_EQ(many.SubFoldersNumFiles, 41);
    EXPECT_EQ(many.SubFoldersTotSize, 41u * 3000);
    EXPECT_EQ(many.SubFoldersTotSizeAlloc, 4096u);
    SetUpcaseTable(BuiltInUpcaseTable());
}

} // namespace
} // namespace duskmap
