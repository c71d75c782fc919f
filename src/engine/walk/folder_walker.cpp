// SPDX-License-Identifier: MIT
#include "engine/walk/folder_walker.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <numeric>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include "engine/ntfs_files.h"

namespace duskmap::walk {

TWalker::TWalker(TWalk& walk, uint32_t index)
    : walk_(walk), index_(index), buffer_(std::make_unique<char[]>(kListBuffer)) {}

void TWalker::ListRoot(int rootFd) {
    try {
        List(0, rootFd);
        Finished(0, rootFd);
    } catch (...) {
        walk_.failed_ = true;
        walk_.Stop();
    }
}

void TWalker::Run() {
    try {
        uint32_t sub = 0, parentRec = 0;
        int parentFd = -1;
        bool ownsParent = false;
        size_t frame = 0;
        while (NextFolder(sub, parentRec, parentFd, ownsParent, frame)) {
            if (parentFd == -1) {
                parentFd = Reopen(parentRec);
                if (!ownsParent) SetFrameFd(frame, parentFd);
            }
            const int fd = OpenVerified(sub, parentFd);
            // A folder whose last subfolder a thief took keeps its descriptor until it is the
            // top of the stack again, within the budget.
            if (ownsParent && parentFd >= 0) ::close(parentFd);
            if (fd < 0) {
                NoteIncomplete(sub);
                Finished(sub, -1);
            } else {
                List(sub, fd);
                Finished(sub, fd);
            }
            if (walk_.inline_) walk_.Report(false);
        }
    } catch (...) {
        // No exception leaves a worker: the walk ends as failed.
        walk_.failed_ = true;
        walk_.Stop();
    }
    CloseAll();
}

// The next subfolder to enter: from the top of the own stack, else taken from another worker.
// ownsParent: parentFd belongs to the caller, who closes it after use.
bool TWalker::NextFolder(uint32_t& sub, uint32_t& parentRec, int& parentFd, bool& ownsParent,
                         size_t& frame) {
    std::unique_lock lock(walk_.mutex_);
    for (;;) {
        while (!frames_.empty() && frames_.back().next == frames_.back().end) {
            const TFrame done = frames_.back();
            frames_.pop_back();
            if (done.fd >= 0) {
                --openFrames_;
                CloseLater(lastFd_);
                lastFd_ = done.fd;
                lastRec_ = done.rec;
            }
        }
        if (walk_.stop_) break;
        if (!frames_.empty()) {
            TFrame& top = frames_.back();
            sub = walk_.folders_[top.rec].firstSub + top.next++;
            parentRec = top.rec;
            parentFd = top.fd;
            frame = frames_.size() - 1;
            ownsParent = false;
            // A folder with nothing left to enter leaves the stack (the first stays: it is the
            // way back in for the folders below it).
            if (top.next == top.end && frames_.size() > 1) {
                if (top.fd >= 0) --openFrames_;
                frames_.pop_back();
                ownsParent = true;
            }
            lock.unlock();
            CloseNow();
            return true;
        }
        if (walk_.Steal(*this, sub, parentRec, parentFd)) {
            ownsParent = true;
            CloseLater(lastFd_);
            lastFd_ = -1;
            lock.unlock();
            CloseNow();
            return true;
        }
        if (!walk_.WaitForWork(lock)) break;
    }
    lock.unlock();
    CloseNow();
    return false;
}

void TWalker::SetFrameFd(size_t frame, int fd) {
    std::unique_lock lock(walk_.mutex_);
    TFrame& f = frames_[frame];
    f.fd = fd >= 0 ? fd : -2;
    if (fd >= 0) {
        ++openFrames_;
        EvictIfNeeded();
        if (f.end - f.next > 1 && walk_.idle_ > 0) walk_.workCv_.notify_one();
    }
    lock.unlock();
    CloseNow();
}

// Opens a listed subfolder relative to its parent; -1 when it is gone, cannot be opened, or is
// no longer the folder that was listed (swapped for a link, another folder or a mount).
int TWalker::OpenVerified(uint32_t sub, int parentFd) {
    const TFolderRec& rec = walk_.folders_[sub];
    const TMFT_RECORD& node = walk_.nodes_[rec.node];
    if (walk_.options_.beforeEnter) walk_.options_.beforeEnter(parentFd, node.Name());
    const bool noAtime = walk_.isRoot_ || (rec.flags & TFolderRec::kOwned);
    const int fd = OpenSubfolder(parentFd, node.Filename(), noAtime);
    if (fd < 0) return -1;
    if (!walk_.IsFolderOf(fd, rec)) {
        ::close(fd);
        return -1;
    }
    return fd;
}

void TWalker::List(uint32_t rec, int fd) {
    bool incompleteFolder = false;
    bool first = true;
    pending_.clear();
    subs_.clear();
    subIds_.clear();
    subOwned_.clear();
    subShapes_.clear();
    listed_ = 0;
    for (;;) {
        const long n = ::syscall(SYS_getdents64, fd, buffer_.get(), kListBuffer);
        if (n <= 0) {
            if (n < 0) incompleteFolder = true; // what was read stays
            break;
        }
        for (long offset = 0; offset < n;) {
            const auto* entry = reinterpret_cast<const dirent64*>(buffer_.get() + offset);
            offset += entry->d_reclen;
            const char* name = entry->d_name;
            if (name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0')))
                continue;
            const size_t length = std::strlen(name);
            pending_.push_back({names.Store({name, length}), static_cast<uint16_t>(length),
                                entry->d_type, entry->d_ino});
            if (pending_.size() == kChunk) {
                if (!StoreChunk(rec, fd, first, incompleteFolder)) return;
                first = false;
            }
        }
    }
    if (!StoreChunk(rec, fd, first, incompleteFolder)) return;

    TFolderRec& folder = walk_.folders_[rec];
    if (!subs_.empty()) {
        uint32_t firstSub = 0;
        {
            const std::lock_guard lock(walk_.mutex_);
            if (!walk_.ReserveFolders(subs_.size(), firstSub)) return;
        }
        for (size_t i = 0; i < subs_.size(); ++i) {
            TFolderRec& sub = walk_.folders_[firstSub + i];
            sub.node = subs_[i];
            sub.parent = rec;
            sub.depth = folder.depth + 1;
            sub.flags = subOwned_[i] ? TFolderRec::kOwned : 0;
            sub.id = subIds_[i];
            sub.sizeClass = subShapes_[i].first;
            sub.linkSubs = subShapes_[i].second;
            Found(sub);
        }
        folder.firstSub = firstSub;
        folder.subCount = static_cast<uint32_t>(subs_.size());
    }
    TProgressCounts::Add(counts.readFolders[folder.sizeClass], 1);
    TProgressCounts::Add(counts.readEntries[folder.sizeClass], listed_);
    TProgressCounts::Add(counts.depthFolders[DepthClass(folder.depth)], 1);
    TProgressCounts::Add(counts.depthEntries[DepthClass(folder.depth)], listed_);
    Left(folder);
    if (incompleteFolder) NoteIncomplete(rec);
}

void TWalker::NoteIncomplete(uint32_t rec, std::string_view name) {
    incomplete.fetch_add(1, std::memory_order_relaxed);
    if (walk_.incompleteNamed_.fetch_add(1, std::memory_order_relaxed) >= kIncompleteNamed) return;
    std::string path = walk_.FolderPath(rec, true);
    if (!name.empty()) {
        if (!path.ends_with('/')) path += '/';
        path += name;
    }
    incompletePaths.push_back(std::move(path));
}

// A folder to enter is known: its entries and those below it count as still to read.
void TWalker::Found(TFolderRec& folder) {
    TProgressCounts::Add(counts.waiting[folder.sizeClass], 1);
    TProgressCounts::Add(counts.waitingSubs[DepthClass(folder.depth)], folder.linkSubs);
}

// A folder is read, or cannot be: its estimate leaves what is still to read.
void TWalker::Left(const TFolderRec& folder) {
    TProgressCounts::Add(counts.waiting[folder.sizeClass], -1);
    TProgressCounts::Add(counts.waitingSubs[DepthClass(folder.depth)],
                         -static_cast<int64_t>(folder.linkSubs));
}

// Examines the entries listed so far (in inode order, which reads inode tables in sequence on a
// cold disk) and stores them as nodes in the order listed. False when the walk ran out of room.
bool TWalker::StoreChunk(uint32_t rec, int fd, bool first, bool& incompleteFolder) {
    const size_t count = pending_.size();
    if (count == 0 && !first) return true;
    infos_.resize(count);
    state_.assign(count, kStatted);
    enter_.assign(count, 0);
    order_.resize(count);
    std::iota(order_.begin(), order_.end(), 0u);
    std::sort(order_.begin(), order_.end(),
              [this](uint32_t a, uint32_t b) { return pending_[a].inode < pending_[b].inode; });
    size_t kept = 0;
    for (const uint32_t i : order_) {
        if (!StatAt(fd, pending_[i].name, AT_SYMLINK_NOFOLLOW, infos_[i])) {
            state_[i] = errno == ENOENT ? kGone : kUnreachable; // gone: removed meanwhile
        }
        if (state_[i] != kGone) ++kept;
        if (state_[i] == kStatted && S_ISDIR(infos_[i].mode))
            enter_[i] = walk_.MayEnter(infos_[i], rec, {pending_[i].name, pending_[i].length});
    }
    uint32_t slot = 0;
    {
        const std::lock_guard lock(walk_.mutex_);
        for (size_t i = 0; i < count; ++i) {
            // Each folder is entered once, wherever else it shows up.
            if (enter_[i] && !walk_.entered_.insert(infos_[i].id).second) enter_[i] = 0;
        }
        if (!walk_.ReserveSlots(kept, slot)) return false;
    }
    if (first) {
        walk_.folders_[rec].firstEntry = slot;
        walk_.folders_[rec].entryCount = static_cast<uint32_t>(kept);
    } else {
        chunks.push_back({rec, slot, static_cast<uint32_t>(kept)});
        walk_.folders_[rec].flags |= TFolderRec::kMoreChunks;
    }
    int64_t fileCount = 0, folderCount = 0;
    for (size_t i = 0; i < count; ++i) {
        if (state_[i] == kGone) continue;
        const TPending& p = pending_[i];
        const TEntryInfo& info = infos_[i];
        TMFT_RECORD& node = walk_.nodes_[slot];
        TNTFS_FILES::SetStoredName(&node, p.name, p.length);
        walk_.inodes_[slot] = state_[i] == kStatted ? info.id.inode : p.inode;
        TEntryKind kind;
        kind.listedType = p.type;
        bool folder = false;
        if (state_[i] == kUnreachable) {
            // Listed but not reachable (a folder without x permission): kept by name alone.
            incompleteFolder = true;
            folder = p.type == DT_DIR;
            if (folder) NoteIncomplete(rec, {p.name, p.length});
        } else {
            kind.reached = true;
            kind.mode = info.mode;
            kind.entered = enter_[i] != 0;
            node.ModifiedDate = info.modified;
            node.LastAccessDate = info.accessed;
            node.CreatedDate = info.created;
            if (S_ISDIR(info.mode)) {
                folder = true;
                if (enter_[i]) {
                    subs_.push_back(slot);
                    subIds_.push_back(info.id);
                    subOwned_.push_back(info.uid == walk_.euid_);
                    subShapes_.emplace_back(
                        SizeClass(info.size),
                        info.nlink >= 2
                            ? static_cast<uint32_t>(std::min<uint64_t>(info.nlink - 2, UINT32_MAX))
                            : kGuessedSubfolders);
                }
            } else if (S_ISLNK(info.mode)) {
                TEntryInfo target;
                folder = StatAt(fd, p.name, 0, target) && S_ISDIR(target.mode);
                kind.linkToFolder = folder;
                if (!folder) {
                    node.FileSize = info.size;
                    node.AllocSize = info.blocks * 512;
                }
            } else {
                const bool regular = S_ISREG(info.mode);
                node.FileSize = regular ? info.size : 0;
                node.AllocSize = info.blocks * 512;
                // Which name counts the allocation is decided once the order is known.
                if (regular && info.nlink > 1) links.push_back({slot, info.id});
            }
        }
        node.DOSAttrib = EntryAttributes({p.name, p.length}, kind);
        if (folder) {
            node.SetFileRecFlags(2);
            ++folderCount;
        } else {
            ++fileCount;
        }
        ++slot;
    }
    files.fetch_add(fileCount, std::memory_order_relaxed);
    folders.fetch_add(folderCount, std::memory_order_relaxed);
    listed_ += fileCount + folderCount;
    pending_.clear();
    // A large folder moves the bar while it is listed.
    if (walk_.inline_) walk_.Report(false);
    return true;
}

// A folder is listed (fd -1: it could not be, and nothing in it is left to read): its
// subfolders go on the stack.
void TWalker::Finished(uint32_t rec, int fd) {
    const TFolderRec& folder = walk_.folders_[rec];
    if (fd < 0 && rec != 0) Left(folder);
    if (fd < 0 || folder.subCount == 0) {
        if (fd >= 0) {
            if (lastFd_ >= 0) ::close(lastFd_);
            lastFd_ = fd;
            lastRec_ = rec;
        }
        return;
    }
    std::unique_lock lock(walk_.mutex_);
    frames_.push_back({rec, fd, 0, folder.subCount});
    ++openFrames_;
    EvictIfNeeded();
    if (folder.subCount > 1 && walk_.idle_ > 0) walk_.workCv_.notify_one();
    lock.unlock();
    CloseNow();
}

// Under the lock: past the budget, the lowest open folder above the first gives up its
// descriptor; it is reopened from below or above when its turn comes.
void TWalker::EvictIfNeeded() {
    if (openFrames_ <= walk_.openPerWorker_) return;
    for (size_t i = 1; i + 1 < frames_.size(); ++i) {
        if (frames_[i].fd >= 0) {
            CloseLater(frames_[i].fd);
            frames_[i].fd = -1;
            --openFrames_;
            return;
        }
    }
}

// Reopens a folder whose descriptor was given up: up through ".." from the folder finished
// last, which lies below it, else down by name from the nearest ancestor still open. Either
// way it must be the same folder, or it is not used.
int TWalker::Reopen(uint32_t rec) {
    const TFolderRec& target = walk_.folders_[rec];
    if (lastFd_ >= 0 && walk_.folders_[lastRec_].depth > target.depth) {
        int fd = lastFd_;
        for (uint32_t up = walk_.folders_[lastRec_].depth - target.depth; up > 0 && fd >= 0; --up) {
            const int parent = ::openat(fd, "..", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
            if (fd != lastFd_) ::close(fd);
            fd = parent;
        }
        if (fd >= 0 && walk_.IsFolderOf(fd, target)) return fd;
        if (fd >= 0) ::close(fd);
    }
    return WalkDown(rec);
}

int TWalker::WalkDown(uint32_t rec) {
    const TFolderRec& target = walk_.folders_[rec];
    // The frames below the target are its ancestors; the first one is always open.
    const TFrame* anchor = nullptr;
    for (const TFrame& f : frames_) {
        if (walk_.folders_[f.rec].depth >= target.depth) break;
        if (f.fd >= 0) anchor = &f;
    }
    if (!anchor) return -1;
    std::vector<uint32_t> path;
    for (uint32_t r = rec; r != anchor->rec; r = walk_.folders_[r].parent) {
        if (walk_.folders_[r].depth <= walk_.folders_[anchor->rec].depth) return -1;
        path.push_back(r);
    }
    int fd = anchor->fd;
    for (auto it = path.rbegin(); it != path.rend() && fd >= 0; ++it) {
        const TFolderRec& step = walk_.folders_[*it];
        const int next = OpenSubfolder(fd, walk_.nodes_[step.node].Filename(),
                                       walk_.isRoot_ || (step.flags & TFolderRec::kOwned));
        if (fd != anchor->fd) ::close(fd);
        fd = next;
    }
    if (fd >= 0 && walk_.IsFolderOf(fd, target)) return fd;
    if (fd >= 0) ::close(fd);
    return -1;
}

void TWalker::CloseNow() {
    for (const int fd : toClose_)
        ::close(fd);
    toClose_.clear();
}

void TWalker::CloseAll() {
    {
        const std::lock_guard lock(walk_.mutex_);
        for (const TFrame& f : frames_)
            CloseLater(f.fd);
        frames_.clear();
        openFrames_ = 0;
        CloseLater(lastFd_);
        lastFd_ = -1;
        ++walk_.exited_;
        walk_.doneCv_.notify_all();
    }
    CloseNow();
}

} // namespace duskmap::walk
