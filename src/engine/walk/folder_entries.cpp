// SPDX-License-Identifier: MIT
#include "engine/walk/folder_entries.h"

#include <cerrno>
#include <cstddef>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <fstream>
#include <sstream>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include "engine/walk/folder_scan.h"

namespace duskmap::walk {

uint32_t EntryAttributes(std::string_view name, const TEntryKind& kind) {
    // Dot names are hidden whether or not the entry could be statted.
    uint32_t attributes = !name.empty() && name[0] == '.' ? uint32_t{kHidden} : 0u;
    // Only the listing's d_type is known here. Such an entry never gets read-only, a folder is
    // never a reparse point, and an unknown type (0) counts as a regular file.
    if (!kind.reached) {
        const unsigned char type = kind.listedType;
        return attributes | (type == DT_DIR                ? kDirectory
                             : type == DT_LNK              ? kReparsePoint
                             : type == DT_REG || type == 0 ? kArchive
                                                           : kSystem);
    }
    // Set only when no one may write. For example, mode 0444 sets read-only and 0644 does not.
    if ((kind.mode & 0222) == 0) attributes |= kReadOnly;
    // A folder the walk does not enter also gets the reparse point bit.
    if (S_ISDIR(kind.mode)) return attributes | kDirectory | (kind.entered ? 0u : kReparsePoint);
    // A link is a reparse point, and also a directory when its target is a folder.
    if (S_ISLNK(kind.mode))
        return attributes | kReparsePoint | (kind.linkToFolder ? kDirectory : 0u);
    // Devices, FIFOs and sockets end here as system.
    return attributes | (S_ISREG(kind.mode) ? kArchive : kSystem);
}

namespace {

// Older glibc headers know no mount ID field; the kernel puts it at byte 0x90 of the record.
static_assert(sizeof(struct statx) >= 0x98);
uint64_t mountIdOf(const struct statx& stx) {
    uint64_t id = 0;
    std::memcpy(&id, reinterpret_cast<const char*>(&stx) + 0x90, sizeof id);
    return id;
}

} // namespace

bool StatAt(int dirFd, const char* name, int flags, TEntryInfo& info) {
    struct statx stx {};
    // Birth time and mount ID are requested but may be missing. stx_mask tells which fields were
    // filled.
    constexpr unsigned kMask = STATX_BASIC_STATS | STATX_BTIME | STATX_MNT_ID;
    // AT_NO_AUTOMOUNT keeps the stat from triggering an automount on a mount point.
    if (::statx(dirFd, name, flags | AT_NO_AUTOMOUNT, kMask, &stx) == 0) {
        info.mode = stx.stx_mode;
        info.uid = stx.stx_uid;
        info.size = stx.stx_size;
        info.blocks = stx.stx_blocks;
        info.nlink = stx.stx_nlink;
        info.id = {makedev(stx.stx_dev_major, stx.stx_dev_minor), stx.stx_ino};
        info.hasMountId = (stx.stx_mask & STATX_MNT_ID) != 0;
        info.mountId = info.hasMountId ? mountIdOf(stx) : 0;
        info.modified = UnixToDateTime(stx.stx_mtime.tv_sec, stx.stx_mtime.tv_nsec);
        info.accessed = UnixToDateTime(stx.stx_atime.tv_sec, stx.stx_atime.tv_nsec);
        // The creation date is 0 when the file system gives no birth time.
        info.created = (stx.stx_mask & STATX_BTIME)
                           ? UnixToDateTime(stx.stx_btime.tv_sec, stx.stx_btime.tv_nsec)
                           : 0;
        return true;
    }
    // Only a kernel without statx falls back. Any other error belongs to the entry and is returned
    // with errno as statx left it.
    if (errno != ENOSYS) return false;
    struct stat st {};
    // fstatat gives no birth time and no mount ID, so both stay 0 below.
    if (::fstatat(dirFd, name, &st, flags) != 0) return false;
    info.mode = st.st_mode;
    info.uid = st.st_uid;
    info.size = static_cast<uint64_t>(st.st_size);
    info.blocks = static_cast<uint64_t>(st.st_blocks);
    info.nlink = st.st_nlink;
    info.id = {st.st_dev, st.st_ino};
    info.hasMountId = false;
    info.mountId = 0;
    info.modified = UnixToDateTime(st.st_mtim.tv_sec, static_cast<uint32_t>(st.st_mtim.tv_nsec));
    info.accessed = UnixToDateTime(st.st_atim.tv_sec, static_cast<uint32_t>(st.st_atim.tv_nsec));
    info.created = 0;
    return true;
}

int OpenSubfolder(int parentFd, const char* name, bool noAtime) {
    // O_NOFOLLOW refuses a symbolic link found at the name. O_DIRECTORY refuses anything that is
    // not a folder.
    constexpr int kFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
    if (noAtime) {
        const int fd = ::openat(parentFd, name, kFlags | O_NOATIME);
        // O_NOATIME fails with EPERM for a caller that neither owns the folder nor is privileged,
        // and the open is then retried without it. Any other error is final.
        if (fd >= 0 || errno != EPERM) return fd;
    }
    return ::openat(parentFd, name, kFlags);
}

int OpenRoot(const std::string& path) {
    int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    // Only a path too long for open takes the slow path.
    if (fd >= 0 || errno != ENAMETOOLONG) return fd;
    // Walks from / or from the current folder. Empty components from repeated or trailing slashes
    // are skipped.
    fd = ::open(path.starts_with('/') ? "/" : ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    size_t pos = 0;
    while (fd >= 0 && pos < path.size()) {
        const size_t end = std::min(path.find('/', pos), path.size());
        if (end > pos) {
            const std::string part = path.substr(pos, end - pos);
            // Each component is opened relative to the previous one, following links as open
            // would, and the previous descriptor is then closed.
            const int next = ::openat(fd, part.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
            // errno is saved across close, so a failed openat is the error reported.
            const int saved = errno;
            ::close(fd);
            errno = saved;
            fd = next;
        }
        pos = end + 1;
    }
    return fd;
}

std::string PathOfFd(int fd) {
    const std::string link = "/proc/self/fd/" + std::to_string(fd);
    // Room for 4096 bytes. readlink does not terminate the name, and a result that fills the
    // buffer may be cut short, so it is treated as unknown.
    std::string path(4096, '\0');
    const ssize_t n = ::readlink(link.c_str(), path.data(), path.size());
    if (n <= 0 || static_cast<size_t>(n) >= path.size()) return {};
    path.resize(static_cast<size_t>(n));
    return path;
}

std::string UnescapeMountPath(std::string_view field) {
    std::string out;
    out.reserve(field.size());
    for (size_t i = 0; i < field.size(); ++i) {
        // Only a backslash followed by three octal digits, the first 0..3 so the value fits a
        // byte. For example, \040 gives 4 * 8 = 32, a blank.
        if (field[i] == '\\' && i + 3 < field.size() && field[i + 1] >= '0' &&
            field[i + 1] <= '3' && field[i + 2] >= '0' && field[i + 2] <= '7' &&
            field[i + 3] >= '0' && field[i + 3] <= '7') {
            out += static_cast<char>((field[i + 1] - '0') * 64 + (field[i + 2] - '0') * 8 +
                                     (field[i + 3] - '0'));
            i += 3;
        } else {
            out += field[i];
        }
    }
    return out;
}

void TMountPoints::Load(const std::string& root) {
    // Each Load replaces the previous set.
    byIdentity_.clear();
    std::ifstream mountinfo("/proc/self/mountinfo");
    // With root "/home" the prefix is "/home/", which keeps "/home/a" and drops "/homework". The
    // size check drops "/home/" itself.
    const std::string prefix = root == "/" ? "/" : root + "/";
    for (std::string line; std::getline(mountinfo, line);) {
        // Fields: mount ID, parent ID, major:minor, root, mount point, ...
        std::istringstream fields(line);
        std::string id, parent, device, source, point;
        // Lines with fewer than five fields are skipped. Only the fifth field, the mount point, is
        // used.
        if (!(fields >> id >> parent >> device >> source >> point)) continue;
        const std::string path = UnescapeMountPath(point);
        if (!path.starts_with(prefix) || path.size() == prefix.size()) continue;
        struct stat st {};
        // Keyed by what lstat gives now, so a path that cannot be statted or is not a folder is
        // left out. Mounts on one folder share its identity.
        if (::lstat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) continue;
        byIdentity_.emplace(TIdentity{st.st_dev, st.st_ino}, path);
    }
}

} // namespace duskmap::walk
