// SPDX-License-Identifier: MIT
#include "platform/file_removal.h"

#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <optional>
#include <set>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

#include "platform/item_route.h"

namespace duskmap {

namespace {

// Which mount an item belongs to: the mount id where the kernel gives one (a bind mount of a
// folder of the same filesystem has its own), else the device. root: the item is the top of a
// mount (a mount point).
struct TMountIdentity {
    uint64_t id = 0;
    bool root = false;
};

std::optional<TMountIdentity> mountOf(int dirFd, const char* name) {
    struct statx sx {};
    if (::statx(dirFd, name, AT_SYMLINK_NOFOLLOW | AT_NO_AUTOMOUNT | (*name ? 0 : AT_EMPTY_PATH),
                STATX_MNT_ID | STATX_INO, &sx) != 0)
        return std::nullopt;
    TMountIdentity identity;
    identity.id = (sx.stx_mask & STATX_MNT_ID)
                      ? sx.stx_mnt_id
                      : (uint64_t{sx.stx_dev_major} << 32 | sx.stx_dev_minor);
    identity.root = (sx.stx_attributes_mask & STATX_ATTR_MOUNT_ROOT) &&
                    (sx.stx_attributes & STATX_ATTR_MOUNT_ROOT);
    return identity;
}

constexpr const char* kMounted = "a filesystem is mounted here; left alone";

// One folder being emptied: its name in its parent and what it is, so that the way back up
// through ".." can be checked to lead to it again. dir is nullptr while closed to save
// descriptors; the closed ones are always the highest.
struct TFolderFrame {
    std::string name;
    dev_t dev = 0;
    ino_t ino = 0;
    DIR* dir = nullptr;
};

// Enough open folders to go down and come back up without reopening; deeper trees close the
// highest ones, and the way back reopens each from its child's "..".
constexpr size_t kMaxOpenFolders = 32;

DIR* openFolderAt(int fd, const char* name, dev_t dev, ino_t ino) {
    const int child = ::openat(fd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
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
}

// Empties and removes the folder name in holder, whose identity was checked. The walk keeps at
// most kMaxOpenFolders descriptors, whatever the depth.
void deleteFolder(int holder, const std::string& name, const struct stat& top,
                  const std::string& shownPath, TRemovalProgress* progress,
                  TRemovalReport& report) {
    const auto counted = [progress] {
        if (progress) progress->items.fetch_add(1, std::memory_order_relaxed);
    };
    const auto topMount = mountOf(holder, name.c_str());
    std::vector<TFolderFrame> frames;
    // Where the reports' paths come from: the frames' names below the item.
    const auto pathTo = [&](size_t depth, const std::string& last) {
        std::string path = shownPath;
        for (size_t l = 1; l < depth && l < frames.size(); ++l)
            path += "/" + frames[l].name;
        if (!last.empty()) path += "/" + last;
        return path;
    };
    // Items met once and left in place (failed, or another filesystem): a folder listed again
    // after it was reopened skips them instead of reporting them twice.
    std::set<std::pair<dev_t, ino_t>> leftAlone;
    size_t firstOpen = 0; // frames below this one are closed
    {
        DIR* dir = openFolderAt(holder, name.c_str(), top.st_dev, top.st_ino);
        if (!dir) {
            report.Fail(shownPath,
                        errno == ESTALE ? "changed since the scan; left alone" : ErrorText(errno));
            return;
        }
        frames.push_back({name, top.st_dev, top.st_ino, dir});
    }
    bool stopped = false;
    while (!frames.empty()) {
        if (progress && progress->cancel.load(std::memory_order_relaxed)) {
            stopped = true;
            break;
        }
        TFolderFrame& folder = frames.back();
        errno = 0;
        const dirent* entry = ::readdir(folder.dir);
        if (!entry) {
            const int error = errno;
            const size_t depth = frames.size();
            if (error != 0) report.Fail(pathTo(depth, {}), ErrorText(error));
            int parentFd = holder;
            if (depth > 1) {
                TFolderFrame& parent = frames[depth - 2];
                if (!parent.dir) {
                    // Back up through "..", which must still be the folder we came down from.
                    parent.dir = openFolderAt(::dirfd(folder.dir), "..", parent.dev, parent.ino);
                    if (!parent.dir) {
                        report.Fail(pathTo(depth - 1, {}),
                                    errno == ESTALE ? "moved while it was being deleted; stopped"
                                                    : ErrorText(errno));
                        stopped = true;
                        break;
                    }
                    firstOpen = depth - 2;
                }
                parentFd = ::dirfd(parent.dir);
            }
            const std::string leaving = std::move(folder.name);
            const std::pair<dev_t, ino_t> identity{folder.dev, folder.ino};
            ::closedir(folder.dir);
            frames.pop_back();
            if (::unlinkat(parentFd, leaving.c_str(), AT_REMOVEDIR) != 0) {
                // A folder left non-empty by an earlier failure needs no second report.
                if (errno != ENOTEMPTY && errno != EEXIST)
                    report.Fail(depth == 1 ? shownPath : pathTo(depth - 1, leaving),
                                ErrorText(errno));
                leftAlone.insert(identity);
            } else {
                counted();
            }
            continue;
        }
        const char* entryName = entry->d_name;
        if (std::strcmp(entryName, ".") == 0 || std::strcmp(entryName, "..") == 0) continue;
        const int fd = ::dirfd(folder.dir);
        struct stat st {};
        if (::fstatat(fd, entryName, &st, AT_SYMLINK_NOFOLLOW) != 0) {
            if (errno != ENOENT) report.Fail(pathTo(frames.size(), entryName), ErrorText(errno));
            continue;
        }
        if (leftAlone.contains({st.st_dev, st.st_ino})) continue;
        if (S_ISDIR(st.st_mode)) {
            const auto childMount = mountOf(fd, entryName);
            if (st.st_dev != top.st_dev || (childMount && childMount->root) ||
                (childMount && topMount && childMount->id != topMount->id)) {
                report.Fail(pathTo(frames.size(), entryName), kMounted);
                leftAlone.insert({st.st_dev, st.st_ino});
                continue;
            }
            if (frames.size() - firstOpen >= kMaxOpenFolders) {
                ::closedir(frames[firstOpen].dir);
                frames[firstOpen].dir = nullptr;
                ++firstOpen;
            }
            DIR* dir = openFolderAt(fd, entryName, st.st_dev, st.st_ino);
            if (!dir) {
                report.Fail(pathTo(frames.size(), entryName), ErrorText(errno));
                leftAlone.insert({st.st_dev, st.st_ino});
                continue;
            }
            frames.push_back({entryName, st.st_dev, st.st_ino, dir});
            continue;
        }
        if (::unlinkat(fd, entryName, 0) != 0) {
            report.Fail(pathTo(frames.size(), entryName), ErrorText(errno));
            leftAlone.insert({st.st_dev, st.st_ino});
        } else {
            counted();
        }
    }
    for (TFolderFrame& f : frames) {
        if (f.dir) ::closedir(f.dir);
    }
    report.gone = !stopped && report.ok();
}

} // namespace

void TRemovalReport::Fail(std::string path, std::string reason) {
    if (failures.size() < kMaxListedFailures) {
        failures.push_back({std::move(path), std::move(reason)});
    } else {
        ++unlisted;
    }
}

void TRemovalReport::Add(TRemovalReport&& other) {
    for (TRemovalFailure& f : other.failures)
        Fail(std::move(f.path), std::move(f.reason));
    unlisted += other.unlisted;
}

std::string TItemRoute::Path() const {
    std::string path = top;
    for (const TStep& step : steps) {
        if (!path.ends_with('/')) path += '/';
        path += step.name;
    }
    return path;
}

TItemRoute RouteOfPath(const std::string& named) {
    std::string path = named;
    while (path.size() > 1 && path.ends_with('/'))
        path.pop_back();
    TItemRoute route;
    route.top = ParentOf(path);
    struct stat st {};
    if (::stat(route.top.c_str(), &st) == 0) {
        route.device = st.st_dev;
        route.topInode = st.st_ino;
    }
    TItemRoute::TStep step{NameOf(path), 0};
    if (::lstat(path.c_str(), &st) == 0) step.inode = st.st_ino;
    route.steps.push_back(std::move(step));
    return route;
}

std::optional<TReachedItem> ReachItem(const TItemRoute& route, std::string& why) {
    const auto same = [&route](const struct stat& st, uint64_t inode) {
        return (route.device == 0 || st.st_dev == route.device) &&
               (inode == 0 || st.st_ino == inode);
    };
    const char* changed = "changed since the scan; left alone";
    TReachedItem item;
    const bool isTop = route.steps.empty();
    // The scanned folder is opened as the user named it; what lies below, one checked name at a
    // time.
    const std::string first = isTop ? ParentOf(route.top) : route.top;
    const int topFd = ::open(first.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (topFd < 0) {
        why = ErrorText(errno);
        return std::nullopt;
    }
    item.holder.Reset(topFd);
    struct stat st {};
    if (!isTop && (::fstat(topFd, &st) != 0 || !same(st, route.topInode))) {
        why = changed;
        return std::nullopt;
    }
    for (size_t i = 0; i + 1 < route.steps.size(); ++i) {
        const int next = ::openat(item.holder.Get(), route.steps[i].name.c_str(),
                                  O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (next < 0) {
            // A link or a file where the scan saw a folder.
            why = errno == ELOOP || errno == ENOTDIR ? changed : ErrorText(errno);
            return std::nullopt;
        }
        item.holder.Reset(next);
        if (::fstat(next, &st) != 0 || !same(st, route.steps[i].inode)) {
            why = changed;
            return std::nullopt;
        }
    }
    item.name = isTop ? NameOf(route.top) : route.steps.back().name;
    const uint64_t inode = isTop ? route.topInode : route.steps.back().inode;
    if (::fstatat(item.holder.Get(), item.name.c_str(), &item.st, AT_SYMLINK_NOFOLLOW) != 0) {
        why = ErrorText(errno);
        return std::nullopt;
    }
    if (S_ISDIR(item.st.st_mode)) {
        // A filesystem mounted on the folder is not the folder's to remove: nothing of it goes.
        struct stat holderStat {};
        const auto itemMount = mountOf(item.holder.Get(), item.name.c_str());
        const auto holderMount = mountOf(item.holder.Get(), "");
        if (::fstat(item.holder.Get(), &holderStat) != 0 || holderStat.st_dev != item.st.st_dev ||
            (itemMount && itemMount->root) ||
            (itemMount && holderMount && itemMount->id != holderMount->id)) {
            why = kMounted;
            return std::nullopt;
        }
    }
    if (!same(item.st, inode)) {
        why = changed;
        return std::nullopt;
    }
    return item;
}

TRemovalReport DeletePermanently(const TItemRoute& route, TRemovalProgress* progress) {
    TRemovalReport report;
    const std::string shown = route.Path();
    std::string why;
    const auto item = ReachItem(route, why);
    if (!item) {
        report.gone = false;
        report.Fail(shown, why);
        return report;
    }
    if (!S_ISDIR(item->st.st_mode)) {
        if (::unlinkat(item->holder.Get(), item->name.c_str(), 0) != 0) {
            report.Fail(shown, ErrorText(errno));
        } else {
            report.gone = true;
            if (progress) progress->items.fetch_add(1, std::memory_order_relaxed);
        }
        return report;
    }
    deleteFolder(item->holder.Get(), item->name, item->st, shown, progress, report);
    return report;
}

TRemovalReport DeletePermanently(const std::string& path, TRemovalProgress* progress) {
    return DeletePermanently(RouteOfPath(path), progress);
}

} // namespace duskmap
