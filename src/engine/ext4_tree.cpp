// SPDX-License-Identifier: MIT
// The tree made from an ext2/3/4 file system's tables, as the folder walk would make it.
#include <algorithm>
#include <cerrno>
#include <dirent.h>
#include <ext2fs/ext2fs.h>
extern "C" {
#include <et/com_err.h>
}
#include <fcntl.h>
#include <sys/stat.h>

#include "engine/ext4_reader.h"
#include "engine/walk/folder_entries.h"
#include "engine/ntfs_files.h"
#include "platform/mounts.h"
#include "base/translation.h"

namespace duskmap::ext4 {

using walk::TFolderRec;

// Looks up an inode's facts in one of two ways. A subtree read keeps a hash index. A whole read
// keeps facts_ in ascending inode order within each group, with groupFirst_[g] and
// groupFirst_[g+1] bounding group g. Example with 8192 inodes per group: ino 8195 gives group 1
// and guess 2, so the lookup tries begin[2] first and falls back to a binary search.
const TFacts* TExtReader::Find(uint32_t ino) const {
    if (subtree_) {
        const auto it = factIndex_.find(ino);
        return it == factIndex_.end() ? nullptr : &facts_[it->second];
    }
    // Inode 0 and numbers past the inode count are not inodes, and zero inodes per group would
    // make the division below divide by zero.
    if (ino == 0 || ino > inodeCount_ || fs_->super->s_inodes_per_group == 0) return nullptr;
    const uint64_t group = (ino - 1) / fs_->super->s_inodes_per_group;
    // groupFirst_ needs an entry past the group for its end bound, so a group beyond the tables
    // read gives null.
    if (group + 1 >= groupFirst_.size()) return nullptr;
    const auto begin = facts_.begin() + groupFirst_[group];
    const auto end = facts_.begin() + groupFirst_[group + 1];
    // Used inodes mostly lie packed at the start of their group: try the place it would have.
    const uint64_t guess = ino - 1 - group * fs_->super->s_inodes_per_group;
    if (guess < static_cast<uint64_t>(end - begin) &&
        begin[static_cast<ptrdiff_t>(guess)].ino == ino)
        return &begin[static_cast<ptrdiff_t>(guess)];
    // lower_bound relies on each group's facts being sorted by inode number.
    const auto it = std::lower_bound(begin, end, ino,
                                     [](const TFacts& f, uint32_t value) { return f.ino < value; });
    return it != end && it->ino == ino ? &*it : nullptr;
}

// Climbs parent links until record 0 and leaves out the root's own name, then joins the names in
// reverse order. For root → "a" → "b" it collects [b, a] and returns "/a/b"; for the root itself
// it returns "".
std::string TExtReader::FolderPath(uint32_t rec) const {
    std::vector<std::string_view> parts;
    for (uint32_t r = rec; r != 0; r = folders_[r].parent)
        parts.push_back(nodes_[folders_[r].node].Name());
    std::string path;
    for (auto it = parts.rbegin(); it != parts.rend(); ++it) {
        path += '/';
        path += *it;
    }
    return path;
}

void TExtReader::NoteIncomplete(uint32_t rec, std::string_view name) {
    // Every damaged folder is counted, but only the first kIncompleteNamed get a path stored.
    if (incomplete_++ >= kIncompleteNamed) return;
    std::string path(nodes_[0].Name());
    path += FolderPath(rec);
    if (!name.empty()) {
        // When rec is the root, the path is just the root's name, which may already end in '/';
        // this check avoids writing a doubled slash.
        if (!path.ends_with('/')) path += '/';
        path += name;
    }
    scan_.FIncompleteFolderPaths.push_back(std::move(path));
}

// Whether a symbolic link leads to a folder, as stat through it tells the walk.
bool TExtReader::LinkIsFolder(uint32_t rec, const TEntry& e, uint32_t linkIno) {
    // On a mounted file system the kernel follows the link through the real path, so links that
    // leave this file system are judged as the walk judges them.
    if (!source_.mountPoint.empty()) {
        const std::string path =
            source_.mountPoint + FolderPath(rec) + "/" + std::string(e.name, e.length);
        struct stat st {};
        return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
    }
    // An image: followed inside it, "/" being its root.
    std::string target;
    // One hop counter is shared by the whole resolution, nested links included.
    int hops = 0;
    if (!LinkTarget(linkIno, target)) return false;
    // The resolution starts at the folder that holds the link, so relative targets resolve from
    // there.
    const ext2_ino_t found = Resolve(static_cast<ext2_ino_t>(folders_[rec].id.inode), target, hops);
    ext2_inode inode{};
    return found != 0 && ext2fs_read_inode(fs_, found, &inode) == 0 && LINUX_S_ISDIR(inode.i_mode);
}

// The text of a symbolic link, every size checked against what was read; false when it cannot
// be read.
bool TExtReader::LinkTarget(ext2_ino_t ino, std::string& target) {
    const size_t inodeSize = EXT2_INODE_SIZE(fs_->super);
    // The buffer is at least the size of ext2_inode_large, so an on-disk inode of any size, and
    // the large fields, stay inside it.
    std::vector<uint8_t> raw(std::max(inodeSize, sizeof(ext2_inode_large)));
    auto* inode = reinterpret_cast<ext2_inode*>(raw.data());
    if (ext2fs_read_inode_full(fs_, ino, inode, static_cast<int>(inodeSize)) != 0) return false;
    const uint64_t size = EXT2_I_SIZE(inode);
    // Only symbolic links with a size from 1 to 4095 bytes are read.
    if (!LINUX_S_ISLNK(inode->i_mode) || size == 0 || size >= 4096) return false;
    if (inode->i_flags & EXT4_INLINE_DATA_FL) {
        size_t got = 0;
        if (ext2fs_inline_data_size(fs_, ino, &got) != 0 || got > 65536) return false;
        std::vector<uint8_t> data(got);
        size_t again = 0;
        // The inline size is asked for first and then read back. Both reads must agree, or the
        // text is refused.
        if (ext2fs_inline_data_get(fs_, ino, inode, data.data(), &again) != 0 || again != got)
            return false;
        target.assign(reinterpret_cast<const char*>(data.data()), std::min<size_t>(size, got));
        return true;
    }
    // A short target is stored in the i_block array itself, with no data block.
    if (size < sizeof(inode->i_block)) {
        target.assign(reinterpret_cast<const char*>(inode->i_block), size);
        return true;
    }
    blk64_t block = 0;
    // Otherwise logical block 0 is mapped, and the block number is checked against the first data
    // block and the block count before it is read.
    if (ext2fs_bmap2(fs_, ino, inode, nullptr, 0, 0, nullptr, &block) != 0 ||
        block < fs_->super->s_first_data_block || block >= blockCount_)
        return false;
    std::vector<uint8_t> data(blockSize_);
    if (io_channel_read_blk64(fs_->io, block, 1, data.data()) != 0) return false;
    target.assign(reinterpret_cast<const char*>(data.data()), std::min<size_t>(size, blockSize_));
    return true;
}

// The inode path leads to from folder at, links followed (at most 40 in all, as the kernel
// allows); 0 when it leads nowhere.
ext2_ino_t TExtReader::Resolve(ext2_ino_t at, std::string_view path, int& hops) {
    // An absolute target restarts at the root of this file system, not at the host's root.
    if (path.starts_with('/')) at = EXT2_ROOT_INO;
    while (!path.empty()) {
        const size_t slash = path.find('/');
        const std::string part(path.substr(0, slash));
        path = slash == std::string_view::npos ? std::string_view() : path.substr(slash + 1);
        // Empty parts, which come from doubled or trailing slashes, and "." are skipped. ".." is
        // looked up like any other name.
        if (part.empty() || part == ".") continue;
        ext2_inode folder{};
        // Each step must start from a folder; a path through a file leads nowhere.
        if (ext2fs_read_inode(fs_, at, &folder) != 0 || !LINUX_S_ISDIR(folder.i_mode)) return 0;
        ext2_ino_t next = 0;
        if (ext2fs_lookup(fs_, at, part.c_str(), static_cast<int>(part.size()), nullptr, &next) !=
            0)
            return 0;
        ext2_inode found{};
        if (ext2fs_read_inode(fs_, next, &found) != 0) return 0;
        if (LINUX_S_ISLNK(found.i_mode)) {
            std::string target;
            if (++hops > 40 || !LinkTarget(next, target)) return 0;
            // A link in the middle of a path is resolved from the folder holding it, and the walk
            // then goes on from its target.
            next = Resolve(at, target, hops);
            if (next == 0) return 0;
        }
        at = next;
    }
    return at;
}

// Writes this folder's entries into consecutive slots starting at slots_. It appends a folder
// record for each subfolder not entered before; Build lists those subfolders later.
void TExtReader::List(uint32_t rec) {
    const TFacts* self = Find(static_cast<uint32_t>(folders_[rec].id.inode));
    // A folder without facts or without a folder record gets no entries.
    if (!self || self->dir == kNone) return;
    const TDir& d = dirs_[self->dir];
    // Only folders on the way to a mount build path strings, so other folders skip that string
    // work.
    const bool mountPath = !onMountPath_.empty() && onMountPath_[rec];
    const std::string base = mountPath ? FolderPath(rec) : std::string();
    // Both arrays are grown to hold every entry before any slot is written; a failed growth throws
    // bad_alloc.
    if (!nodes_.Grow(slots_ + d.count) || !inodes_.Grow(slots_ + d.count)) throw std::bad_alloc();
    TFolderRec& folder = folders_[rec];
    folder.firstEntry = slots_;
    folder.entryCount = d.count;
    std::vector<uint32_t> subs;
    std::vector<std::pair<uint64_t, bool>> subIds;
    bool incompleteFolder = d.damaged;
    for (uint32_t i = 0; i < d.count; ++i) {
        const TEntry& e = entries_[d.first + i];
        const uint32_t slot = slots_++;
        TMFT_RECORD& node = nodes_[slot];
        TNTFS_FILES::SetStoredName(&node, e.name, e.length);
        inodes_[slot] = e.ino;
        // Names starting with a dot are marked hidden.
        uint32_t attributes = e.name[0] == '.' ? uint32_t{kHidden} : 0u;
        bool isFolder = false;
        const TFacts* f = Find(e.ino);
        walk::TEntryInfo mounted;
        bool isMount = false;
        if (mountPath) {
            const std::string path = base + "/" + std::string(e.name, e.length);
            if (mountPoints_.contains(path))
                isMount = walk::StatAt(AT_FDCWD, (source_.mountPoint + path).c_str(),
                                       AT_SYMLINK_NOFOLLOW, mounted);
        }
        if (isMount) {
            // Another file system's root: listed as the walk sees it, never entered.
            node.ModifiedDate = mounted.modified;
            node.LastAccessDate = mounted.accessed;
            node.CreatedDate = mounted.created;
            // The node carries the mounted root's inode, as stat reports it, instead of the
            // covered inode.
            inodes_[slot] = mounted.id.inode;
            if ((mounted.mode & 0222) == 0) attributes |= kReadOnly;
            if (S_ISDIR(mounted.mode)) {
                isFolder = true;
                attributes |= kDirectory | kReparsePoint;
            } else {
                attributes |= S_ISREG(mounted.mode) ? kArchive : kSystem;
                node.FileSize = S_ISREG(mounted.mode) ? mounted.size : 0;
                // The block count is in 512-byte units.
                node.AllocSize = mounted.blocks * 512;
            }
        } else if (!f) {
            // Listed but its inode is not in use or cannot be read: kept by name alone.
            isFolder = e.type == DT_DIR;
            attributes |= isFolder                      ? kDirectory
                          : e.type == DT_LNK            ? kReparsePoint
                          : e.type == DT_REG || !e.type ? kArchive
                                                        : kSystem;
            incompleteFolder = true;
            // The parent is marked incomplete, and a subfolder that could not be read is also
            // named on its own.
            if (isFolder) NoteIncomplete(rec, {e.name, e.length});
        } else {
            node.ModifiedDate = f->modified;
            node.LastAccessDate = f->accessed;
            node.CreatedDate = f->created;
            if ((f->mode & 0222) == 0) attributes |= kReadOnly;
            if (LINUX_S_ISDIR(f->mode)) {
                isFolder = true;
                attributes |= kDirectory;
                // The facts are found through a const pointer, so its index is used to reach the
                // mutable element.
                TFacts& facts = facts_[static_cast<size_t>(f - facts_.data())];
                // The entered flag makes each folder inode descend only once. A second entry for
                // it, including one pointing back at the root, gets the reparse-point flag and is
                // not entered.
                if (!facts.entered) {
                    facts.entered = true;
                    subs.push_back(slot);
                    // The second value says whether the subfolder lies on the way to a mount; it
                    // becomes that subfolder's onMountPath_ mark.
                    subIds.emplace_back(e.ino, mountPath &&
                                                   towardsMounts_.contains(
                                                       base + "/" + std::string(e.name, e.length)));
                } else {
                    attributes |= kReparsePoint; // a folder met before
                }
            } else if (LINUX_S_ISLNK(f->mode)) {
                attributes |= kReparsePoint;
                // A link to a folder is flagged as a folder but has no size and is never entered.
                isFolder = LinkIsFolder(rec, e, e.ino);
                if (isFolder) {
                    attributes |= kDirectory;
                } else {
                    node.FileSize = f->size;
                    node.AllocSize = f->blocks * 512;
                }
            } else {
                const bool regular = LINUX_S_ISREG(f->mode);
                attributes |= regular ? kArchive : kSystem;
                node.FileSize = regular ? f->size : 0;
                node.AllocSize = f->blocks * 512;
                // Regular files with more than one link go to links_ with device and inode. links_
                // is handed to AdoptWalkResult together with the nodes.
                if (regular && f->links > 1) links_.push_back({slot, {device_, e.ino}});
            }
        }
        node.DOSAttrib = attributes;
        if (isFolder) node.SetFileRecFlags(2);
    }
    // Each damaged folder is noted once, under its own path.
    if (incompleteFolder) NoteIncomplete(rec);
    if (subs.empty()) return;
    if (!folders_.Grow(folderCount_ + subs.size())) throw std::bad_alloc();
    if (!onMountPath_.empty()) onMountPath_.resize(folderCount_ + subs.size());
    TFolderRec& parent = folders_[rec];
    // Each parent's subfolders take consecutive records appended at folderCount_, which keeps them
    // in entry order.
    parent.firstSub = folderCount_;
    parent.subCount = static_cast<uint32_t>(subs.size());
    for (size_t i = 0; i < subs.size(); ++i) {
        TFolderRec& sub = folders_[folderCount_];
        sub.node = subs[i];
        sub.parent = rec;
        sub.depth = parent.depth + 1;
        sub.id = {device_, subIds[i].first};
        // onMountPath_ was resized to the new folder count, so its indices match the folder
        // records.
        if (!onMountPath_.empty()) onMountPath_[folderCount_] = subIds[i].second;
        ++folderCount_;
    }
}

// Record 0 is the root's node, inode and folder; its name is cut to UINT16_MAX because the stored
// length is 16 bits.
void TExtReader::Build(uint32_t rootIno) {
    nodes_.Grow(1);
    inodes_.Grow(1);
    folders_.Grow(1);
    slots_ = 1;
    folderCount_ = 1;
    TMFT_RECORD& root = nodes_[0];
    root.SetFileRecFlags(2);
    const std::string_view rootName = std::string_view(source_.rootName).substr(0, UINT16_MAX);
    TNTFS_FILES::SetStoredName(&root, rootName_.Store(rootName),
                               static_cast<uint16_t>(rootName.size()));
    const TFacts* facts = Find(rootIno);
    if (facts) {
        root.ModifiedDate = facts->modified;
        root.LastAccessDate = facts->accessed;
        root.CreatedDate = facts->created;
        // The root is marked entered, so an entry pointing back at it is not listed as a subfolder
        // again.
        facts_[static_cast<size_t>(facts - facts_.data())].entered = true;
    }
    inodes_[0] = rootIno;
    folders_[0].id = {device_, rootIno};
    if (!source_.mountPoint.empty()) {
        // Mount points strictly below the scanned folder, as the walk finds them.
        const std::string prefix = source_.mountPoint == "/" ? "/" : source_.mountPoint + "/";
        for (const TMount& m : ReadMounts()) {
            if (!m.mountPoint.starts_with(prefix) || m.mountPoint.size() == prefix.size()) continue;
            std::string relative = m.mountPoint.substr(prefix.size() - 1);
            mountPoints_.insert(relative);
            for (size_t slash = relative.rfind('/'); slash != 0 && slash != std::string::npos;
                 slash = relative.rfind('/', slash - 1))
                towardsMounts_.insert(relative.substr(0, slash));
        }
        // onMountPath_ stays empty when there are no mounts below, which turns off every mount
        // check in List.
        if (!mountPoints_.empty()) onMountPath_.assign(1, 1);
    }
    // Depth first, each folder's entries before its subfolders': the order the walk's nodes
    // are put in, so that putting these in order moves nothing.
    List(0);
    std::vector<std::pair<uint32_t, uint32_t>> stack{{0, 0}}; // folder record, subfolders done
    // Each pass lists the next unlisted subfolder of the top record and then descends into it.
    // When all its subfolders are done, the record is popped.
    while (!stack.empty()) {
        const uint32_t rec = stack.back().first;
        const uint32_t done = stack.back().second;
        if (done == folders_[rec].subCount) {
            stack.pop_back();
            continue;
        }
        ++stack.back().second;
        const uint32_t sub = folders_[rec].firstSub + done;
        List(sub);
        stack.emplace_back(sub, 0);
    }
}

void TExtReader::Run() {
    if (!Open()) return;
    Report(0, true);
    uint32_t rootIno = EXT2_ROOT_INO;
    // An empty folder means the whole file system.
    const bool whole = source_.folder == "/" || source_.folder.empty();
    if (!whole) {
        ext2_ino_t ino = 0;
        if (const errcode_t err =
                ext2fs_namei(fs_, EXT2_ROOT_INO, EXT2_ROOT_INO, source_.folder.c_str(), &ino)) {
            Fail(Formatted(Translate("Cannot read the ext2/3/4 file system on %s: %s"),
                           source_.device.c_str(), error_message(err)));
            return;
        }
        rootIno = ino;
    }
    // A whole read goes through the inode tables and then the folder blocks, stopping after the
    // first failure; a subtree read starts from the folder found.
    const bool read = whole ? ReadInodes() && ReadFolderBlocks() : ReadSubtree(rootIno);
    if (read) {
        OrderEntries();
        const TFacts* root = Find(rootIno);
        if (!root || !LINUX_S_ISDIR(root->mode)) {
            Fail(Formatted(Translate("The root of the ext2/3/4 file system on %s is not a folder"),
                           source_.device.c_str()));
            return;
        }
    } else if (scan_.WasError) {
        return;
    }
    // A cancelled read keeps the root alone.
    if (!read) entries_.clear();
    // Building from inode 0 finds no facts, so the root has no dates and no entries.
    Build(read ? rootIno : 0);
    // Lost inode groups have no folder that lists them, so the incomplete count is at least the
    // damaged group count.
    if (damagedGroups_ > 0 && incomplete_ == 0) {
        // Groups whose inodes could not be read leave nothing to point at, but they were lost.
        incomplete_ = damagedGroups_;
    }
    scan_.FIncompleteFolders = incomplete_;
    std::sort(scan_.FIncompleteFolderPaths.begin(), scan_.FIncompleteFolderPaths.end());
    Report(100, true);
    // OnPhase is optional and is called only when set.
    if (scan_.OnPhase) scan_.OnPhase(TScanPhase::Ordering);
    // The name stores move along with the nodes and the links into the walk result; facts and
    // folder records are released before the handover.
    std::vector<TNameStore> names;
    names.push_back(std::move(rootName_));
    names.push_back(std::move(entryNames_));
    facts_ = {};
    dirs_ = {};
    walk::AdoptWalkResult(
        scan_,
        {nodes_, inodes_, device_, slots_, folders_, folderCount_, {}, std::move(links_), names});
    entries_ = {};
}

} // namespace duskmap::ext4
