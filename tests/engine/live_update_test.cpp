// SPDX-License-Identifier: MIT
// The live tree on real folders under a real inotify monitor: after files grow, arrive, are
// unpacked, renamed and moved in, the kept tree equals a fresh scan node for node.
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <thread>
#include <tuple>

#include <gtest/gtest.h>

#include "engine/live_update.h"
#include "engine/ntfs_files.h"
#include "platform/folder_mon.h"
#include "scan_helpers.h"
#include "temp_dir.h"

namespace duskmap {
namespace {

namespace fs = std::filesystem;

using TFacts = std::tuple<bool, uint64_t, uint64_t, double, uint32_t, int32_t, int32_t, uint64_t,
                          uint64_t, bool>;

// Every node still there, by its path below the root, with what a view shows of it.
std::map<std::string, TFacts> shown(const TScanResult& scan) {
    std::map<std::string, TFacts> out;
    std::vector<std::pair<const TMFT_RECORD*, std::string>> pending{{scan.Root(), ""}};
    while (!pending.empty()) {
        const auto [node, path] = pending.back();
        pending.pop_back();
        const TFolderTotals t = scan.Totals(node);
        out[path] = {node->IsFolder(),      node->FileSize,      node->AllocSize,
                     node->ModifiedDate,    node->DOSAttrib,     t.SubFoldersNumFiles,
                     t.SubFoldersNumDirs,   t.SubFoldersTotSize, t.SubFoldersTotSizeAlloc,
                     node->DoNotCountFlag()};
        for (const TMFT_RECORD* child : scan.Children(node)) {
            EXPECT_FALSE(child->Deleted()) << path << "/" << child->Name();
            pending.emplace_back(child, path + "/" + std::string(child->Name()));
        }
    }
    return out;
}

void run(const std::string& command) {
    ASSERT_EQ(std::system(command.c_str()), 0) << command;
}

std::string quoted(const fs::path& path) {
    return "'" + path.string() + "'";
}

class LiveTree : public ::testing::Test {
  protected:
    void SetUp() override {
        test::WriteFile(root() / "grow.bin", std::string(1000, 'g'));
        test::WriteFile(root() / "keep" / "a.txt", "a");
        test::WriteFile(root() / "keep" / "deep" / "b.txt", std::string(5000, 'b'));
        test::WriteFile(root() / "old name.txt", "renamed later");
        test::WriteFile(root() / "moving" / "inside" / "c.txt", std::string(700, 'c'));
        test::WriteFile(dir / "outside" / "arrives" / "sub" / "d.txt", std::string(9000, 'd'));
        test::WriteFile(dir / "outside" / "arrives" / "e.txt", "e");
        test::WriteFile(dir / "pack" / "unpacked" / "x" / "y.bin", std::string(20000, 'y'));
        for (int i = 0; i < 100; ++i)
            test::WriteFile(dir / "pack" / "unpacked" / "many" / ("f" + std::to_string(i)),
                            std::string(static_cast<size_t>(i) * 37, 'm'));
        run("tar -C " + quoted(dir / "pack") + " -cf " + quoted(dir / "archive.tar") + " unpacked");
        scan = test::ScanAndTotal(root().string());
        ASSERT_FALSE(scan->WasError);
        live = std::make_unique<TLiveUpdate>(*scan);
        mon.SetFolder(root().string());
        mon.SetMonitoredChanges(ctFileName | ctDirName | ctSize | ctAttr);
        mon.OnFolderChange = [this](const TFolderItemInfo& info) { queue.Add(info.Name); };
        mon.Activate();
    }
    fs::path root() const { return dir / "tree"; }

    // Applies what the monitor reports until it has been quiet for a while.
    void settle() {
        int quiet = 0;
        while (quiet < 4) {
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            const auto folders = queue.Take();
            if (folders.empty()) {
                ++quiet;
                continue;
            }
            quiet = 0;
            for (const auto& folder : folders)
                live->Look(folder.relative, folder.names);
            live->Finish();
        }
    }

    test::TempDir dir;
    std::unique_ptr<TNTFS_FILES> scan;
    std::unique_ptr<TLiveUpdate> live;
    TLiveQueue queue;
    TFolderMon mon;
};

TEST_F(LiveTree, GrownUnpackedRenamedAndMovedInEqualsAFreshScan) {
    const auto before = shown(*scan);
    run("dd if=/dev/zero bs=4096 count=50 conv=notrunc,fsync oflag=append status=none of=" +
        quoted(root() / "grow.bin"));
    run("dd if=/dev/urandom bs=1000 count=30 conv=fsync status=none of=" +
        quoted(root() / "keep" / "deep" / "written by dd.bin"));
    run("tar -C " + quoted(root()) + " -xf " + quoted(dir / "archive.tar"));
    fs::create_directories(root() / "made" / "later" / "still");
    test::WriteFile(root() / "made" / "later" / "still" / "z.txt", std::string(123, 'z'));
    fs::rename(root() / "old name.txt", root() / "keep" / "new name.txt");
    fs::rename(root() / "moving", root() / "keep" / "moved");
    fs::rename(dir / "outside" / "arrives", root() / "arrived");
    run("chmod a-w " + quoted(root() / "keep" / "a.txt"));
    settle();

    const auto fresh = test::ScanAndTotal(root().string());
    const auto now = shown(*scan);
    EXPECT_NE(now, before);
    EXPECT_EQ(now, shown(*fresh));
    EXPECT_TRUE(now.contains("/arrived/sub/d.txt"));
    EXPECT_TRUE(now.contains("/unpacked/many/f99"));
    EXPECT_FALSE(now.contains("/moving"));
    EXPECT_EQ(std::get<1>(now.at("/grow.bin")), 1000u + 50u * 4096u);
}

// A burst of hundreds of files in one folder is read once, whole, and ends the same.
TEST_F(LiveTree, AStormInOneFolderEndsAsAFreshScan) {
    for (int i = 0; i < 600; ++i)
        test::WriteFile(root() / "keep" / "storm" / ("s" + std::to_string(i)), std::string(i, 's'));
    settle();
    const auto fresh = test::ScanAndTotal(root().string());
    EXPECT_EQ(shown(*scan), shown(*fresh));
    EXPECT_EQ(std::get<5>(shown(*scan).at("/keep/storm")), 600);
}

// A refresh of one folder: what changed below it while nobody watched is read again by a walk
// of that folder alone, and the whole tree equals a fresh scan.
TEST_F(LiveTree, RefreshOfASubtreeEqualsAFreshScan) {
    mon.Deactivate();
    test::WriteFile(root() / "keep" / "deep" / "new.bin", std::string(4321, 'n'));
    fs::remove(root() / "keep" / "a.txt");
    fs::create_directories(root() / "keep" / "fresh" / "folder");
    test::WriteFile(root() / "keep" / "deep" / "b.txt", "shrunk");
    const TMFT_RECORD* keep = nullptr;
    for (const TMFT_RECORD* child : scan->Children(scan->Root()))
        if (child->Name() == "keep") keep = child;
    ASSERT_NE(keep, nullptr);
    const auto childNamed = [&](const TMFT_RECORD* folder, std::string_view name) {
        for (const TMFT_RECORD* child : scan->Children(folder))
            if (child->Name() == name && !child->Deleted()) return child;
        return static_cast<const TMFT_RECORD*>(nullptr);
    };
    const TMFT_RECORD* deep = childNamed(keep, "deep");
    const TMFT_RECORD* b = childNamed(deep, "b.txt");
    ASSERT_TRUE(live->Graft(keep, WalkSubtree(scan->GetFullPath(keep))));
    live->Finish();
    EXPECT_EQ(shown(*scan), shown(*test::ScanAndTotal(root().string())));
    // What is still the same item keeps its node: its row stays selected or open.
    EXPECT_EQ(childNamed(keep, "deep"), deep);
    EXPECT_EQ(childNamed(deep, "b.txt"), b);
    EXPECT_EQ(b->FileSize, 6u);
}

// A folder replaced by a link to another folder is not read through the link.
TEST_F(LiveTree, AFolderSwappedForALinkIsNotFollowed) {
    mon.Deactivate();
    fs::rename(root() / "keep", dir / "kept");
    fs::create_directory_symlink(dir / "pack", root() / "keep");
    live->Look("keep", {});
    live->Look("keep/deep", {});
    live->Look("", {});
    live->Finish();
    const auto now = shown(*scan);
    EXPECT_FALSE(now.contains("/keep/unpacked"));
    EXPECT_FALSE(now.contains("/keep/deep/b.txt"));
    EXPECT_EQ(now, shown(*test::ScanAndTotal(root().string())));
}

} // namespace
} // namespace duskmap
