// SPDX-License-Identifier: MIT
#pragma once

// The folder walk's view of single entries: what statx says about them, how a folder is opened
// and how mount points are told apart. Used only by the walk.

#include <cstdint>
#include <string>
#include <string_view>
#include <sys/types.h>
#include <unordered_map>
#include <vector>

#include "engine/mft_record.h"

namespace duskmap::walk {

// Device and inode: what makes a folder the same folder.
struct TIdentity {
    uint64_t device = 0;
    uint64_t inode = 0;
    bool operator==(const TIdentity&) const = default;
};
struct TIdentityHash {
    size_t operator()(const TIdentity& id) const {
        return static_cast<size_t>((id.inode * 0x9E3779B97F4A7C15ull) ^ (id.device << 17));
    }
};

// One entry's facts.
struct TEntryInfo {
    uint32_t mode = 0;
    uint32_t uid = 0;
    uint64_t size = 0;
    uint64_t blocks = 0;
    uint64_t nlink = 0;
    TIdentity id;
    uint64_t mountId = 0;
    bool hasMountId = false;
    double modified = 0, accessed = 0, created = 0;
};

// What the walk learned of an entry, for its attribute bits. Reached: statted, mode is its
// st_mode; entered: a folder the walk goes into (one it does not is a mount point or a folder met
// before); linkToFolder: a symbolic link whose target is a folder. Not reached (listed, but a
// folder without x permission keeps it from stat): listedType is the listing's d_type, 0 when
// the file system does not tell.
struct TEntryKind {
    bool reached = false;
    uint32_t mode = 0;
    bool entered = false;
    bool linkToFolder = false;
    unsigned char listedType = 0;
};

// The entry's bits as NTFS would keep them: hidden for a dot name, read-only without any write
// permission, directory for a folder or a link to one, reparse point for a symbolic link, a
// mount point or a folder met before, archive for a regular file, system for the rest (devices,
// FIFOs, sockets).
uint32_t EntryAttributes(std::string_view name, const TEntryKind& kind);

// statx of name relative to dirFd (flags as for statx; AT_EMPTY_PATH with "" for dirFd itself),
// fstatat where statx is missing. False with errno set on failure.
bool StatAt(int dirFd, const char* name, int flags, TEntryInfo& info);

// Opens a listed subfolder relative to its parent: never through a symbolic link, and without
// touching its access time when noAtime (allowed for the owner and for root). -1 with errno.
int OpenSubfolder(int parentFd, const char* name, bool noAtime);

// Opens the walk's root, which may be given as a link to a folder; a path longer than the kernel
// takes is opened one component at a time. -1 with errno.
int OpenRoot(const std::string& path);

// The path of the folder open as fd, from /proc/self/fd; empty when unknown.
std::string PathOfFd(int fd);

// Mount points below a folder, from /proc/self/mountinfo: what tells a mount point of the same
// device (a bind mount) from an ordinary folder where statx gives no mount ID.
class TMountPoints {
  public:
    // Reads the mount points strictly below root (an absolute path without a trailing "/").
    void Load(const std::string& root);
    bool Empty() const { return byIdentity_.empty(); }
    // Whether a folder of this identity, found at path, is a mount point. The path is asked for
    // only when the identity is that of some mount point's root.
    template <typename PathFn> bool IsMountPoint(const TIdentity& id, PathFn path) const {
        const auto range = byIdentity_.equal_range(id);
        if (range.first == range.second) return false;
        const std::string where = path();
        for (auto it = range.first; it != range.second; ++it) {
            if (it->second == where) return true;
        }
        return false;
    }

  private:
    std::unordered_multimap<TIdentity, std::string, TIdentityHash> byIdentity_;
};

// A mountinfo path field with its octal escapes ("\040" for a blank) undone.
std::string UnescapeMountPath(std::string_view field);

} // namespace duskmap::walk
