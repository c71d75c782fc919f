// SPDX-License-Identifier: MIT
#include <algorithm>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <map>
#include <sstream>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <tuple>
#include <unistd.h>

#include <gtest/gtest.h>

#include "engine/ext4_source.h"
#include "engine/ntfs_files.h"
#include "engine/scan_session.h"
#include "export/export_file_data.h"
#include "ext4_image.h"
#include "platform/mounts.h"
#include "run_process.h"
#include "temp_dir.h"
#include "views/tree_rows.h"

namespace duskmap {
namespace {

namespace fs = std::filesystem;

void writeBytes(const fs::path& path, size_t bytes, char fill = 'x') {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ASSERT_GE(fd, 0) << path;
    const std::string data(bytes, fill);
    ASSERT_EQ(::write(fd, data.data(), data.size()), static_cast<ssize_t>(data.size()));
    ::close(fd);
}

void setTimes(const fs::path& path, int64_t seconds, long nanoseconds) {
    const timespec times[2] = {{seconds - 5, nanoseconds / 2}, {seconds, nanoseconds}};
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW), 0) << path;
}

// Every kind of entry the walk tells apart, below root.
void fillEveryKind(const fs::path& root) {
    const fs::path kinds = root / "kinds";
    fs::create_directories(kinds / "sub" / "deeper");
    writeBytes(kinds / "empty", 0);
    writeBytes(kinds / "tiny", 20);    // inline where the image allows it
    writeBytes(kinds / "block", 5000); // a few blocks
    writeBytes(kinds / "sub" / "deeper" / "f", 70000);
    writeBytes(kinds / ".hidden", 3);
    writeBytes(kinds / "readonly", 10);
    ::chmod((kinds / "readonly").c_str(), 0444);
    // Sparse: a few written bytes far apart.
    {
        const int fd = ::open((kinds / "sparse").c_str(), O_WRONLY | O_CREAT, 0644);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(::pwrite(fd, "a", 1, 0), 1);
        ASSERT_EQ(::pwrite(fd, "b", 1, 50'000'000), 1);
        ::close(fd);
    }
    // Hard links: two names in one folder and one in another.
    writeBytes(kinds / "linked", 9000);
    fs::create_hard_link(kinds / "linked", kinds / "linked2");
    fs::create_hard_link(kinds / "linked", kinds / "sub" / "linked3");
    // Links are counted as themselves; one leading to a folder is shown as one.
    fs::create_symlink("block", kinds / "to-file");
    fs::create_symlink("sub", kinds / "to-folder");
    fs::create_symlink("nowhere", kinds / "dangling");
    fs::create_symlink("/duskmap-nowhere/at/all", kinds / "absolute");
    fs::create_symlink(std::string(200, 'l'), kinds / "slow-link"); // target kept in a block
    ASSERT_EQ(::mknod((kinds / "chr").c_str(), S_IFCHR | 0600, makedev(1, 3)), 0);
    ASSERT_EQ(::mknod((kinds / "blk").c_str(), S_IFBLK | 0600, makedev(7, 200)), 0);
    ASSERT_EQ(::mkfifo((kinds / "fifo").c_str(), 0600), 0);
    {
        const int s = ::socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        const std::string path = (kinds / "sock").string();
        ASSERT_LT(path.size(), sizeof address.sun_path);
        std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
        ASSERT_EQ(::bind(s, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
        ::close(s);
    }
    // Names in several scripts, and bytes that are not UTF-8.
    const fs::path names = root / "names";
    fs::create_directories(names);
    for (const char* name :
         {"Ελληνικά", "Кириллица", "中文名字", "日本語のファイル", "한국어", "العربية", "עברית",
          "हिन्दी", "ไทย", "emoji-😀🎉", "Åsa-Øre-Ændring", "space name", "semi;colon,comma\"quote",
          "bad-\xff\xfe-utf8", "lone-\xc3", "\xe2\x82"}) {
        writeBytes(names / name, std::strlen(name));
    }
    // Dates: nanoseconds, before 1970 and past 2038.
    setTimes(kinds / "block", 1'700'000'000, 123'456'789);
    setTimes(kinds / "tiny", 4'102'444'800, 999'999'999); // 2100
    setTimes(kinds / "empty", -86'400 * 400, 500);        // 1968
    setTimes(kinds / "sub", 2'000'000'000, 1);
}

// count files spread over folders of 100 files, and one folder of bigFolder entries (hash
// indexed).
void fillMany(const fs::path& root, int count, int bigFolder) {
    for (int i = 0; i < count; ++i) {
        const fs::path folder = root / "many" / ("d" + std::to_string(i / 100));
        if (i % 100 == 0) fs::create_directories(folder);
        const int fd = ::open((folder / ("f" + std::to_string(i))).c_str(),
                              O_WRONLY | O_CREAT | O_TRUNC, 0644);
        ASSERT_GE(fd, 0);
        ::close(fd);
    }
    const fs::path big = root / "big";
    fs::create_directories(big);
    for (int i = 0; i < bigFolder; ++i) {
        const int fd = ::open((big / ("entry-" + std::to_string(i * 7919))).c_str(),
                              O_WRONLY | O_CREAT | O_TRUNC, 0644);
        ASSERT_GE(fd, 0);
        ::close(fd);
    }
}

struct Scanned {
    std::unique_ptr<TScan> scan;
    std::string error;
    bool fromTables = false;
    TWalkReason walkReason;
};

Scanned scanSource(const TScanSource& source) {
    TScanSession session(source);
    auto outcome = session.Run();
    return {std::move(outcome.scan), outcome.error, outcome.fromTables, outcome.walkReason};
}

Scanned walk(const std::string& folder) {
    return scanSource(TScanSource{TScanSource::Folder, folder, {}});
}

Scanned readTables(const std::string& device, const std::string& rootName) {
    TScanSource source{TScanSource::Ext, device, rootName};
    return scanSource(source);
}

std::string csvOf(const TScan& scan, const test::TempDir& dir) {
    TTreeRows rows(scan);
    rows.SetSort(colName, false);
    TFileDataExportOptions options;
    options.headless = true;
    options.mftRecNo = true;
    options.allDates = true;
    options.allSizes = true;
    const std::string file = (dir / "rows.csv").string();
    ExportFileData(rows, file, options);
    return test::ReadFile(file);
}

// Node for node: the same names, numbers, sizes, exact dates, attributes and hard-link marks.
void expectSameNodes(const TScan& walked, const TScan& read) {
    ASSERT_EQ(walked.FFileList.size(), read.FFileList.size());
    int differences = 0;
    for (size_t i = 0; i < walked.FFileList.size() && differences < 10; ++i) {
        const TMFT_RECORD* a = walked.FFileList[i];
        const TMFT_RECORD* b = read.FFileList[i];
        ASSERT_TRUE(a && b);
        const bool same = a->Name() == b->Name() && a->RecNo() == b->RecNo() &&
                          a->ParentRec() == b->ParentRec() && a->FileSize == b->FileSize &&
                          a->AllocSize == b->AllocSize && a->DOSAttrib == b->DOSAttrib &&
                          a->ModifiedDate == b->ModifiedDate &&
                          a->LastAccessDate == b->LastAccessDate &&
                          a->CreatedDate == b->CreatedDate && a->IsFolder() == b->IsFolder() &&
                          a->DoNotCountFlag() == b->DoNotCountFlag();
        if (!same) {
            ++differences;
            ADD_FAILURE() << walked.GetFullPath(a) << " / " << read.GetFullPath(b) << ": size "
                          << a->FileSize << "/" << b->FileSize << " alloc " << a->AllocSize << "/"
                          << b->AllocSize << " attrib " << a->DOSAttrib << "/" << b->DOSAttrib
                          << " modified " << a->ModifiedDate << "/" << b->ModifiedDate
                          << " created " << a->CreatedDate << "/" << b->CreatedDate << " skip "
                          << a->DoNotCountFlag() << "/" << b->DoNotCountFlag();
        }
    }
}

void expectSameRows(const std::string& walkedCsv, const std::string& readCsv) {
    std::istringstream a(walkedCsv), b(readCsv);
    std::string lineA, lineB;
    size_t line = 0, shown = 0;
    while (true) {
        const bool moreA = static_cast<bool>(std::getline(a, lineA));
        const bool moreB = static_cast<bool>(std::getline(b, lineB));
        ++line;
        if (!moreA && !moreB) break;
        if (lineA != lineB && shown++ < 5)
            ADD_FAILURE() << "row " << line << "\n walk:   " << lineA << "\n tables: " << lineB;
        if (moreA != moreB) break;
    }
    EXPECT_EQ(shown, 0u);
}

struct ImageCase {
    const char* name;
    std::vector<std::string> mkfs;
    int megabytes;
    int files;
    int bigFolder;
};

class ExtSourceTest : public ::testing::TestWithParam<ImageCase> {
  protected:
    void SetUp() override {
        if (const std::string reason = test::ExtImageSkipReason(); !reason.empty())
            GTEST_SKIP() << reason;
    }
    test::TempDir dir;
};

// The scan of the image equals the folder walk of the mounted image, row for row and node for
// node.
TEST_P(ExtSourceTest, ImageReadEqualsTheWalkOfItsMount) {
    const ImageCase& c = GetParam();
    test::ExtImage image(dir, c.mkfs, c.megabytes);
    if (!image.Mount()) {
        FAIL() << image.error();
    }
    const fs::path root = image.mountPoint();
    fillEveryKind(root);
    fillMany(root, c.files, c.bigFolder);
    ::sync();
    const Scanned walked = walk(image.mountPoint());
    ASSERT_TRUE(walked.scan) << walked.error;
    const std::string walkedCsv = csvOf(*walked.scan, dir);
    image.Unmount();

    const Scanned read = readTables(image.image(), image.mountPoint());
    ASSERT_TRUE(read.scan) << read.error;
    EXPECT_TRUE(read.fromTables);
    EXPECT_EQ(read.scan->FIncompleteFolders, 0);
    expectSameNodes(*walked.scan, *read.scan);
    expectSameRows(walkedCsv, csvOf(*read.scan, dir));
    // The rows hold what was made.
    EXPECT_GE(read.scan->FFileList.size(), static_cast<size_t>(c.files + c.bigFolder));
}

INSTANTIATE_TEST_SUITE_P(
    Images, ExtSourceTest,
    ::testing::Values(
        ImageCase{"ext4_large", {"-t", "ext4", "-N", "120000"}, 400, 40'000, 60'000},
        ImageCase{"ext4_1k", {"-b", "1024", "-t", "ext4"}, 160, 3000, 2000},
        ImageCase{"inline_huge", {"-t", "ext4", "-O", "inline_data,huge_file"}, 128, 2000, 3000},
        ImageCase{"ext3", {"-t", "ext3"}, 128, 2000, 3000},
        ImageCase{"ext2", {"-t", "ext2"}, 128, 2000, 3000},
        ImageCase{"ext4_small_inodes", {"-t", "ext4", "-I", "128"}, 128, 1000, 500}),
    [](const ::testing::TestParamInfo<ImageCase>& param) { return std::string(param.param.name); });

// 64 KiB blocks mount only where the kernel's pages are as large: the image is made by mke2fs
// from a tree, and compared with the walk of a 4 KiB image made from the same tree with the same
// hash seed: names, order, sizes, attributes and hard links (the allocation follows the block
// size, and the dates are those of two runs of mke2fs, which read the tree and set some itself).
TEST(ExtLargeBlocks, ImageOf64KiBBlocksEqualsTheWalkOfTheSameTree) {
    if (const std::string reason = test::ExtImageSkipReason(); !reason.empty())
        GTEST_SKIP() << reason;
    test::TempDir dir;
    const fs::path tree = dir / "tree";
    fs::create_directories(tree);
    fillEveryKind(tree);
    fillMany(tree, 500, 1500);
    fs::remove(tree / "kinds" / "sock"); // mke2fs copies no sockets
    const std::string seed = "hash_seed=4f3c1b2a-9d8e-4c7b-a6f5-1e2d3c4b5a69";
    const std::string large = (dir / "large.img").string();
    const auto made =
        test::RunProcess("/sbin/mke2fs", {"-q", "-F", "-t", "ext4", "-b", "65536", "-E", seed, "-d",
                                          tree.string(), large, "400M"});
    ASSERT_EQ(made.exitCode, 0) << made.err;
    test::ExtImage small(dir, {"-t", "ext4", "-E", seed, "-d", tree.string()}, 200, "small.img");
    ASSERT_TRUE(small.Mount()) << small.error();
    const Scanned walked = walk(small.mountPoint());
    ASSERT_TRUE(walked.scan) << walked.error;
    small.Unmount();
    const Scanned read = readTables(large, small.mountPoint());
    ASSERT_TRUE(read.scan) << read.error;
    EXPECT_EQ(read.scan->FIncompleteFolders, 0);
    // By path: a folder of one block is listed in hash order, of several in stored order, so
    // the block size changes the order.
    const auto byPath = [](const TScan& scan) {
        std::map<std::string, std::tuple<uint64_t, uint32_t, bool, bool>> rows;
        for (size_t i = 0; i < scan.FFileList.size(); ++i) {
            const TMFT_RECORD* n = scan.FFileList[i];
            rows[scan.GetFullPath(n)] = {n->FileSize, n->DOSAttrib, n->IsFolder(),
                                         n->AllocSize > 0};
        }
        return rows;
    };
    const auto walkedRows = byPath(*walked.scan), readRows = byPath(*read.scan);
    EXPECT_EQ(walkedRows.size(), read.scan->FFileList.size());
    EXPECT_TRUE(walkedRows == readRows);
}

class ExtMountedTest : public ::testing::Test {
  protected:
    void SetUp() override {
        if (const std::string reason = test::ExtImageSkipReason(); !reason.empty())
            GTEST_SKIP() << reason;
    }
    test::TempDir dir;
};

// A mounted file system is read from its tables through its device, synced first: what was just
// written is seen, mounts below are left out as the walk leaves them out, and a folder below the
// mount point is read alone.
TEST_F(ExtMountedTest, MountedFolderIsReadThroughItsDeviceLikeTheWalk) {
    test::ExtImage image(dir, {"-t", "ext4"}, 64);
    ASSERT_TRUE(image.Mount()) << image.error();
    const fs::path root = image.mountPoint();
    fillEveryKind(root);
    // Another file system, and a bind mount of a folder of this one, below the scanned folder.
    fs::create_directories(root / "kinds" / "other");
    fs::create_directories(root / "kinds" / "bound");
    ASSERT_EQ(::mount("tmpfs", (root / "kinds" / "other").c_str(), "tmpfs", 0, nullptr), 0);
    writeBytes(root / "kinds" / "other" / "elsewhere", 100);
    ASSERT_EQ(::mount((root / "kinds" / "sub").c_str(), (root / "kinds" / "bound").c_str(), nullptr,
                      MS_BIND, nullptr),
              0);
    struct Unmount {
        fs::path a, b;
        ~Unmount() {
            ::umount(a.c_str());
            ::umount(b.c_str());
        }
    } unmount{root / "kinds" / "other", root / "kinds" / "bound"};
    fillMany(root, 500, 3000);
    // Written just now, without a sync: the read must still see it.
    writeBytes(root / "kinds" / "fresh", 12345);

    for (const fs::path& folder : {root, root / "kinds", root / "big", root / "many" / "d3"}) {
        SCOPED_TRACE(folder);
        const TSourcePlan plan = PlanScanSource(folder.string(), ReadMounts());
        ASSERT_TRUE(plan.source) << plan.error;
        EXPECT_EQ(plan.source->kind, TScanSource::Ext);
        EXPECT_EQ(plan.source->path, image.device());
        const Scanned read = scanSource(*plan.source);
        ASSERT_TRUE(read.scan) << read.error;
        EXPECT_TRUE(read.fromTables);
        const Scanned walked = walk(folder.string());
        ASSERT_TRUE(walked.scan) << walked.error;
        expectSameNodes(*walked.scan, *read.scan);
        expectSameRows(csvOf(*walked.scan, dir), csvOf(*read.scan, dir));
    }
    // --walk: the folder walk, as asked.
    const TSourcePlan walkPlan = PlanScanSource(root.string(), ReadMounts(), true);
    ASSERT_TRUE(walkPlan.source);
    EXPECT_EQ(walkPlan.source->kind, TScanSource::Folder);
    EXPECT_FALSE(walkPlan.source->walkReason.text);
}

// A device that cannot be read leaves the walk, with the reason for the status line.
TEST_F(ExtMountedTest, UnreadableDeviceFallsBackToTheWalkWithTheReason) {
    test::ExtImage image(dir, {"-t", "ext4"}, 32);
    ASSERT_TRUE(image.Mount()) << image.error();
    std::vector<TMount> mounts = ReadMounts();
    for (TMount& m : mounts) {
        if (m.mountPoint == image.mountPoint()) m.source = (dir / "no-such-device").string();
    }
    const TSourcePlan plan = PlanScanSource(image.mountPoint(), mounts);
    ASSERT_TRUE(plan.source);
    EXPECT_EQ(plan.source->kind, TScanSource::Folder);
    const std::string reason = WalkReasonText(plan.source->walkReason);
    EXPECT_NE(reason.find("no-such-device"), std::string::npos) << reason;
    // A device that opens but holds no readable tables: the session walks instead.
    TScanSource broken{TScanSource::Ext, (dir / "fs.img.mnt").string(), image.mountPoint()};
    broken.path = (dir / "not-an-image").string();
    test::WriteFile(broken.path, std::string(8192, 'z'));
    broken.extMounted = image.mountPoint();
    const Scanned walked = scanSource(broken);
    ASSERT_TRUE(walked.scan) << walked.error;
    EXPECT_FALSE(walked.fromTables);
    const std::string fallback = WalkReasonText(walked.walkReason);
    EXPECT_NE(fallback.find("not-an-image"), std::string::npos) << fallback;
}

// Images and devices are planned as ext sources; anything else is not taken for one.
TEST(ExtVolume, KnownByItsSuperblock) {
    test::TempDir dir;
    test::WriteFile(dir / "zeros.img", std::string(4096, '\0'));
    EXPECT_FALSE(IsExtVolume((dir / "zeros.img").string()));
    EXPECT_FALSE(IsExtVolume((dir / "missing.img").string()));
    const auto made = test::RunProcess("/sbin/mke2fs",
                                       {"-q", "-F", "-t", "ext4", (dir / "fs.img").string(), "8M"});
    if (made.exitCode != 0) GTEST_SKIP() << "mke2fs: " << made.err;
    EXPECT_TRUE(IsExtVolume((dir / "fs.img").string()));
    const TSourcePlan plan = PlanScanSource((dir / "fs.img").string(), {});
    ASSERT_TRUE(plan.source) << plan.error;
    EXPECT_EQ(plan.source->kind, TScanSource::Ext);
    // An empty file system: the root and lost+found.
    const Scanned read = scanSource(*plan.source);
    ASSERT_TRUE(read.scan) << read.error;
    EXPECT_EQ(read.scan->FFileList.size(), 2u);
}

} // namespace
} // namespace duskmap

namespace duskmap {
namespace {

// Damaged and hostile images: made by mke2fs from a small tree (no mount, no root needed), then
// changed with debugfs or by writing bytes.
class ExtDamageTest : public ::testing::Test {
  protected:
    void SetUp() override {
        const fs::path tree = dir / "tree";
        fs::create_directories(tree / "a" / "b");
        fs::create_directories(tree / "big");
        test::WriteFile(tree / "a" / "f", "hello");
        test::WriteFile(tree / "t", "top");
        for (int i = 0; i < 120; ++i)
            test::WriteFile(tree / "big" / ("name-" + std::to_string(i)), "");
        image = (dir / "fs.img").string();
        const auto made = test::RunProcess(
            "/sbin/mke2fs", {"-q", "-F", "-t", "ext4", "-O", "^has_journal", "-b", "1024", "-N",
                             "192", "-d", tree.string(), image, "160K"});
        if (made.exitCode != 0) GTEST_SKIP() << "mke2fs: " << made.err;
        test::RunProcess("/sbin/e2fsck", {"-fyD", image}); // hash-indexes /big
    }
    void debugfs(const std::string& command) {
        const auto done = test::RunProcess("/sbin/debugfs", {"-w", "-R", command, image});
        ASSERT_EQ(done.exitCode, 0) << done.err;
    }
    uint64_t firstBlockOf(const std::string& path) {
        const auto done = test::RunProcess("/sbin/debugfs", {"-R", "blocks " + path, image});
        return std::stoull(done.out);
    }
    uint32_t inodeOf(const std::string& path) {
        const auto found = test::RunProcess("/sbin/debugfs", {"-R", "stat " + path, image});
        const size_t at = found.out.find("Inode: ");
        return at == std::string::npos
                   ? 0
                   : static_cast<uint32_t>(std::stoul(found.out.substr(at + 7)));
    }
    void writeAt(uint64_t offset, const std::vector<uint32_t>& words) {
        const int fd = ::open(image.c_str(), O_WRONLY);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(::pwrite(fd, words.data(), words.size() * 4, static_cast<off_t>(offset)),
                  static_cast<ssize_t>(words.size() * 4));
        ::close(fd);
    }
    Scanned read() { return readTables(image, "/damaged"); }
    // A partial listing with the damage counted, or an error that names the image.
    void expectPartialOrNamedError(const Scanned& scanned) {
        if (scanned.scan)
            EXPECT_GT(scanned.scan->FIncompleteFolders, 0);
        else
            EXPECT_NE(scanned.error.find(image), std::string::npos) << scanned.error;
    }

    test::TempDir dir;
    std::string image;
};

TEST_F(ExtDamageTest, UndamagedImageIsReadWhole) {
    const Scanned scanned = read();
    ASSERT_TRUE(scanned.scan) << scanned.error;
    EXPECT_EQ(scanned.scan->FIncompleteFolders, 0);
    // root, lost+found, a, a/b, a/f, big and its 120 names, t
    EXPECT_EQ(scanned.scan->FFileList.size(), 127u);
}

TEST_F(ExtDamageTest, RootThatIsNotAFolderIsAnErrorNamingTheImage) {
    debugfs("sif <2> mode 0100644");
    const Scanned scanned = read();
    EXPECT_FALSE(scanned.scan);
    EXPECT_NE(scanned.error.find(image), std::string::npos) << scanned.error;
}

TEST_F(ExtDamageTest, FolderLinkedInsideItselfIsListedOnceAndNotEntered) {
    debugfs("ln <2> /a/b/up");
    const Scanned scanned = read();
    ASSERT_TRUE(scanned.scan) << scanned.error;
    EXPECT_EQ(scanned.scan->FFileList.size(), 128u);
    bool found = false;
    for (size_t i = 0; i < scanned.scan->FFileList.size(); ++i) {
        const TMFT_RECORD* node = scanned.scan->FFileList[i];
        if (node && node->Name() == "up") {
            found = true;
            EXPECT_TRUE(node->IsFolder());
            EXPECT_TRUE(node->Has(kReparsePoint));
        }
    }
    EXPECT_TRUE(found);
}

TEST_F(ExtDamageTest, EntryOfAnUnusedInodeIsKeptByNameAndCounted) {
    debugfs("ln <180> /ghost");
    const Scanned scanned = read();
    ASSERT_TRUE(scanned.scan) << scanned.error;
    EXPECT_EQ(scanned.scan->FIncompleteFolders, 1);
    EXPECT_EQ(scanned.scan->FFileList.size(), 128u);
}

TEST_F(ExtDamageTest, EntryRunningPastItsBlockEndsThatBlock) {
    // "." of /a, its first entry: a record length of 2048 in a 1 KiB block.
    const uint64_t block = firstBlockOf("/a");
    writeAt(block * 1024 + 4, {0x0800});
    const Scanned scanned = read();
    ASSERT_TRUE(scanned.scan) << scanned.error;
    EXPECT_EQ(scanned.scan->FIncompleteFolders, 1);
    EXPECT_EQ(scanned.scan->FFileList.size(), 125u); // b and f gone
}

// Progress climbs with the inode groups read and ends at 100; a cancel from the first report
// keeps the root alone.
TEST_F(ExtDamageTest, ProgressClimbsAndCancelKeepsTheRoot) {
    {
        TScanSession session(TScanSource{TScanSource::Ext, image, "/progress"});
        std::vector<int32_t> percents;
        session.OnProgress = [&](int32_t percent, int64_t, int64_t) {
            percents.push_back(percent);
        };
        const auto outcome = session.Run();
        ASSERT_TRUE(outcome.scan) << outcome.error;
        EXPECT_TRUE(outcome.fromTables);
        ASSERT_GE(percents.size(), 2u);
        EXPECT_TRUE(std::is_sorted(percents.begin(), percents.end()));
        EXPECT_EQ(percents.back(), 100);
    }
    TScanSession session(TScanSource{TScanSource::Ext, image, "/cancelled"});
    session.OnProgress = [&](int32_t, int64_t, int64_t) { session.Cancel(); };
    const auto outcome = session.Run();
    ASSERT_TRUE(outcome.scan) << outcome.error;
    EXPECT_TRUE(outcome.cancelled);
    EXPECT_EQ(outcome.scan->FFileList.size(), 1u);
}

// Damage that may end either way: partly read, or refused with the image named. Never a crash,
// a hang or a read outside the image.
struct DamageCase {
    const char* name;
    std::string debugfs;
};

class ExtHostileTest : public ExtDamageTest, public ::testing::WithParamInterface<DamageCase> {};

TEST_P(ExtHostileTest, EndsWithAPartialListingOrANamedError) {
    const std::string command = GetParam().debugfs;
    const uint32_t a = inodeOf("/a");
    const uint64_t block = firstBlockOf("/a");
    if (command == "extent-loop") {
        // /a's extent tree: two levels, each index pointing at the same block, which points at
        // itself.
        debugfs("sif /a flags 0x80000");
        const std::vector<uint32_t> root = {
            0x0001F30A, 0x00020004, 0, 0, static_cast<uint32_t>(block), 0};
        for (size_t i = 0; i < root.size(); ++i)
            debugfs("sif <" + std::to_string(a) + "> block[" + std::to_string(i) + "] " +
                    std::to_string(root[i]));
        writeAt(block * 1024, {0x0001F30A, 0x00010054, 0, 0, static_cast<uint32_t>(block), 0});
    } else if (command == "extent-past-end") {
        const std::vector<uint32_t> root = {0x0001F30A, 0x00000004, 0, 0, 1, 99'999'999};
        for (size_t i = 0; i < root.size(); ++i)
            debugfs("sif <" + std::to_string(a) + "> block[" + std::to_string(i) + "] " +
                    std::to_string(root[i]));
    } else {
        debugfs(command);
    }
    expectPartialOrNamedError(read());
}

INSTANTIATE_TEST_SUITE_P(
    Images, ExtHostileTest,
    ::testing::Values(DamageCase{"inode_table_outside", "set_bg 0 inode_table 4000000000"},
                      DamageCase{"inode_table_at_zero", "set_bg 0 inode_table 0"},
                      DamageCase{"inodes_beyond_the_table", "ssv inodes_count 4000000"},
                      DamageCase{"inodes_per_group_huge", "ssv inodes_per_group 65528"},
                      DamageCase{"blocks_count_huge", "ssv blocks_count 4000000000"},
                      DamageCase{"extent_tree_loops", "extent-loop"},
                      DamageCase{"extent_past_the_end", "extent-past-end"}),
    [](const ::testing::TestParamInfo<DamageCase>& param) {
        return std::string(param.param.name);
    });

} // namespace
} // namespace duskmap
