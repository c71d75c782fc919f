// SPDX-License-Identifier: MIT
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <thread>

namespace duskmap {

enum class TFolderAction { faNew, faRemoved, faModified, faRenamedOld, faRenamedNew };

// A change below the watched folder: the item's path relative to it.
struct TFolderItemInfo {
    std::string Name;
    TFolderAction Action = TFolderAction::faNew;
};

enum TChangeType : uint8_t {
    ctFileName = 1 << 0,
    ctDirName = 1 << 1,
    ctAttr = 1 << 2,
    ctSize = 1 << 3,
    ctLastWriteTime = 1 << 4,
    ctLastAccessTime = 1 << 5,
    ctCreationTime = 1 << 6,
    ctSecurityAttr = 1 << 7,
};
using TChangeTypes = uint8_t;

// Watches a folder (and its subfolders) through inotify on a worker thread: one watch per
// folder, added as folders appear, never crossing into another mounted filesystem. A removal is
// a deleted item, or one moved away out of the watched tree (to the trash, say); a move inside
// the tree is a rename. The callbacks run on the worker thread: hand them over to your own.
// The setters and Activate throw std::logic_error on misuse.
class TFolderMon {
  public:
    TFolderMon();
    ~TFolderMon();
    TFolderMon(const TFolderMon&) = delete;
    TFolderMon& operator=(const TFolderMon&) = delete;

    void SetFolder(const std::string& folder);
    const std::string& Folder() const { return FFolder; }
    void SetMonitoredChanges(TChangeTypes changes);
    void SetMonitorSubFolders(bool on);
    void Activate();
    void Deactivate();
    bool Active() const { return FWorker != nullptr; }
    // Folders watched now (the rest could not be: the watch limit was reached).
    size_t WatchCount() const { return watchCount_.load(); }

    std::function<void(const TFolderItemInfo&)> OnFolderChange;
    // The kernel dropped events: removals may have been missed.
    std::function<void()> OnOverflow;
    // fs.inotify.max_user_watches was reached after this many folders (once per activation).
    std::function<void(size_t watched)> OnWatchLimit;

  private:
    struct TWorker;
    std::string FFolder;
    TChangeTypes FMonitoredChanges = 0;
    bool FMonitorSubFolders = true;
    std::unique_ptr<TWorker> FWorker;
    std::atomic<size_t> watchCount_{0};
};

} // namespace duskmap
