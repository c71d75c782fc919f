// SPDX-License-Identifier: MIT
#pragma once

// The folder walk's workers and their shared state. Used only by the walk.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <fcntl.h>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_set>
#include <utility>
#include <vector>

#include "engine/walk/folder_entries.h"
#include "engine/walk/folder_scan.h"
#include "engine/walk/folder_walk.h"
#include "engine/walk/walk_progress.h"

namespace duskmap::walk {

constexpr size_t kChunk = 4096;           // entries examined and stored at a time
constexpr size_t kListBuffer = 64 * 1024; // one getdents64 call
constexpr size_t kStealLook = 32;         // frames a thief looks at from each end of a stack

class TWalk;

// One worker: a depth-first walk of its own, on an explicit stack of the folders it still has
// subfolders to enter. Idle workers take subfolders from the bottom of other stacks.
class TWalker {
  public:
    TWalker(TWalk& walk, uint32_t index);
    // Lists the root, open as rootFd (the descriptor becomes the worker's).
    void ListRoot(int rootFd);
    // Walks until no folder is left to enter anywhere.
    void Run();

    // Read by the reporting thread while the walk runs.
    TProgressCounts counts;
    std::atomic<int64_t> files{0};
    std::atomic<int64_t> folders{0};
    std::atomic<int64_t> incomplete{0};
    // Handed over when the walk ends.
    std::vector<std::string> incompletePaths;
    TNameStore names;
    std::vector<TWalkChunk> chunks;
    std::vector<TWalkLink> links;

  private:
    friend class TWalk;
    // A folder whose subfolders firstSub + next .. firstSub + end - 1 are still to be entered.
    // fd is -1 while closed to stay within the descriptor budget, -2 when it cannot be reopened.
    struct TFrame {
        uint32_t rec;
        int fd;
        uint32_t next;
        uint32_t end;
    };
    struct TPending {
        const char* name;
        uint16_t length;
        uint8_t type;
        uint64_t inode;
    };
    enum TState : uint8_t { kStatted, kGone, kUnreachable };

    bool NextFolder(uint32_t& sub, uint32_t& parentRec, int& parentFd, bool& ownsParent,
                    size_t& frame);
    void SetFrameFd(size_t frame, int fd);
    int OpenVerified(uint32_t sub, int parentFd);
    void List(uint32_t rec, int fd);
    bool StoreChunk(uint32_t rec, int fd, bool first, bool& incompleteFolder);
    void Finished(uint32_t rec, int fd);
    void Found(TFolderRec& folder);
    void Left(const TFolderRec& folder);
    int Reopen(uint32_t rec);
    int WalkDown(uint32_t rec);
    void EvictIfNeeded();
    void CloseLater(int fd) {
        if (fd >= 0) toClose_.push_back(fd);
    }
    void CloseNow();
    // Counts a folder not read completely (the folder rec, or its subfolder name) and names it
    // while fewer than kIncompleteNamed are named.
    void NoteIncomplete(uint32_t rec, std::string_view name = {});
    void CloseAll();

    TWalk& walk_;
    const uint32_t index_;
    std::vector<TFrame> frames_; // changed under the walk's lock (thieves read it)
    uint32_t openFrames_ = 0;
    int lastFd_ = -1; // the folder finished last: a way back up to its ancestors
    uint32_t lastRec_ = 0;
    std::vector<int> toClose_;
    std::unique_ptr<char[]> buffer_;
    std::vector<TPending> pending_;
    std::vector<TEntryInfo> infos_;
    std::vector<TState> state_;
    std::vector<uint8_t> enter_;
    std::vector<uint32_t> order_;
    std::vector<uint32_t> subs_; // slots of the subfolders to enter of the folder being listed
    std::vector<TIdentity> subIds_;
    std::vector<uint8_t> subOwned_;
    std::vector<std::pair<uint8_t, uint32_t>> subShapes_; // size class, linkSubs of each
    int64_t listed_ = 0;                                  // entries kept of the folder being listed
};

// The shared state of one walk.
class TWalk {
  public:
    explicit TWalk(TNTFS_FILES& scan);
    void Run();

  private:
    friend class TWalker;

    uint32_t ThreadCount() const;
    int OpenTheRoot();
    void RunWorkers();
    void Finish();
    void Report(bool force);
    void Stop();
    bool SameMount(const TEntryInfo& info) const {
        return mountIds_ ? info.hasMountId && info.mountId == rootMountId_
                         : info.id.device == rootDevice_;
    }
    bool IsFolderOf(int fd, const TFolderRec& rec) const {
        TEntryInfo info;
        return StatAt(fd, "", AT_EMPTY_PATH, info) && info.id == rec.id && SameMount(info);
    }
    bool MayEnter(const TEntryInfo& info, uint32_t rec, std::string_view name) const;
    // The folder's path below the real path of the root, or (asShown) below the root's name as
    // the scan shows it.
    std::string FolderPath(uint32_t rec, bool asShown = false) const;
    // Under the lock.
    bool ReserveSlots(size_t count, uint32_t& first);
    bool ReserveFolders(size_t count, uint32_t& first);
    bool Steal(TWalker& thief, uint32_t& sub, uint32_t& parentRec, int& parentFd);
    bool WaitForWork(std::unique_lock<std::mutex>& lock);

    TNTFS_FILES& scan_;
    const TFolderWalkOptions& options_;
    bool inline_ = false;
    bool isRoot_ = false;
    uint32_t euid_ = 0;
    uint32_t openPerWorker_ = 2;
    bool mountIds_ = true;
    uint64_t rootMountId_ = 0;
    uint64_t rootDevice_ = 0;
    std::string rootPath_;
    TMountPoints mountPoints_;

    std::mutex mutex_;
    std::condition_variable workCv_;
    std::condition_variable doneCv_;
    TNodeTable nodes_;
    TInodeTable inodes_;
    TFolderTable folders_;
    uint32_t slots_ = 0;
    uint32_t folderCount_ = 0;
    std::unordered_set<TIdentity, TIdentityHash> entered_;
    std::vector<std::unique_ptr<TWalker>> workers_;
    uint32_t idle_ = 0;
    uint32_t exited_ = 0;
    bool finished_ = false;
    bool full_ = false;
    std::atomic<bool> stop_{false};
    std::atomic<bool> failed_{false};
    std::atomic<int64_t> incompleteNamed_{0};

    TNameStore rootName_;
    int32_t lastPercent_ = 0;
    std::chrono::steady_clock::time_point lastReport_{};
    std::chrono::milliseconds reportEvery_{};
    uint64_t usedInodes_ = 0;      // of the root's file system, 0 when it does not say
    bool wholeFileSystem_ = false; // the root is where its file system is mounted
};

} // namespace duskmap::walk
