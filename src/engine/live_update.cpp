// SPDX-License-Identifier: MIT
#include "engine/live_update.h"

#include <algorithm>
#include <cerrno>
#include <dirent.h>
#include <fcntl.h>
#include <linux/openat2.h>
#include <set>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include "engine/walk/folder_entries.h"
#include "engine/ntfs_files.h"

namespace duskmap {

using walk::StatAt;
using walk::TEntryInfo;

// Queues one changed path, split at its last slash into folder and name; a path without a slash
// belongs to the folder "". An empty name, as after a trailing slash, is refused. Returns true
// only when the queue was empty before, and every accepted call moves lastAdd_.
bool TLiveQueue::Add(std::string_view path) {
    const size_t slash = path.rfind('/');
    const std::string folder(slash == std::string_view::npos ? std::string_view()
                                                             : path.substr(0, slash));
    const std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
    if (name.empty()) return false;
    const auto now = std::chrono::steady_clock::now();
    const std::lock_guard lock(mutex_);
    const bool wasEmpty = folders_.empty();
    lastAdd_ = now;
    TEntry& entry = folders_[folder];
    if (!entry.whole) {
        entry.names.emplace(name);
        // A storm is bounded: past this the folder is read once, whole.
        if (entry.names.size() > TLiveUpdate::kListWholeFolder) {
            entry.whole = true;
            entry.names.clear();
            if (!storm_) stormSince_ = now;
            storm_ = true;
        }
    }
    return wasEmpty;
}

// Marks a folder to be read whole and drops any names queued for it; unlike Add, it does not move
// lastAdd_ or start a storm.
bool TLiveQueue::AddFolder(std::string_view relative) {
    const std::lock_guard lock(mutex_);
    const bool wasEmpty = folders_.empty();
    TEntry& entry = folders_[std::string(relative)];
    entry.whole = true;
    entry.names.clear();
    return wasEmpty;
}

// The queue is swapped out under the lock so adders wait only for the swap, and the list is built
// afterwards. A whole folder comes back with no names, which Look reads as a whole listing.
std::vector<TLiveQueue::TFolder> TLiveQueue::Take() {
    std::map<std::string, TEntry> taken;
    {
        const std::lock_guard lock(mutex_);
        taken.swap(folders_);
        storm_ = false;
    }
    std::vector<TFolder> result;
    result.reserve(taken.size());
    // In path order a folder comes before the folders inside it.
    for (auto& [relative, entry] : taken) {
        TFolder folder{relative, {}};
        if (!entry.whole) folder.names.assign(entry.names.begin(), entry.names.end());
        result.push_back(std::move(folder));
    }
    return result;
}

// True while a storm runs, adds keep coming within quiet, and the storm has lasted less than
// longest. With quiet at 200 ms it ends after 200 ms without an Add, whatever longest is.
bool TLiveQueue::Storming(std::chrono::milliseconds quiet,
                          std::chrono::milliseconds longest) const {
    const auto now = std::chrono::steady_clock::now();
    const std::lock_guard lock(mutex_);
    return storm_ && now - lastAdd_ < quiet && now - stormSince_ < longest;
}

bool TLiveQueue::Empty() const {
    const std::lock_guard lock(mutex_);
    return folders_.empty();
}

void TLiveQueue::Clear() {
    const std::lock_guard lock(mutex_);
    folders_.clear();
    storm_ = false;
}

TSubtreeWalk::TSubtreeWalk() = default;
TSubtreeWalk::TSubtreeWalk(TSubtreeWalk&&) noexcept = default;
TSubtreeWalk& TSubtreeWalk::operator=(TSubtreeWalk&&) noexcept = default;
TSubtreeWalk::~TSubtreeWalk() = default;

// Walks path as a scan of its own. The callback stores files plus folders found into files and
// cancels once cancel is set; raw lives as long as scan, which holds the callback. After an error,
// a cancel or with no root, the result has no scan; otherwise it carries the root's device and
// inode, so a graft can check that the folder is still the same.
TSubtreeWalk WalkSubtree(const std::string& path, std::atomic<int64_t>* files,
                         const std::atomic<bool>* cancel, uint32_t threads) {
    TSubtreeWalk result;
    result.path = path;
    auto scan = TNTFS_FILES::CreateSlow(path);
    scan->FWalkOptions.threads = threads;
    if (files || cancel) {
        TNTFS_FILES* raw = scan.get();
        scan->OnProgress = [files, cancel, raw](int32_t, int64_t numFiles, int64_t numDirs) {
            if (files) files->store(numFiles + numDirs);
            if (cancel && cancel->load()) raw->CancelProcess();
        };
    }
    scan->ProcessMFTRecords();
    if (scan->WasError || scan->Cancelled() || !scan->Root()) return result;
    result.device = scan->Device();
    result.inode = scan->InodeOf(scan->Root());
    result.scan = std::move(scan);
    return result;
}

namespace {

// What the walk makes of an entry, from its statx facts (see TWalker::StoreChunk); enter tells
// whether a folder is to be walked.
TMFT_RECORD factsOf(int dirFd, const char* name, const TEntryInfo& info, bool sameMount,
                    bool& enter) {
    // Classifies an entry as folder_scan's AddEntry does, minus hard-link counting. A real folder
    // is entered only on the root's mount, other-mount folders and links get kReparsePoint, and a
    // link to a folder becomes a folder that is never entered.
    TMFT_RECORD facts;
    enter = false;
    uint32_t attributes = name[0] == '.' ? uint32_t{kHidden} : 0u;
    facts.ModifiedDate = info.modified;
    facts.LastAccessDate = info.accessed;
    facts.CreatedDate = info.created;
    if ((info.mode & 0222) == 0) attributes |= kReadOnly;
    bool folder = false;
    if (S_ISDIR(info.mode)) {
        folder = true;
        attributes |= kDirectory;
        enter = sameMount;
        if (!enter) attributes |= kReparsePoint;
    } else if (S_ISLNK(info.mode)) {
        attributes |= kReparsePoint;
        TEntryInfo target;
        folder = StatAt(dirFd, name, 0, target) && S_ISDIR(target.mode);
        if (folder) {
            attributes |= kDirectory;
        } else {
            facts.FileSize = info.size;
            facts.AllocSize = info.blocks * 512;
        }
    } else {
        const bool regular = S_ISREG(info.mode);
        attributes |= regular ? kArchive : kSystem;
        facts.FileSize = regular ? info.size : 0;
        facts.AllocSize = info.blocks * 512;
    }
    facts.DOSAttrib = attributes;
    // The same flag value that the scans give every folder node.
    if (folder) facts.SetFileRecFlags(2);
    return facts;
}

// LastAccessDate is left out, so a read alone never counts as a change.
bool sameFacts(const TMFT_RECORD& a, const TMFT_RECORD& b) {
    return a.DOSAttrib == b.DOSAttrib && a.FileSize == b.FileSize && a.AllocSize == b.AllocSize &&
           a.ModifiedDate == b.ModifiedDate && a.CreatedDate == b.CreatedDate;
}

// openat2 where the kernel has it: the whole path resolved without a link and within one mount.
int openBeneath(int rootFd, const std::string& relative) {
    open_how how{};
    how.flags = O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NOFOLLOW;
    // The kernel refuses a link anywhere in the path, a crossing into another mount and any escape
    // above rootFd. The caller falls back to its own walk on ENOSYS or EPERM.
    how.resolve = RESOLVE_NO_SYMLINKS | RESOLVE_NO_XDEV | RESOLVE_BENEATH | RESOLVE_NO_MAGICLINKS;
    const char* path = relative.empty() ? "." : relative.c_str();
    return static_cast<int>(::syscall(SYS_openat2, rootFd, path, &how, sizeof how));
}

} // namespace

// Learns the root's mount id, and its device for when mount ids are missing, once for the later
// same-mount tests. New nodes are numbered past the largest record number in the scan: a largest
// of 1000 gives 1001.
TLiveUpdate::TLiveUpdate(TScan& scan) : scan_(scan) {
    if (const TMFT_RECORD* root = scan_.Root()) rootPath_ = scan_.GetFullPath(root);
    const int fd = openRoot();
    TEntryInfo info;
    if (fd >= 0 && StatAt(fd, "", AT_EMPTY_PATH, info)) {
        rootMount_ = info.mountId;
        hasMount_ = info.hasMountId;
        rootDevice_ = info.id.device;
    }
    if (fd >= 0) ::close(fd);
    for (size_t i = 0; i < scan_.FFileList.size(); ++i) {
        if (const TMFT_RECORD* n = scan_.FFileList[i])
            nextRecNo_ = std::max(nextRecNo_, n->RecNo());
    }
    ++nextRecNo_;
}

TLiveUpdate::~TLiveUpdate() = default;

// Opened for each look, never kept: a kept descriptor would hold a scanned drive mounted.
int TLiveUpdate::openRoot() const {
    // -1 when the scan had no root; the caller owns and closes any descriptor returned.
    if (rootPath_.empty()) return -1;
    const int fd = walk::OpenRoot(rootPath_);
    TEntryInfo info;
    if (fd < 0) return -1;
    // The root must still be the folder that was scanned.
    const uint64_t inode = scan_.InodeOf(scan_.Root());
    // An inode or a device of 0 means the scan does not know it, and that check is skipped.
    if (!StatAt(fd, "", AT_EMPTY_PATH, info) || (inode != 0 && inode != info.id.inode) ||
        (scan_.Device() != 0 && scan_.Device() != info.id.device)) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// Opens a folder given relative to the root, refusing links and other mounts; an empty path
// returns the root descriptor itself.
int TLiveUpdate::openFolder(std::string_view relative) const {
    const int rootFd = openRoot();
    if (rootFd < 0) return -1;
    const std::string path(relative);
    const int fd = openBeneath(rootFd, path);
    // A success, or a failure other than ENOSYS or EPERM, ends here, and the root descriptor is
    // closed as no longer needed.
    if (fd >= 0 || (errno != ENOSYS && errno != EPERM)) {
        ::close(rootFd);
        return fd;
    }
    // Without openat2: one component at a time, none a link, each on the root's mount.
    int at = rootFd;
    size_t pos = 0;
    while (at >= 0 && pos < path.size()) {
        const size_t end = std::min(path.find('/', pos), path.size());
        const std::string part = path.substr(pos, end - pos);
        pos = end + 1;
        // Empty components from doubled slashes are skipped; pos has already moved, so the loop
        // still advances.
        if (part.empty()) continue;
        const int next = walk::OpenSubfolder(at, part.c_str(), false);
        ::close(at);
        at = next;
        TEntryInfo info;
        // Each step is checked against the root's mount id, or against its device when mount ids
        // are unknown. A step onto another mount fails with EXDEV.
        if (at >= 0 && (!StatAt(at, "", AT_EMPTY_PATH, info) ||
                        (hasMount_ ? info.mountId != rootMount_ : info.id.device != rootDevice_))) {
            ::close(at);
            at = -1;
            errno = EXDEV;
        }
    }
    return at;
}

// Finds a folder's child by name through a per-folder map that is built on first use and dropped
// by Finish, leaving deleted children out. An empty name only builds the map; a name that is
// absent gives nullptr.
const TMFT_RECORD* TLiveUpdate::child(const TMFT_RECORD* folder, std::string_view name) {
    auto [it, made] = byName_.try_emplace(folder);
    // A folder added since the last Finish has no children list yet: all it holds is in the map.
    if (made && !added_.contains(folder)) {
        for (const TMFT_RECORD* c : scan_.Children(folder)) {
            if (!c->Deleted()) it->second.emplace(c->Name(), c);
        }
    }
    const auto found = it->second.find(name);
    return found == it->second.end() ? nullptr : found->second;
}

// Follows the path from the root one name at a time; empty components are skipped, a missing name
// gives nullptr, and "" gives the root.
const TMFT_RECORD* TLiveUpdate::folderAt(std::string_view relative) {
    const TMFT_RECORD* at = scan_.Root();
    size_t pos = 0;
    while (at && pos < relative.size()) {
        const size_t end = std::min(relative.find('/', pos), relative.size());
        if (end > pos) at = child(at, relative.substr(pos, end - pos));
        pos = end + 1;
    }
    return at;
}

// The removal is stamped with the generation so that a graft of an older walk does not bring the
// name back; structure_ makes Finish recompute folder sizes.
void TLiveUpdate::remove(const TMFT_RECORD* node) {
    if (node->ParentMFTRec && generation_ != 0)
        removedAt_[{node->ParentMFTRec, std::string(node->Name())}] = generation_;
    if (node->ParentMFTRec) {
        auto it = byName_.find(node->ParentMFTRec);
        if (it != byName_.end()) it->second.erase(node->Name());
    }
    scan_.MarkDeleted(node);
    structure_ = true;
}

void TLiveUpdate::add(const TMFT_RECORD* folder, const TMFT_RECORD& facts, std::string_view name,
                      uint64_t inode) {
    child(folder, name); // the folder's names are known before one is added
    TScanItem item;
    item.facts = facts;
    item.facts.SetRecNo(nextRecNo_++);
    item.facts.SetParentRec(folder->RecNo());
    // facts may be a node of a walk's scan, whose parent pointer names a node of that scan, so the
    // parent goes in item.parent instead.
    item.facts.ParentMFTRec = nullptr;
    item.parent = folder;
    item.name = name;
    item.inode = inode;
    const TMFT_RECORD* node = scan_.AddItem(item);
    // child ran first: had byName_[folder] been created here, child would later find the map
    // already made and skip loading the existing children.
    byName_[folder][node->Name()] = node;
    // Until Finish, a folder added here has no children list in the scan, so child must not load
    // one.
    if (node->IsFolder()) added_.insert(node);
    if (generation_ != 0) touched_[node] = generation_;
    structure_ = true;
}

// Brings one folder up to date from a queued report and returns false only when the path leads to
// no node. A node that is gone, not a folder, marked kReparsePoint, unopenable or replaced counts
// as done. Up to kListWholeFolder names are looked at one by one; with no names, or more than
// that, every known and every listed name is looked at.
bool TLiveUpdate::Look(std::string_view relative, std::span<const std::string> names,
                       uint64_t taken) {
    const TMFT_RECORD* folder = folderAt(relative);
    if (!folder) return false;
    if (folder->Deleted() || !folder->IsFolder() || folder->Has(kReparsePoint)) return true;
    // Walked whole after these reports were taken: the walk saw what they report.
    if (const auto walked = walked_.find(folder);
        taken != 0 && walked != walked_.end() && walked->second >= taken)
        return true;
    const int fd = openFolder(relative);
    if (fd < 0) return true;
    TEntryInfo self;
    const uint64_t inode = scan_.InodeOf(folder);
    // Another folder now at this path is not this node's: its parent's look replaces it.
    if (!StatAt(fd, "", AT_EMPTY_PATH, self) || (inode != 0 && self.id.inode != inode)) {
        ::close(fd);
        return true;
    }
    // Entries coming and going change the folder's own dates, reported to no one else.
    TMFT_RECORD own = *folder;
    own.ModifiedDate = self.modified;
    own.LastAccessDate = self.accessed;
    own.CreatedDate = self.created;
    if (!sameFacts(own, *folder)) {
        scan_.SetFacts(folder, own);
        facts_ = true;
    }
    if (!names.empty() && names.size() <= kListWholeFolder) {
        for (const std::string& name : names)
            lookAt(fd, folder, name);
        ::close(fd);
        return true;
    }
    // A storm or a whole folder: what it holds now and what it held, each looked at once.
    std::set<std::string> all;
    // Builds the folder's map so its known names merge with the listing: a known name no longer on
    // disk fails its stat and is removed, and a new name is added.
    child(folder, {});
    for (const auto& [name, node] : byName_[folder])
        all.emplace(name);
    // fdopendir gets a duplicate because closedir closes it, and fd is still needed for the stats.
    if (const int listFd = ::dup(fd); listFd >= 0) {
        if (DIR* dir = ::fdopendir(listFd)) {
            while (const dirent* e = ::readdir(dir)) {
                const std::string_view name = e->d_name;
                if (name != "." && name != "..") all.emplace(name);
            }
            ::closedir(dir);
        } else {
            ::close(listFd);
        }
    }
    for (const std::string& name : all)
        lookAt(fd, folder, name);
    ::close(fd);
    return true;
}

// Reconciles one name of folder with the disk. Empty names, ".", ".." and names with a slash are
// refused, so a look never leaves the folder. A failed stat removes the node only when the name is
// gone (ENOENT or ENOTDIR); other errors keep it.
void TLiveUpdate::lookAt(int fd, const TMFT_RECORD* folder, const std::string& name) {
    if (name.empty() || name == "." || name == ".." || name.find('/') != std::string::npos) return;
    const TMFT_RECORD* old = child(folder, name);
    TEntryInfo info;
    if (!StatAt(fd, name.c_str(), AT_SYMLINK_NOFOLLOW, info)) {
        if (old && (errno == ENOENT || errno == ENOTDIR)) remove(old);
        return;
    }
    // Mount ids are compared when both sides have them, devices otherwise.
    const bool sameMount =
        hasMount_ && info.hasMountId ? info.mountId == rootMount_ : info.id.device == rootDevice_;
    bool enter = false;
    const TMFT_RECORD facts = factsOf(fd, name.c_str(), info, sameMount, enter);
    if (old) {
        const uint64_t inode = scan_.InodeOf(old);
        // The item is the same when the inode agrees (0 means unknown) and it is still a folder or
        // not and a link or not. Its facts are then updated in place and stamped for grafts;
        // otherwise the old node goes and a new one takes the name.
        const bool same = (inode == 0 || inode == info.id.inode) &&
                          old->IsFolder() == facts.IsFolder() &&
                          old->Has(kReparsePoint) == facts.Has(kReparsePoint);
        if (same) {
            if (!sameFacts(*old, facts)) {
                scan_.SetFacts(old, facts);
                facts_ = true;
                if (generation_ != 0) touched_[old] = generation_;
            }
            return;
        }
        remove(old);
    }
    add(folder, facts, name, info.id.inode);
    if (!enter) return;
    const TMFT_RECORD* added = child(folder, name);
    // With walks deferred, the new folder is queued with its path and inode; otherwise it is
    // walked now.
    if (deferWalks_) {
        walks_.push_back({added, scan_.GetFullPath(added), info.id.inode});
        return;
    }
    // A folder that arrives is mostly small: one thread walks it.
    TSubtreeWalk walk = WalkSubtree(scan_.GetFullPath(added), nullptr, nullptr, 1);
    // Grafted only when the walked root is still the inode and device just stat'ed, so a folder
    // swapped in meanwhile is not attached.
    if (walk.scan && walk.inode == info.id.inode && walk.device == info.id.device)
        Graft(added, std::move(walk));
}

// Merges a walk of folder into the tree, refusing when folder is gone or is not a folder, or when
// its inode or device differ from the walk's root. generation_ stamps this walk: looks stamped
// later in touched_ or removedAt_ win over what the walk read.
bool TLiveUpdate::Graft(const TMFT_RECORD* folder, TSubtreeWalk walk) {
    if (!walk.scan || !folder || folder->Deleted() || !folder->IsFolder()) return false;
    const uint64_t inode = scan_.InodeOf(folder);
    if ((inode != 0 && inode != walk.inode) ||
        (scan_.Device() != 0 && scan_.Device() != walk.device))
        return false;
    // The walk's nodes are matched by name with those below the folder: what is still the
    // same item keeps its node (and its row, selected or open), read again; the rest comes
    // and goes.
    TNTFS_FILES& sub = *walk.scan;
    const size_t count = sub.FFileList.size();
    // Added, changed or removed by a look after the walk began: the look knows better.
    const auto newer = [this](const TMFT_RECORD* node) {
        const auto t = touched_.find(node);
        return generation_ != 0 && t != touched_.end() && t->second > generation_;
    };
    std::vector<const TMFT_RECORD*> made(count, nullptr);
    std::vector<bool> kept(count, false); // made[i] is a node that was there before
    // Existing nodes the walk found, which the sweep below keeps.
    std::unordered_set<const TMFT_RECORD*> seen;
    std::vector<const TMFT_RECORD*> matchedFolders{folder};
    walked_[folder] = generation_;
    // The walk's root maps onto folder itself, and only its dates come from the walk.
    if (const size_t rootAt = sub.PositionOf(sub.Root()); rootAt < count) {
        made[rootAt] = folder;
        kept[rootAt] = true;
        TMFT_RECORD facts = *folder;
        facts.ModifiedDate = sub.Root()->ModifiedDate;
        facts.LastAccessDate = sub.Root()->LastAccessDate;
        facts.CreatedDate = sub.Root()->CreatedDate;
        if (!sameFacts(*folder, facts)) {
            scan_.SetFacts(folder, facts);
            facts_ = true;
        }
    }
    // The walk lists every folder before the nodes inside it.
    for (size_t i = 0; i < count; ++i) {
        const TMFT_RECORD* n = sub.FFileList[i];
        // made maps each walk node's parent to a node of this tree. A node whose parent was
        // skipped has no such node and is skipped too, and so is its whole subtree.
        if (!n || made[i] || !n->ParentMFTRec) continue;
        const size_t parentAt = sub.PositionOf(n->ParentMFTRec);
        const TMFT_RECORD* parent = parentAt < count ? made[parentAt] : nullptr;
        if (!parent) continue;
        const uint64_t itsInode = sub.InodeOf(n);
        // Under a kept parent, the old child of that name is matched; under a freshly added parent
        // everything is new and is added at once.
        if (kept[parentAt]) {
            if (const TMFT_RECORD* old = child(parent, n->Name())) {
                const uint64_t oldInode = scan_.InodeOf(old);
                if ((oldInode == 0 || oldInode == itsInode) && old->IsFolder() == n->IsFolder() &&
                    old->Has(kReparsePoint) == n->Has(kReparsePoint)) {
                    // A look stamped after the walk began knows newer facts, which the walk must
                    // not overwrite.
                    if (!sameFacts(*old, *n) && !newer(old)) {
                        scan_.SetFacts(old, *n);
                        facts_ = true;
                    }
                    made[i] = old;
                    kept[i] = true;
                    seen.insert(old);
                    if (old->IsFolder()) {
                        matchedFolders.push_back(old);
                        walked_[old] = generation_;
                    }
                    continue;
                }
                if (newer(old)) continue; // replaced since the walk read it
                remove(old);
            } else if (const auto r = removedAt_.find({parent, std::string(n->Name())});
                       generation_ != 0 && r != removedAt_.end() && r->second > generation_) {
                continue; // gone since the walk read it
            }
        }
        add(parent, *n, n->Name(), itsInode);
        made[i] = child(parent, n->Name());
        seen.insert(made[i]);
        if (made[i]->IsFolder()) walked_[made[i]] = generation_;
    }
    // What the walk did not find is gone.
    for (const TMFT_RECORD* matched : matchedFolders) {
        child(matched, {});
        std::vector<const TMFT_RECORD*> gone;
        for (const auto& [name, node] : byName_[matched])
            if (!seen.contains(node) && !newer(node)) gone.push_back(node);
        for (const TMFT_RECORD* node : gone)
            remove(node);
    }
    if (sub.FIncompleteFolders > 0) {
        scan_.FIncompleteFolders += sub.FIncompleteFolders;
        auto& paths = scan_.FIncompleteFolderPaths;
        for (std::string& path : sub.FIncompleteFolderPaths) {
            // At most kIncompleteNamed paths are kept, in sorted order.
            if (paths.size() >= static_cast<size_t>(kIncompleteNamed)) break;
            paths.push_back(std::move(path));
        }
        std::sort(paths.begin(), paths.end());
    }
    return true;
}

// Applies what looks and grafts changed: a structure change recomputes folder sizes, while a
// change of facts only recalculates the totals. The name maps and the added set are dropped, since
// a folder counts as newly added only until Finish. Returns whether anything changed.
bool TLiveUpdate::Finish() {
    const bool any = structure_ || facts_;
    if (structure_) {
        scan_.CalculateDirSizes(true, false);
    } else if (facts_) {
        scan_.RecalculateTotals();
    }
    structure_ = facts_ = false;
    byName_.clear();
    added_.clear();
    return any;
}

} // namespace duskmap
