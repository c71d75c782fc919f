/*
 * Builds a scan's node tree by walking a folder on disk with POSIX calls. TFolderWalk::Run makes
 * the root node, then ScanFolder recurses depth first, reading each folder's entries with
 * getdents64 or, where that call is missing, readdir. AddEntry turns each entry's statx or fstatat
 * facts into a node with attribute bits, sizes and dates, and collects the subfolders to enter;
 * ScanFolder visits them only after the whole folder is listed. The counters, the next record
 * number, the root device and the hard-link set are shared by the whole recursion, so DoSlowMode
 * builds a fresh walk for each scan.
 */
#include "engine/folder_scan.h"

#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <memory>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/sysmacros.h>
#include <unistd.h>
#include <unordered_set>
#include <vector>

#include "app/debug_log.h"
#include "engine/ntfs_files.h"

namespace duskmap {

namespace {

// Attribute bits that AddEntry ORs into each node's DOSAttrib; one node can carry several, as a
// link to a folder carries both kDirectory and kReparsePoint.
constexpr uint32_t kReadOnly = 0x1, kHidden = 0x2, kSystem = 0x4, kDirectory = 0x10,
                   kArchive = 0x20, kReparsePoint = 0x400;

// One entry's facts, from statx or lstat.
struct TEntryInfo {
    mode_t mode = 0;
    uint64_t size = 0;
    uint64_t blocks = 0;
    uint64_t nlink = 0;
    // Together with device, identifies one file across its hard-linked names.
    uint64_t inode = 0;
    dev_t device = 0;
    // Dates in TDateTime days from UnixToDateTime; created stays 0 when no birth time is known.
    double modified = 0, accessed = 0, created = 0;
};

// Owns one descriptor and closes it on destruction unless it is negative, so a failed open (-1)
// can be wrapped too; copying is deleted so the descriptor is closed only once.
class TFileDescriptor {
  public:
    explicit TFileDescriptor(int fd) : fd_(fd) {}
    ~TFileDescriptor() {
        if (fd_ >= 0) ::close(fd_);
    }
    TFileDescriptor(const TFileDescriptor&) = delete;
    TFileDescriptor& operator=(const TFileDescriptor&) = delete;
    int get() const { return fd_; }

  private:
    int fd_;
};

// Fills info for name relative to dirFd, and flags decide whether a final link is followed. statx
// is tried first, and fstatat answers only when the kernel lacks statx (ENOSYS). fstatat gives no
// birth time, so created keeps its prior value, which is 0 for a fresh TEntryInfo. Any other statx
// failure returns false.
bool statEntry(int dirFd, const char* name, int flags, TEntryInfo& info) {
    struct statx stx {};
    // AT_NO_AUTOMOUNT keeps the stat from triggering an automount at this name.
    if (::statx(dirFd, name, flags | AT_NO_AUTOMOUNT, STATX_BASIC_STATS | STATX_BTIME, &stx) == 0) {
        info.mode = stx.stx_mode;
        info.size = stx.stx_size;
        info.blocks = stx.stx_blocks;
        info.nlink = stx.stx_nlink;
        info.inode = stx.stx_ino;
        info.device = makedev(stx.stx_dev_major, stx.stx_dev_minor);
        info.modified = UnixToDateTime(stx.stx_mtime.tv_sec, stx.stx_mtime.tv_nsec);
        info.accessed = UnixToDateTime(stx.stx_atime.tv_sec, stx.stx_atime.tv_nsec);
        // The kernel may return no birth time even when asked; stx_mask tells whether it did.
        info.created = (stx.stx_mask & STATX_BTIME)
                           ? UnixToDateTime(stx.stx_btime.tv_sec, stx.stx_btime.tv_nsec)
                           : 0;
        return true;
    }
    if (errno != ENOSYS) return false;
    struct stat st {};
    if (::fstatat(dirFd, name, &st, flags) != 0) return false;
    info.mode = st.st_mode;
    info.size = static_cast<uint64_t>(st.st_size);
    info.blocks = static_cast<uint64_t>(st.st_blocks);
    info.nlink = st.st_nlink;
    info.inode = st.st_ino;
    info.device = st.st_dev;
    info.modified = UnixToDateTime(st.st_mtim.tv_sec, static_cast<uint32_t>(st.st_mtim.tv_nsec));
    info.accessed = UnixToDateTime(st.st_atim.tv_sec, static_cast<uint32_t>(st.st_atim.tv_nsec));
    return true;
}

// Opens a folder; paths longer than the kernel takes are
// opened one component at a time.
int openFolder(const std::string& path, bool followLink) {
    const int noFollow = followLink ? 0 : O_NOFOLLOW;
    int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | noFollow | O_CLOEXEC);
    if (fd >= 0 || errno != ENAMETOOLONG) return fd;
    // Too long for one call, so the walk starts at "/" or the current folder and opens each
    // component beneath it. For "/a//b" that is "/", then "a", then "b", with the empty component
    // between the slashes skipped.
    fd = ::open(path.starts_with('/') ? "/" : ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    size_t pos = 0;
    while (fd >= 0 && pos < path.size()) {
        const size_t end = std::min(path.find('/', pos), path.size());
        if (end > pos) {
            const std::string part = path.substr(pos, end - pos);
            const int next =
                ::openat(fd, part.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
            ::close(fd);
            // The parent is closed before each step, so only one descriptor is open at a time; a
            // failed step leaves -1, which ends the loop and is returned.
            fd = next;
        }
        pos = end + 1;
    }
    return fd;
}

// A file's identity across names: hard links share device and inode.
struct TLinkKey {
    dev_t device;
    uint64_t inode;
    bool operator==(const TLinkKey&) const = default;
};
struct TLinkKeyHash {
    size_t operator()(const TLinkKey& k) const {
        return std::hash<uint64_t>()(k.inode * 31 + k.device);
    }
};

class TFolderWalk {
  public:
    explicit TFolderWalk(TNTFS_FILES& scan) : scan_(scan) {}

    // Gives the root the same flag value that AddEntry gives every folder node and names it after
    // the source path. The root's device becomes the one that every subfolder must share to be
    // entered.
    void Run() {
        PMFT_RECORD root = scan_.NewNode();
        root->SetRecNo(5);
        root->SetFileRecFlags(2);
        std::string& source = scan_.FSource;
        // Keeps "/" as it is; otherwise the trailing slash goes, so paths built from the root get
        // no doubled slash.
        if (source.size() > 1 && source.ends_with('/')) source.pop_back();
        scan_.SetName(root, source);
        scan_.AddFileRec(root);
        scan_.AddDirRec(root);
        TEntryInfo info;
        // Flags 0 follow a link, so a root given as a link takes the folder's date and device. If
        // this stat fails, rootDevice_ stays 0 and subfolders on any nonzero device are listed but
        // not entered.
        if (statEntry(AT_FDCWD, source.c_str(), 0, info)) {
            root->ModifiedDate = info.modified;
            rootDevice_ = info.device;
        }
        DebugLogNoThrow("DoSlowMode - SlowScanFolder");
        ScanFolder(root, source, 1.0);
        // A last report of 100 with the final counts, whether or not the walk was cancelled.
        if (scan_.OnProgress) scan_.OnProgress(100, files_, folders_);
    }

  private:
    // share is this folder's part of the whole progress, 1.0 for the root. A folder with no
    // subfolders to enter adds its share at once; otherwise the share is split evenly among its
    // subfolders. Under a root with four subfolders each gets 0.25, and each of two subfolders
    // inside one of those gets 0.125.
    void ScanFolder(PMFT_RECORD folder, const std::string& path, double share) {
        if (scan_.Cancelled()) return;
        std::vector<PMFT_RECORD> subfolders;
        {
            // The root may be given as a link to a folder; links below it are never followed.
            const TFileDescriptor fd(openFolder(path, folder->RecNo() == 5));
            // A failed open leaves the folder empty; the portable reader runs only when the fast
            // reader reports the call missing.
            if (fd.get() >= 0 && !ReadEntriesFast(fd.get(), folder, subfolders)) {
                ReadEntriesPortable(fd.get(), folder, subfolders);
            }
        }
        if (subfolders.empty()) {
            progress_ += share;
            ReportProgress();
            return;
        }
        const double childShare = share / static_cast<double>(subfolders.size());
        const std::string prefix = path.ends_with('/') ? path : path + "/";
        for (PMFT_RECORD sub : subfolders) {
            if (scan_.Cancelled()) return;
            ScanFolder(sub, prefix + std::string(sub->Name()), childShare);
            ReportProgress();
        }
    }

    // Reports a whole percent: a progress_ of 0.375 gives 37.
    void ReportProgress() {
        if (scan_.OnProgress)
            scan_.OnProgress(static_cast<int32_t>(progress_ * 100), files_, folders_);
    }

    // getdents64 reads whole blocks of entries; false when the call is not available here.
    bool ReadEntriesFast(int fd, PMFT_RECORD folder, std::vector<PMFT_RECORD>& subfolders) {
        // One buffer per thread, kept between calls; the 8-byte alignment lets records be read in
        // place as dirent64.
        alignas(8) static thread_local char buffer[65536];
        bool first = true;
        while (true) {
            const long n = ::syscall(SYS_getdents64, fd, buffer, sizeof buffer);
            if (n < 0) {
                // Only a failure on the first call can mean that getdents64 is unsupported, and
                // then false sends the caller to readdir; a later failure keeps the entries
                // already added.
                if (first && (errno == ENOSYS || errno == EINVAL)) return false;
                return true; // the folder vanished or cannot be read: what was read stays
            }
            if (n == 0) return true;
            first = false;
            // Records vary in length, and d_reclen steps from one to the next within the n bytes
            // filled.
            for (long offset = 0; offset < n;) {
                const auto* entry = reinterpret_cast<const dirent64*>(buffer + offset);
                offset += entry->d_reclen;
                AddEntry(fd, entry->d_name, folder, subfolders);
            }
        }
    }

    void ReadEntriesPortable(int fd, PMFT_RECORD folder, std::vector<PMFT_RECORD>& subfolders) {
        // closedir closes whatever fdopendir was given, so it gets a duplicate and fd stays owned
        // by ScanFolder's TFileDescriptor. A failed dup gives -1, which fdopendir rejects, and the
        // function returns.
        DIR* dir = ::fdopendir(::dup(fd));
        if (!dir) return;
        while (const dirent* entry = ::readdir(dir))
            AddEntry(::dirfd(dir), entry->d_name, folder, subfolders);
        ::closedir(dir);
    }

    // Makes a node for one entry of folder, counts it as a file or a folder, and appends it to
    // subfolders when it is a folder on the root's device. Nodes are numbered upward in the order
    // entries are read.
    void AddEntry(int dirFd, const char* name, PMFT_RECORD folder,
                  std::vector<PMFT_RECORD>& subfolders) {
        // Skips "." and ".." but keeps every other name starting with a dot; such names are marked
        // hidden below.
        if (name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0'))) return;
        TEntryInfo info;
        if (!statEntry(dirFd, name, AT_SYMLINK_NOFOLLOW, info)) return; // vanished meanwhile

        PMFT_RECORD node = scan_.NewNode();
        node->SetRecNo(nextNumber_++);
        node->SetParentRec(folder->RecNo());
        node->ParentMFTRec = folder;
        node->ModifiedDate = info.modified;
        node->LastAccessDate = info.accessed;
        node->CreatedDate = info.created;
        scan_.SetName(node, name);

        uint32_t attributes = 0;
        if (name[0] == '.') attributes |= kHidden;
        // With no write bit for owner, group or others, the entry is read-only.
        if ((info.mode & 0222) == 0) attributes |= kReadOnly;
        bool folderEntry = false;
        bool enter = false;
        if (S_ISDIR(info.mode)) {
            folderEntry = true;
            attributes |= kDirectory;
            // Another filesystem mounted here is listed, never entered.
            enter = info.device == rootDevice_;
            if (!enter) attributes |= kReparsePoint;
        } else if (S_ISLNK(info.mode)) {
            attributes |= kReparsePoint;
            // The link is stat'ed again, following it. A link to a folder becomes a folder node,
            // but enter stays false, so it is never walked; a dangling link or a link to a file
            // keeps the link's own size.
            TEntryInfo target;
            folderEntry = statEntry(dirFd, name, 0, target) && S_ISDIR(target.mode);
            if (folderEntry) {
                attributes |= kDirectory;
            } else {
                node->FileSize = info.size;
                // Blocks count 512-byte units whatever the filesystem's block size, so 8 blocks
                // give 4096 bytes.
                node->AllocSize = info.blocks * 512;
            }
        } else {
            // Devices, sockets and pipes get kSystem and size 0 but keep their allocation.
            attributes |= S_ISREG(info.mode) ? kArchive : kSystem;
            node->FileSize = S_ISREG(info.mode) ? info.size : 0;
            node->AllocSize = info.blocks * 512;
            // Every name of a hard-linked file counts its size; the allocation counts once.
            if (S_ISREG(info.mode) && info.nlink > 1 &&
                !seenLinks_.insert({info.device, info.inode}).second) {
                // The first name seen inserts the key and counts; each later name of the same
                // inode finds the key and is flagged.
                node->SetDoNotCountFlag(true);
            }
        }
        node->DOSAttrib = attributes;
        scan_.AddFileRec(node);
        if (folderEntry) {
            node->SetFileRecFlags(2);
            scan_.AddDirRec(node);
            ++folders_;
            if (enter) subfolders.push_back(node);
        } else {
            ++files_;
        }
    }

    TNTFS_FILES& scan_;
    // Entering subfolders is limited to this device; it is 0 until Run stats the root.
    dev_t rootDevice_ = 0;
    // Each entry takes the next number; the root's 5 is set separately.
    uint64_t nextNumber_ = 24;
    int64_t files_ = 0;
    int64_t folders_ = 0;
    double progress_ = 0;
    // Device and inode of every regular file with more than one link seen so far.
    std::unordered_set<TLinkKey, TLinkKeyHash> seenLinks_;
};

} // namespace

// 25569 is where Unix time 0 falls on this day scale, so 86400 seconds give 25570.0 and 43200
// seconds give 25569.5.
double UnixToDateTime(int64_t seconds, uint32_t nanoseconds) {
    return 25569.0 + (static_cast<double>(seconds) + nanoseconds / 1e9) / 86400.0;
}

void DoSlowMode(TNTFS_FILES& scan) {
    TFolderWalk(scan).Run();
}

} // namespace duskmap
