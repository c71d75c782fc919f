// SPDX-License-Identifier: MIT
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "engine/scan_result.h"

namespace duskmap {

class TNTFS_FILES;

// A subtree walked on its own, ready to take the place of a folder's nodes (see
// TLiveUpdate::Graft). Made on any thread: it reads the disk only.
struct TSubtreeWalk {
    std::unique_ptr<TNTFS_FILES> scan; // the folder as a scan of its own; nullptr when unread
    std::string path;
    uint64_t device = 0;
    uint64_t inode = 0;
    TSubtreeWalk();
    TSubtreeWalk(TSubtreeWalk&&) noexcept;
    TSubtreeWalk& operator=(TSubtreeWalk&&) noexcept;
    ~TSubtreeWalk();
};

// What a folder monitor reported, gathered by folder until taken: any thread adds, one takes.
// A folder with more than TLiveUpdate::kListWholeFolder names keeps none: it is looked at whole.
class TLiveQueue {
  public:
    struct TFolder {
        std::string relative;           // below the watched root, "" for the root
        std::vector<std::string> names; // empty: the whole folder
    };
    // An entry at relative path changed; true when the queue was empty before.
    bool Add(std::string_view path);
    // Every entry of the folder at relative path is to be looked at.
    bool AddFolder(std::string_view relative);
    // What was gathered, parents before the folders inside them; the queue is empty afterwards.
    std::vector<TFolder> Take();
    bool Empty() const;
    void Clear();
    // Whether a storm is on: a folder has more reports than are looked at one by one, the last
    // report came less than quiet ago, and the storm began less than longest ago. Reading such
    // a folder waits, so that it is read once when the storm ends.
    bool Storming(std::chrono::milliseconds quiet, std::chrono::milliseconds longest) const;

  private:
    struct TEntry {
        bool whole = false;
        std::set<std::string> names;
    };
    mutable std::mutex mutex_;
    std::map<std::string, TEntry> folders_;
    std::chrono::steady_clock::time_point lastAdd_{};
    std::chrono::steady_clock::time_point stormSince_{}; // when a folder first went whole
    bool storm_ = false;
};

// Walks the folder at path as a scan walks its root: no link followed, no other mount entered,
// each folder once. files counts the entries read so far; cancel stops the walk.
// threads as TFolderWalkOptions::threads (0: the default).
TSubtreeWalk WalkSubtree(const std::string& path, std::atomic<int64_t>* files = nullptr,
                         const std::atomic<bool>* cancel = nullptr, uint32_t threads = 0);

// Keeps the nodes of a finished folder walk in step with the disk after items arrived, grew or
// changed. A folder is looked at again through a descriptor opened below the scanned root
// without following a link or crossing into another mount, and each entry by statx relative to
// it, as the walk reads them; what is new becomes nodes through the scan's AddItem, a folder
// that arrived is walked as the scan walked its root. Changes gather until Finish, which sums
// the totals once.
class TLiveUpdate {
  public:
    explicit TLiveUpdate(TScan& scan);
    ~TLiveUpdate();
    TLiveUpdate(const TLiveUpdate&) = delete;
    TLiveUpdate& operator=(const TLiveUpdate&) = delete;

    // Looks again at the entries names of the folder at relative (below the scanned root, ""
    // for the root itself); no names: every entry the folder holds now and every node it had.
    // taken: the generation (see SetGeneration) in which the reports were taken; a folder
    // walked whole since is not read again for them.
    // False when no folder of the tree is at relative (yet: its walk may be pending).
    bool Look(std::string_view relative, std::span<const std::string> names, uint64_t taken = 0);
    // A folder that arrived, to be walked (see DeferWalks).
    struct TPendingWalk {
        const TMFT_RECORD* folder;
        std::string path;
        uint64_t inode;
    };
    // With on, Look leaves the walks of arriving folders to the caller (TakeWalks), who may
    // walk them on another thread and Graft them in afterwards.
    void DeferWalks(bool on) { deferWalks_ = on; }
    std::vector<TPendingWalk> TakeWalks() { return std::exchange(walks_, {}); }
    // Counts the takings of reports: a walk made now has seen all reports taken so far.
    void SetGeneration(uint64_t generation) { generation_ = generation; }
    // Replaces the nodes below folder (a folder of the scan, not removed) with those of walk,
    // a walk of the folder's path made since; false (nothing changed) when the walk is not of
    // that folder any more.
    bool Graft(const TMFT_RECORD* folder, TSubtreeWalk walk);
    // Children and totals made again when anything changed; true when something did.
    bool Finish();
    // Whether nodes were added or removed since the last Finish (not only facts changed).
    bool StructureChanged() const { return structure_; }

    // Entries above which Look lists the whole folder once instead of looking at each.
    static constexpr size_t kListWholeFolder = 64;

  private:
    const TMFT_RECORD* folderAt(std::string_view relative);
    const TMFT_RECORD* child(const TMFT_RECORD* folder, std::string_view name);
    void lookAt(int fd, const TMFT_RECORD* folder, const std::string& name);
    void remove(const TMFT_RECORD* node);
    void add(const TMFT_RECORD* folder, const TMFT_RECORD& facts, std::string_view name,
             uint64_t inode);
    int openFolder(std::string_view relative) const;
    int openRoot() const;

    TScan& scan_;
    std::string rootPath_;
    uint64_t rootMount_ = 0;
    bool hasMount_ = false;
    uint64_t rootDevice_ = 0;
    uint64_t nextRecNo_ = 0;
    bool structure_ = false;
    bool facts_ = false;
    // Children by name of the folders looked at, with the nodes added since the last Finish.
    std::unordered_map<const TMFT_RECORD*, std::unordered_map<std::string_view, const TMFT_RECORD*>>
        byName_;
    std::unordered_set<const TMFT_RECORD*> added_;            // folders added since the last Finish
    std::unordered_map<const TMFT_RECORD*, uint64_t> walked_; // folder: generation of its walk
    uint64_t generation_ = 0;
    // When a look last added, changed or removed an item: a walk made before knows less.
    std::unordered_map<const TMFT_RECORD*, uint64_t> touched_;
    std::map<std::pair<const TMFT_RECORD*, std::string>, uint64_t> removedAt_; // folder, name
    bool deferWalks_ = false;
    std::vector<TPendingWalk> walks_;
};

} // namespace duskmap
