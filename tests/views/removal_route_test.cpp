// SPDX-License-Identifier: MIT
// Removals of scanned items, with another user changing the tree between the scan and the
// removal: what the scan saw goes, or nothing does.
#include <fcntl.h>
#include <filesystem>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "base/date_time.h"
#include "platform/file_removal.h"
#include "run_process.h"
#include "scan_helpers.h"
#include "scoped_env.h"
#include "temp_dir.h"
#include "views/removal_route.h"

namespace duskmap {
namespace {

namespace fs = std::filesystem;

using test::ScopedEnv;

// Runs a shell command as uid 65534.
test::ProcessResult asNobody(const std::string& command) {
    return test::RunProcess("/usr/bin/setpriv", {"--reuid=65534", "--regid=65534", "--clear-groups",
                                                 "/bin/sh", "-c", command});
}

// A scanned tree with a folder another user owns (scan/mine/dir) and, beside it, the folder of
// someone else that a link swapped in after the scan would lead to.
struct TSwapFixture {
    test::TempDir dir;
    fs::path scanned = dir / "scan";
    fs::path dirPath = dir / "scan" / "mine" / "dir";
    fs::path victim = dir / "victim";

    TSwapFixture() {
        ::chmod(dir.path().c_str(), 0755);
        for (const fs::path& base : {dirPath, victim}) {
            test::WriteFile(base / "report.txt", "report of " + base.parent_path().string());
            test::WriteFile(base / "notes.txt", "notes");
            test::WriteFile(base / "cache" / "a", "a");
            test::WriteFile(base / "cache" / "deeper" / "b", "b");
        }
        const std::string chown = "chown -R 65534:65534 '" + (scanned / "mine").string() + "'";
        EXPECT_EQ(::system(chown.c_str()), 0);
    }
    // What another user does after the scan: their folder becomes a link to the victim's.
    void swap() const {
        const auto result =
            asNobody("mv '" + dirPath.string() + "' '" + dirPath.string() + ".old' && ln -s '" +
                     victim.string() + "' '" + dirPath.string() + "'");
        ASSERT_EQ(result.exitCode, 0) << result.err;
    }
    bool victimWhole() const {
        return test::ReadFile(victim / "report.txt") == "report of " + dir.str() &&
               test::ReadFile(victim / "notes.txt") == "notes" &&
               test::ReadFile(victim / "cache" / "deeper" / "b") == "b";
    }
};

TEST(RemovalRoute, ALinkSwappedInByAnotherUserAfterTheScanLeadsNowhere) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to act as another user";
    struct TCase {
        const char* item;
        bool trash;
    };
    for (const TCase c : {TCase{"report.txt", false}, TCase{"cache", false},
                          TCase{"notes.txt", true}, TCase{"cache", true}}) {
        SCOPED_TRACE(std::string(c.item) + (c.trash ? " to the trash" : " deleted"));
        TSwapFixture f;
        const ScopedEnv data("XDG_DATA_HOME", (f.dir / "data").string());
        const auto scan = test::ScanAndTotal(f.scanned.string());
        const auto nodes = test::NodesByPath(*scan);
        const auto found = nodes.find((f.dirPath / c.item).string());
        ASSERT_NE(found, nodes.end());
        f.swap();
        const TItemRoute route = RouteOf(*scan, found->second);
        EXPECT_EQ(route.Path(), (f.dirPath / c.item).string());
        const TRemovalReport report = c.trash ? MoveToTrash(route) : DeletePermanently(route);
        EXPECT_FALSE(report.gone);
        ASSERT_EQ(report.failures.size(), 1u);
        EXPECT_EQ(report.failures[0].path, (f.dirPath / c.item).string());
        EXPECT_NE(report.failures[0].reason.find("changed since the scan"), std::string::npos)
            << report.failures[0].reason;
        EXPECT_TRUE(f.victimWhole());
        // The scanned item itself, moved aside by its owner, is left alone too.
        EXPECT_TRUE(fs::exists(fs::path(f.dirPath.string() + ".old") / c.item));
        EXPECT_FALSE(fs::exists(f.dir / "data" / "Trash" / "files" / c.item));
    }
}

TEST(RemovalRoute, AnItemReplacedOrAFolderMovedInIsRefusedAndTheScannedOnesGo) {
    test::TempDir dir;
    const ScopedEnv data("XDG_DATA_HOME", (dir / "data").string());
    test::WriteFile(dir / "scan" / "a" / "file", "old");
    test::WriteFile(dir / "scan" / "a" / "kept", "k");
    test::WriteFile(dir / "scan" / "b" / "inner", "i");
    test::WriteFile(dir / "scan" / "c" / "x", "x");
    test::WriteFile(dir / "elsewhere" / "inner", "precious");
    const auto scan = test::ScanAndTotal((dir / "scan").string());
    auto nodes = test::NodesByPath(*scan);
    const auto route = [&](const std::string& relative) {
        return RouteOf(*scan, nodes.at((dir / "scan" / relative).string()));
    };
    // A new file under the scanned name, and a folder of the same name moved in from elsewhere.
    fs::rename(dir / "scan" / "a" / "file", dir / "old-file"); // its inode stays taken
    test::WriteFile(dir / "scan" / "a" / "file", "new");
    fs::rename(dir / "scan" / "b", dir / "b-away");
    fs::rename(dir / "elsewhere", dir / "scan" / "b");
    EXPECT_FALSE(DeletePermanently(route("a/file")).gone);
    EXPECT_FALSE(MoveToTrash(route("b/inner")).gone);
    EXPECT_FALSE(DeletePermanently(route("b")).gone);
    EXPECT_EQ(test::ReadFile(dir / "scan" / "a" / "file"), "new");
    EXPECT_EQ(test::ReadFile(dir / "scan" / "b" / "inner"), "precious");
    // What is still as scanned goes.
    const TRemovalReport kept = MoveToTrash(route("a/kept"));
    EXPECT_TRUE(kept.gone && kept.ok());
    EXPECT_EQ(test::ReadFile(dir / "data" / "Trash" / "files" / "kept"), "k");
    const TRemovalReport folder = DeletePermanently(route("c"));
    EXPECT_TRUE(folder.gone && folder.ok());
    EXPECT_FALSE(fs::exists(dir / "scan" / "c"));
}

TEST(RemovalRoute, AnInodeNumberHandedOnToAnotherKindOfEntryIsRefused) {
    // ext4 gives a freed inode number to the next entry made, even of another kind: a route
    // with the number the scan saw must still not reach what stands there now.
    test::TempDir dir;
    test::WriteFile(dir / "target" / "precious", "p");
    using TKind = TItemRoute::TKind;
    struct TCase {
        const char* name;
        TKind seen; // what the scan saw under the name
        void (*make)(const fs::path& at, const fs::path& target);
    };
    const TCase cases[] = {
        {"was-folder-now-link", TKind::Folder,
         [](const fs::path& at, const fs::path& target) {
             fs::create_directory_symlink(target, at);
         }},
        {"was-file-now-folder", TKind::Other,
         [](const fs::path& at, const fs::path&) { test::WriteFile(at / "inner", "i"); }},
        {"was-link-now-file", TKind::Link,
         [](const fs::path& at, const fs::path&) { test::WriteFile(at, "f"); }},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path at = dir / "scan" / c.name;
        fs::create_directories(at.parent_path());
        c.make(at, dir / "target");
        struct stat top {
        }, now{};
        ASSERT_EQ(::stat((dir / "scan").c_str(), &top), 0);
        ASSERT_EQ(::lstat(at.c_str(), &now), 0);
        TItemRoute route;
        route.top = (dir / "scan").string();
        route.device = top.st_dev;
        route.topInode = top.st_ino;
        route.topKind = TKind::Folder;
        route.steps = {{c.name, now.st_ino, c.seen}};
        for (const bool trash : {false, true}) {
            const ScopedEnv data("XDG_DATA_HOME", (dir / "data").string());
            const TRemovalReport report = trash ? MoveToTrash(route) : DeletePermanently(route);
            EXPECT_FALSE(report.gone);
            ASSERT_EQ(report.failures.size(), 1u);
            EXPECT_NE(report.failures[0].reason.find("changed since the scan"), std::string::npos)
                << report.failures[0].reason;
            EXPECT_TRUE(fs::exists(fs::symlink_status(at)));
        }
        // The same route with the kind unknown reaches it: the kind alone refused it.
        route.steps[0].kind = TKind::Unknown;
        EXPECT_TRUE(DeletePermanently(route).gone);
        EXPECT_FALSE(fs::exists(fs::symlink_status(at)));
        EXPECT_EQ(test::ReadFile(dir / "target" / "precious"), "p");
    }
}

TEST(RemovalRoute, AnEntryBornAfterTheScanUnderTheSameNumberIsRefused) {
    // The same kind and the same inode number, but another birth: what the scan saw is gone.
    test::TempDir dir;
    test::WriteFile(dir / "scan" / "file", "new");
    struct statx sx {};
    ASSERT_EQ(
        ::statx(AT_FDCWD, (dir / "scan" / "file").c_str(), AT_SYMLINK_NOFOLLOW, STATX_BTIME, &sx),
        0);
    if (!(sx.stx_mask & STATX_BTIME)) GTEST_SKIP() << "no birth times on " << dir.str();
    const double born = UnixToDateTime(sx.stx_btime.tv_sec, sx.stx_btime.tv_nsec);
    TItemRoute route;
    route.top = (dir / "scan").string();
    route.steps = {{"file", sx.stx_ino, TItemRoute::TKind::Other, born - 1.0 / 86400}};
    const TRemovalReport refused = DeletePermanently(route);
    EXPECT_FALSE(refused.gone);
    ASSERT_EQ(refused.failures.size(), 1u);
    EXPECT_NE(refused.failures[0].reason.find("changed since the scan"), std::string::npos);
    EXPECT_EQ(test::ReadFile(dir / "scan" / "file"), "new");
    route.steps[0].created = born;
    EXPECT_TRUE(DeletePermanently(route).gone);
}

} // namespace
} // namespace duskmap
