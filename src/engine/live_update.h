// SPDX-License-Identifier: MIT
#pragma once

#include <atomic>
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

  private:
    struct TEntry {
        bool whole = false;
        std::set<std::string> names;
    };
    mutable std::mutex mutex_;
    std::map<std::string, TEntry> folders_;
};

// Walks the folder at path as a scan walks its root: no link followed, no other mount entered,
// each folder once. files counts the entries read so far; cancel stops the walk.
TSubtreeWalk WalkSubtree(const std::string& path, std::atomic<int64_t>* files = nullptr,
                         const std::atomic<bool>* cancel = nullptr);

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
    void Look(std::string_view relative, std::span<const std::string> names);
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
    std::unordered_set<const TMFT_RECORD*> added_; // folders added since the last Finish
};

} // namespace duskmap
