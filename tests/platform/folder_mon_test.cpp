// SPDX-License-Identifier: MIT
// inotify on real folders: removals, moves out of the tree, renames inside it, misuse.
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <sys/mount.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "platform/folder_mon.h"
#include "temp_dir.h"

namespace duskmap {
namespace {

namespace fs = std::filesystem;

// Collects what the worker reports.
class Recorder {
  public:
    // Appends under the lock and then wakes every waiter, so each pending waitFor scans the list
    // again with the new entry in it.
    void add(const TFolderItemInfo& info) {
        std::lock_guard lock(mutex_);
        seen_.push_back(info);
        changed_.notify_all();
    }
    // Waits until an entry with that name and action arrives (up to 5 s).
    bool waitFor(const std::string& name, TFolderAction action) {
        std::unique_lock lock(mutex_);
        // The predicate checks the whole list before the first sleep, so an entry that arrived
        // before the call counts at once. A spurious wakeup only rescans, and false comes back
        // only when 5 s pass with no match.
        return changed_.wait_for(lock, std::chrono::seconds(5), [&] {
            for (const auto& s : seen_) {
                if (s.Name == name && s.Action == action) return true;
            }
            return false;
        });
    }
    // Returns a copy taken under the lock, so the caller can loop over it while the worker keeps
    // appending.
    std::vector<TFolderItemInfo> seen() {
        std::lock_guard lock(mutex_);
        return seen_;
    }

  private:
    // Guards seen_ and is the mutex that changed_ waits with.
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<TFolderItemInfo> seen_;
};

class FolderMon : public ::testing::Test {
  protected:
    // Builds w/a/b/file and w/top, plus a folder beside w that moves out of the watched tree can
    // go to; every setter runs before Activate, since the setters throw once the monitor is
    // active.
    void SetUp() override {
        test::WriteFile(dir / "w" / "a" / "b" / "file", "x");
        test::WriteFile(dir / "w" / "top", "t");
        fs::create_directories(dir / "elsewhere");
        mon.SetFolder((dir / "w").string());
        mon.SetMonitoredChanges(ctFileName | ctDirName | ctSize);
        mon.SetMonitorSubFolders(true);
        // The monitor hands every report to the recorder, whose lock makes the hand-off across
        // threads usable by the test.
        mon.OnFolderChange = [this](const TFolderItemInfo& info) { recorder.add(info); };
        mon.Activate();
    }
    test::TempDir dir;
    TFolderMon mon;
    Recorder recorder;
};

TEST_F(FolderMon, RemovalsAndMovesOutAreRemovalsARenameIsNot) {
    // One watch per folder of the tree (w, w/a and w/a/b); the two files add none.
    EXPECT_EQ(mon.WatchCount(), 3u);
    fs::remove(dir / "w" / "a" / "b" / "file");
    // Reported names are relative to the monitored folder and joined with '/'.
    EXPECT_TRUE(recorder.waitFor("a/b/file", TFolderAction::faRemoved));
    // A rename inside the tree is reported under its new relative path; the loop at the end checks
    // that the old name never turns up as a removal.
    fs::rename(dir / "w" / "top", dir / "w" / "a" / "renamed");
    EXPECT_TRUE(recorder.waitFor("a/renamed", TFolderAction::faRenamedNew));
    // The destination is outside w, so the monitor cannot follow the item and reports the whole
    // folder a as removed.
    fs::rename(dir / "w" / "a", dir / "elsewhere" / "a"); // moved out, as to the trash
    EXPECT_TRUE(recorder.waitFor("a", TFolderAction::faRemoved));
    for (const auto& s : recorder.seen())
        EXPECT_FALSE(s.Action == TFolderAction::faRemoved && s.Name == "top");
}

TEST_F(FolderMon, FoldersMadeLaterAreWatchedToo) {
    fs::create_directories(dir / "w" / "new" / "deeper");
    // The folder made after Activate is reported as new; its subfolder deeper must also gain a
    // watch for the removal below to be seen.
    EXPECT_TRUE(recorder.waitFor("new", TFolderAction::faNew));
    // The folder's watch was added when it appeared; give its own child the time to follow.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    test::WriteFile(dir / "w" / "new" / "deeper" / "f", "f");
    // Removing the tree reports the file under its full relative path and the folder itself, which
    // shows that both new and new/deeper were being watched.
    fs::remove_all(dir / "w" / "new");
    EXPECT_TRUE(recorder.waitFor("new/deeper/f", TFolderAction::faRemoved));
    EXPECT_TRUE(recorder.waitFor("new", TFolderAction::faRemoved));
}

TEST_F(FolderMon, SettersRefuseChangesWhileActive) {
    // Each setter that would change an active monitor throws logic_error.
    EXPECT_THROW(mon.SetFolder("/tmp"), std::logic_error);
    EXPECT_THROW(mon.SetMonitoredChanges(ctSize), std::logic_error);
    EXPECT_THROW(mon.SetMonitorSubFolders(false), std::logic_error);
    EXPECT_NO_THROW(mon.SetFolder((dir / "w").string())); // the same folder changes nothing
    mon.Deactivate();
    EXPECT_FALSE(mon.Active());
    // A monitor that was never activated accepts the setters, so it can be given a folder that
    // does not exist.
    TFolderMon other;
    other.SetFolder((dir / "missing").string());
    EXPECT_THROW(other.Activate(), std::logic_error); // no changes chosen
    other.SetMonitoredChanges(ctFileName);
    EXPECT_THROW(other.Activate(), std::logic_error); // no such folder
}

TEST(FolderMonBound, ATreeBoundIntoItselfReportsEachRemovalUnderItsOwnPath) {
    // Bind mounts need root, so the test is skipped for other users.
    if (::geteuid() != 0) GTEST_SKIP() << "bind mounts need root";
    test::TempDir dir;
    test::WriteFile(dir / "t" / "data.bin", "d");
    test::WriteFile(dir / "t" / "sub" / "more", "m");
    fs::create_directories(dir / "t" / "inner");
    // Binding t onto t/inner makes the same tree reachable again under inner.
    if (::mount((dir / "t").c_str(), (dir / "t" / "inner").c_str(), nullptr, MS_BIND, nullptr) != 0)
        GTEST_SKIP() << "cannot bind-mount here";
    Recorder recorder;
    {
        TFolderMon mon;
        mon.SetFolder((dir / "t").string());
        mon.SetMonitoredChanges(ctFileName | ctDirName | ctSize);
        mon.OnFolderChange = [&recorder](const TFolderItemInfo& info) { recorder.add(info); };
        mon.Activate();
        // The bound copy is another mount, as the walk sees it: not watched.
        EXPECT_EQ(mon.WatchCount(), 2u); // t and t/sub
        // Both removals must come back under their own paths, data.bin and sub/more, and never
        // under an inner/ prefix.
        fs::remove(dir / "t" / "data.bin");
        fs::remove(dir / "t" / "sub" / "more");
        EXPECT_TRUE(recorder.waitFor("data.bin", TFolderAction::faRemoved));
        EXPECT_TRUE(recorder.waitFor("sub/more", TFolderAction::faRemoved));
    }
    ::umount2((dir / "t" / "inner").c_str(), MNT_DETACH);
    // No report may name anything under the bound copy.
    for (const auto& s : recorder.seen())
        EXPECT_FALSE(s.Name.starts_with("inner")) << s.Name;
}

} // namespace
} // namespace duskmap
