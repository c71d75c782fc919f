// SPDX-License-Identifier: MIT
// The folder walk's percentage on trees whose work is unevenly spread, on tmpfs and ext4.
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <filesystem>
#include <ostream>
#include <string>
#include <sys/mount.h>
#include <unistd.h>
#include <vector>

#include <gtest/gtest.h>

#include "engine/ntfs_files.h"
#include "run_process.h"
#include "temp_dir.h"

namespace duskmap {
namespace {

namespace fs = std::filesystem;

// A file system of its own mounted on a fresh folder, unmounted at the end; error() says why
// there is none.
class OwnMount {
  public:
    enum TKind { Tmpfs, Ext4 };
    explicit OwnMount(TKind kind) {
        if (::geteuid() != 0) {
            error_ = "needs root to mount";
            return;
        }
        const std::string target = (dir_ / "mnt").string();
        fs::create_directory(target);
        if (kind == Tmpfs) {
            if (::mount("tmpfs", target.c_str(), "tmpfs", 0, "size=256m") != 0) {
                error_ = std::string("tmpfs: ") + std::strerror(errno);
                return;
            }
        } else {
            const std::string image = (dir_ / "ext4.img").string();
            const auto made = test::RunProcess(
                "/usr/sbin/mke2fs", {"-q", "-F", "-t", "ext4", "-N", "80000", image, "128M"});
            const auto mounted = test::RunProcess("/bin/mount", {"-o", "loop", image, target});
            if (made.exitCode != 0 || mounted.exitCode != 0) {
                error_ = "ext4 image: " + made.err + mounted.err;
                return;
            }
        }
        path_ = target;
    }
    ~OwnMount() {
        if (!path_.empty()) ::umount2(path_.c_str(), MNT_DETACH);
    }
    OwnMount(const OwnMount&) = delete;
    OwnMount& operator=(const OwnMount&) = delete;
    const std::string& path() const { return path_; }
    const std::string& error() const { return error_; }

  private:
    test::TempDir dir_;
    std::string path_;
    std::string error_;
};

void makeFiles(const fs::path& folder, int count) {
    for (int i = 0; i < count; ++i) {
        const int fd = ::open((folder / ("file_" + std::to_string(i))).c_str(),
                              O_CREAT | O_WRONLY | O_CLOEXEC, 0644);
        ASSERT_GE(fd, 0);
        ::close(fd);
    }
}

// Subfolders in the order the file system lists them, which is the order the walk enters them.
std::vector<std::string> listedFolders(const fs::path& folder) {
    std::vector<std::string> names;
    DIR* dir = ::opendir(folder.c_str());
    while (const dirent* entry = ::readdir(dir)) {
        const std::string name = entry->d_name;
        if (name != "." && name != "..") names.push_back(name);
    }
    ::closedir(dir);
    return names;
}

enum TShape { BigFolderLast, BigFolderFirst };
constexpr int kSmallFolders = 300, kSmallFiles = 30, kBigFiles = 20000;

// Many small folders and one of 20,000 files that the walk enters last (or first).
void makeUnevenTree(const fs::path& root, TShape shape) {
    fs::create_directories(root);
    for (int i = 0; i <= kSmallFolders; ++i)
        fs::create_directory(root / ("folder_" + std::to_string(i)));
    const auto order = listedFolders(root);
    const std::string big = shape == BigFolderLast ? order.back() : order.front();
    for (const std::string& name : order)
        makeFiles(root / name, name == big ? kBigFiles : kSmallFiles);
}

struct TReport {
    int32_t percent;
    int64_t entries;
};

std::vector<TReport> walkReports(const std::string& root, uint32_t threads, int64_t& total) {
    auto scan = TNTFS_FILES::CreateSlow(root);
    scan->FWalkOptions.threads = threads;
    scan->FWalkOptions.reportEvery = std::chrono::milliseconds(0);
    std::vector<TReport> reports;
    scan->OnProgress = [&](int32_t percent, int64_t files, int64_t folders) {
        reports.push_back({percent, files + folders});
    };
    scan->ProcessMFTRecords(true);
    total = static_cast<int64_t>(scan->FFileList.size()) - 1; // the root is no entry
    return reports;
}

std::string describe(const std::vector<TReport>& reports) {
    std::string text;
    for (const TReport& r : reports)
        text += std::to_string(r.entries) + ":" + std::to_string(r.percent) + "% ";
    return text;
}

// Never back, 100 once and last; returns the percentage when half the entries were read.
int32_t checkReports(const std::vector<TReport>& reports, int64_t total) {
    EXPECT_GE(reports.size(), 3u);
    if (reports.empty()) return -1;
    EXPECT_EQ(reports.back().percent, 100);
    EXPECT_EQ(reports.back().entries, total);
    int32_t atHalf = -1;
    for (size_t i = 0; i < reports.size(); ++i) {
        if (i > 0) {
            EXPECT_GE(reports[i].percent, reports[i - 1].percent) << "report " << i;
        }
        if (i + 1 < reports.size()) {
            EXPECT_LT(reports[i].percent, 100) << "report " << i;
        }
        if (atHalf < 0 && reports[i].entries * 2 >= total) atHalf = reports[i].percent;
    }
    return atHalf;
}

struct TUnevenCase {
    const char* name;
    OwnMount::TKind kind;
    TShape shape;
    uint32_t threads;
};

void PrintTo(const TUnevenCase& c, std::ostream* out) {
    *out << c.name;
}

class UnevenTree : public testing::TestWithParam<TUnevenCase> {};

// A tree in a subfolder of a file system that also holds a larger tree elsewhere: the used
// inodes bound the estimate but must not stand for the scanned folder.
TEST_P(UnevenTree, HalfTheEntriesReadShowsAboutHalf) {
    const TUnevenCase& c = GetParam();
    OwnMount mount(c.kind);
    if (mount.path().empty()) GTEST_SKIP() << mount.error();
    const fs::path root = fs::path(mount.path()) / "scanned";
    makeUnevenTree(root, c.shape);
    fs::create_directory(fs::path(mount.path()) / "elsewhere");
    for (int i = 0; i < 10; ++i) {
        const fs::path folder = fs::path(mount.path()) / "elsewhere" / std::to_string(i);
        fs::create_directory(folder);
        makeFiles(folder, 3000);
    }
    int64_t total = 0;
    const auto reports = walkReports(root.string(), c.threads, total);
    ASSERT_EQ(total, kSmallFolders * (kSmallFiles + 1) + kBigFiles + 1);
    SCOPED_TRACE(describe(reports));
    const int32_t atHalf = checkReports(reports, total);
    if (c.threads == 1) {
        EXPECT_GE(atHalf, 25);
        EXPECT_LE(atHalf, 75);
    }
}

INSTANTIATE_TEST_SUITE_P(
    FolderWalkProgress, UnevenTree,
    testing::Values(TUnevenCase{"TmpfsBigLast", OwnMount::Tmpfs, BigFolderLast, 1},
                    TUnevenCase{"TmpfsBigFirst", OwnMount::Tmpfs, BigFolderFirst, 1},
                    TUnevenCase{"Ext4BigLast", OwnMount::Ext4, BigFolderLast, 1},
                    TUnevenCase{"Ext4BigFirst", OwnMount::Ext4, BigFolderFirst, 1},
                    TUnevenCase{"TmpfsBigFirstParallel", OwnMount::Tmpfs, BigFolderFirst, 4},
                    TUnevenCase{"Ext4BigLastParallel", OwnMount::Ext4, BigFolderLast, 4}),
    [](const testing::TestParamInfo<TUnevenCase>& param) { return std::string(param.param.name); });

// The root of a file system: its used inodes are what there is to read, so the percentage is
// the share of them read, whatever the tree's shape.
TEST(FolderWalkProgress, TheRootOfAFileSystemCountsItsUsedInodes) {
    for (const auto kind : {OwnMount::Tmpfs, OwnMount::Ext4}) {
        SCOPED_TRACE(kind == OwnMount::Tmpfs ? "tmpfs" : "ext4");
        OwnMount mount(kind);
        if (mount.path().empty()) GTEST_SKIP() << mount.error();
        makeUnevenTree(mount.path(), BigFolderLast);
        int64_t total = 0;
        const auto reports = walkReports(mount.path(), 1, total);
        SCOPED_TRACE(describe(reports));
        checkReports(reports, total);
        // ext4 keeps a few inodes of its own (reserved ones, lost+found's).
        for (size_t i = 0; i + 1 < reports.size(); ++i) {
            const double share =
                100.0 * static_cast<double>(reports[i].entries) / static_cast<double>(total);
            EXPECT_NEAR(reports[i].percent, share, 2.0) << "report " << i;
        }
    }
}

} // namespace
} // namespace duskmap
