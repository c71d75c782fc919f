#include "platform/file_removal.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <dirent.h>
#include <fcntl.h>
#include <optional>
#include <set>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

namespace duskmap {

namespace {

std::string errorText(int error) {
    return std::strerror(error);
}

std::string parentOf(const std::string& path) {
    const size_t slash = path.find_last_of('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

std::string nameOf(const std::string& path) {
    const size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// One folder being emptied: its listing, where it sits and what it is, so that it can be
// opened again from its parent when descriptors run short, and checked to be the same folder.
struct TOpenFolder {
    DIR* dir = nullptr;
    std::string name; // in the parent folder
    std::string path; // for reports
    dev_t dev = 0;
    ino_t ino = 0;
};

constexpr size_t kMaxOpenFolders = 64;

// Which mount an item belongs to: the mount id where the kernel gives one (a bind mount of a
// folder of the same filesystem has its own), else the device. root: the item is the top of a
// mount (a mount point).
struct TMountIdentity {
    uint64_t id = 0;
    bool root = false;
};

std::optional<TMountIdentity> mountOf(int dirFd, const char* name) {
    struct statx sx {};
    if (::statx(dirFd, name, AT_SYMLINK_NOFOLLOW | AT_NO_AUTOMOUNT, STATX_MNT_ID | STATX_INO,
                &sx) != 0)
        return std::nullopt;
    TMountIdentity identity;
    identity.id = (sx.stx_mask & STATX_MNT_ID)
                      ? sx.stx_mnt_id
                      : (uint64_t{sx.stx_dev_major} << 32 | sx.stx_dev_minor);
    identity.root = (sx.stx_attributes_mask & STATX_ATTR_MOUNT_ROOT) &&
                    (sx.stx_attributes & STATX_ATTR_MOUNT_ROOT);
    return identity;
}

} // namespace

std::vector<TRemovalFailure> DeletePermanently(const std::string& path,
                                               TRemovalProgress* progress) {
    std::vector<TRemovalFailure> failures;
    const auto fail = [&failures](const std::string& what, int error) {
        failures.push_back({what, errorText(error)});
    };
    const auto counted = [progress] {
        if (progress) progress->items.fetch_add(1, std::memory_order_relaxed);
    };
    struct stat top {};
    if (::lstat(path.c_str(), &top) != 0) {
        fail(path, errno);
        return failures;
    }
    if (!S_ISDIR(top.st_mode)) {
        if (::unlink(path.c_str()) != 0) {
            fail(path, errno);
        } else {
            counted();
        }
        return failures;
    }
    const int parentFd = ::open(parentOf(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (parentFd < 0) {
        fail(path, errno);
        return failures;
    }
    // A filesystem mounted on the folder is not the folder's to delete: nothing of it goes.
    struct stat parentStat {};
    const auto topMount = mountOf(parentFd, nameOf(path).c_str());
    const auto parentMount = mountOf(parentFd, ".");
    if (::fstat(parentFd, &parentStat) != 0 || parentStat.st_dev != top.st_dev ||
        (topMount && topMount->root) ||
        (topMount && parentMount && topMount->id != parentMount->id)) {
        failures.push_back({path, "a filesystem is mounted here; left alone"});
        ::close(parentFd);
        return failures;
    }
    std::vector<TOpenFolder> stack;
    // Items met once and left in place (failed, or another filesystem): a folder listed again
    // after it was reopened skips them instead of walking into them once more.
    std::set<std::pair<dev_t, ino_t>> leftAlone;
    // Opens a folder below fd by name, refusing a symbolic link and anything but the folder
    // that was seen there.
    const auto openFolder = [](int fd, const std::string& name, dev_t dev, ino_t ino) -> DIR* {
        const int child =
            ::openat(fd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (child < 0) return nullptr;
        struct stat st {};
        if (::fstat(child, &st) != 0 || st.st_dev != dev || st.st_ino != ino) {
            ::close(child);
            errno = ESTALE;
            return nullptr;
        }
        DIR* dir = ::fdopendir(child);
        if (!dir) ::close(child);
        return dir;
    };
    const auto fdOfParent = [&](size_t level) {
        return level == 0 ? parentFd : ::dirfd(stack[level - 1].dir);
    };
    // Folders above the deepest ones are closed when descriptors run short and opened again
    // from the nearest open ancestor when the walk comes back to them.
    const auto reopen = [&](size_t level) -> bool {
        size_t first = level;
        while (first > 0 && !stack[first - 1].dir)
            --first;
        for (size_t l = first; l <= level; ++l) {
            TOpenFolder& f = stack[l];
            f.dir = openFolder(fdOfParent(l), f.name, f.dev, f.ino);
            if (!f.dir) return false;
        }
        return true;
    };
    {
        DIR* dir = openFolder(parentFd, nameOf(path), top.st_dev, top.st_ino);
        if (!dir) {
            fail(path, errno);
            ::close(parentFd);
            return failures;
        }
        stack.push_back({dir, nameOf(path), path, top.st_dev, top.st_ino});
    }
    while (!stack.empty()) {
        if (progress && progress->cancel.load(std::memory_order_relaxed)) break;
        const size_t level = stack.size() - 1;
        if (!stack[level].dir && !reopen(level)) {
            fail(stack[level].path, errno);
            stack.pop_back();
            continue;
        }
        TOpenFolder& folder = stack[level];
        errno = 0;
        const dirent* entry = ::readdir(folder.dir);
        if (!entry) {
            const int error = errno;
            ::closedir(folder.dir);
            const std::string name = folder.name, where = folder.path;
            const std::pair<dev_t, ino_t> identity{folder.dev, folder.ino};
            stack.pop_back();
            if (error != 0) fail(where, error);
            const int parent = stack.empty() ? parentFd : -1;
            if (!stack.empty() && !stack.back().dir && !reopen(stack.size() - 1)) {
                fail(where, errno);
                continue;
            }
            if (::unlinkat(stack.empty() ? parent : ::dirfd(stack.back().dir), name.c_str(),
                           AT_REMOVEDIR) != 0) {
                // A folder left non-empty by an earlier failure needs no second report.
                if (errno != ENOTEMPTY && errno != EEXIST) fail(where, errno);
                leftAlone.insert(identity);
            } else {
                counted();
            }
            continue;
        }
        const std::string name = entry->d_name;
        if (name == "." || name == "..") continue;
        const std::string childPath = folder.path + "/" + name;
        const int fd = ::dirfd(folder.dir);
        struct stat st {};
        if (::fstatat(fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
            if (errno != ENOENT) fail(childPath, errno);
            continue;
        }
        if (leftAlone.contains({st.st_dev, st.st_ino})) continue;
        if (S_ISDIR(st.st_mode)) {
            const auto childMount = mountOf(fd, name.c_str());
            if (st.st_dev != top.st_dev || (childMount && childMount->root) ||
                (childMount && topMount && childMount->id != topMount->id)) {
                failures.push_back({childPath, "a filesystem is mounted here; left alone"});
                leftAlone.insert({st.st_dev, st.st_ino});
                continue;
            }
            if (stack.size() >= kMaxOpenFolders) {
                // Keep the deepest ones open; the walk opens the others again on its way back.
                for (size_t l = 0; l + kMaxOpenFolders / 2 < stack.size(); ++l) {
                    if (stack[l].dir) {
                        ::closedir(stack[l].dir);
                        stack[l].dir = nullptr;
                    }
                }
            }
            DIR* dir = openFolder(::dirfd(stack.back().dir), name, st.st_dev, st.st_ino);
            if (!dir) {
                fail(childPath, errno);
                leftAlone.insert({st.st_dev, st.st_ino});
                continue;
            }
            stack.push_back({dir, name, childPath, st.st_dev, st.st_ino});
            continue;
        }
        if (::unlinkat(fd, name.c_str(), 0) != 0) {
            fail(childPath, errno);
            leftAlone.insert({st.st_dev, st.st_ino});
        } else {
            counted();
        }
    }
    for (TOpenFolder& f : stack) {
        if (f.dir) ::closedir(f.dir);
    }
    ::close(parentFd);
    return failures;
}

namespace {

// A path as a trashinfo file writes it: bytes other than unreserved characters and "/" as %XX.
std::string percentEncoded(const std::string& path) {
    std::string out;
    for (const unsigned char c : path) {
        if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
            std::strchr("-_.~/", c)) {
            out += static_cast<char>(c);
        } else {
            char hex[4];
            std::snprintf(hex, sizeof hex, "%%%02X", c);
            out += hex;
        }
    }
    return out;
}

std::string homeTrash() {
    const char* data = std::getenv("XDG_DATA_HOME");
    if (data && *data == '/') return std::string(data) + "/Trash";
    const char* home = std::getenv("HOME");
    return std::string(home ? home : "") + "/.local/share/Trash";
}

bool makeFolder(const std::string& path, mode_t mode) {
    if (::mkdir(path.c_str(), mode) == 0) return true;
    struct stat st {};
    return errno == EEXIST && ::lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool makeFolders(const std::string& path, mode_t mode) {
    for (size_t at = 1; at <= path.size(); ++at) {
        if (at == path.size() || path[at] == '/') {
            if (!makeFolder(path.substr(0, at), mode)) return false;
        }
    }
    return true;
}

// The top of the filesystem that holds path: its highest folder on the same device.
std::string topOf(const std::string& path, dev_t dev) {
    std::string top = parentOf(path);
    for (;;) {
        if (top == "/") return top;
        const std::string up = parentOf(top);
        struct stat st {};
        if (::lstat(up.c_str(), &st) != 0 || st.st_dev != dev) return top;
        top = up;
    }
}

struct TTrash {
    std::string folder; // holds files/ and info/
    std::string topdir; // the filesystem's top for a trash there; empty for the home trash
};

// Where an item on device dev goes: the home trash when it lies on that device, else a trash
// at the top of the item's filesystem (an admin's shared .Trash with the sticky bit, not a link,
// or the user's own .Trash-$uid).
std::optional<TTrash> trashFor(const std::string& path, dev_t dev) {
    const std::string home = homeTrash();
    const std::string homeData = parentOf(home);
    struct stat st {};
    if (makeFolders(homeData, 0700) && ::stat(homeData.c_str(), &st) == 0 && st.st_dev == dev &&
        makeFolder(home, 0700))
        return TTrash{home, {}};
    const std::string top = topOf(path, dev);
    const std::string uid = std::to_string(::getuid());
    const std::string shared = (top == "/" ? "" : top) + "/.Trash";
    if (::lstat(shared.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && (st.st_mode & S_ISVTX) &&
        makeFolder(shared + "/" + uid, 0700))
        return TTrash{shared + "/" + uid, top};
    const std::string own = (top == "/" ? "" : top) + "/.Trash-" + uid;
    if (makeFolder(own, 0700) && ::lstat(own.c_str(), &st) == 0 && st.st_uid == ::getuid())
        return TTrash{own, top};
    return std::nullopt;
}

} // namespace

std::string TrashFolderFor(const std::string& path) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) return {};
    const auto trash = trashFor(path, st.st_dev);
    return trash ? trash->folder : std::string();
}

std::vector<TRemovalFailure> MoveToTrash(const std::string& path) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) return {{path, errorText(errno)}};
    const auto trash = trashFor(path, st.st_dev);
    if (!trash) return {{path, "no trash on this filesystem can take it"}};
    const std::string files = trash->folder + "/files", info = trash->folder + "/info";
    if (!makeFolder(files, 0700) || !makeFolder(info, 0700))
        return {{path, "cannot create the trash folder " + trash->folder}};
    std::string shown = path;
    if (!trash->topdir.empty() && trash->topdir != "/" && path.starts_with(trash->topdir + "/"))
        shown = path.substr(trash->topdir.size() + 1); // relative to the filesystem's top
    char date[32];
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    ::localtime_r(&now, &local);
    std::strftime(date, sizeof date, "%Y-%m-%dT%H:%M:%S", &local);
    const std::string text =
        "[Trash Info]\nPath=" + percentEncoded(shown) + "\nDeletionDate=" + date + "\n";
    // The info file is made first, exclusively: it reserves the name in the trash.
    // The info file adds ".trashinfo" to the name: a long name is shortened in the trash (the
    // info file keeps the whole original path for restoring).
    std::string base = nameOf(path);
    if (base.size() > 200) base.resize(200);
    for (int n = 1; n < 10000; ++n) {
        const std::string name = n == 1 ? base : base + "." + std::to_string(n);
        const std::string infoFile = info + "/" + name + ".trashinfo";
        const int fd = ::open(infoFile.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        if (fd < 0) {
            if (errno == EEXIST) continue;
            return {{path, "cannot write to the trash: " + errorText(errno)}};
        }
        const bool written =
            ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
        const bool closed = ::close(fd) == 0;
        if (!written || !closed) {
            ::unlink(infoFile.c_str());
            return {{path, "cannot write to the trash"}};
        }
        // Never over an item already in the trash under that name (one without its info).
        const std::string target = files + "/" + name;
        int moved = ::renameat2(AT_FDCWD, path.c_str(), AT_FDCWD, target.c_str(), RENAME_NOREPLACE);
        if (moved != 0 && errno == EINVAL) {
            struct stat existing {};
            moved = ::lstat(target.c_str(), &existing) == 0
                        ? (errno = EEXIST, -1)
                        : ::rename(path.c_str(), target.c_str());
        }
        if (moved != 0) {
            const int error = errno;
            ::unlink(infoFile.c_str());
            if (error == EEXIST) continue;
            return {{path, errorText(error)}};
        }
        return {};
    }
    return {{path, "too many items of this name in the trash"}};
}

} // namespace duskmap
