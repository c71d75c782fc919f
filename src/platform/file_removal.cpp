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

#include "base/date_time.h"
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

// Empties and removes one folder, whose identity was checked, depth first. Every folder is
// entered through a descriptor and checked to be the one listed; the walk keeps at most
// kMaxOpenFolders descriptors, whatever the depth, and comes back up through "..", checked too.
class TFolderEraser {
  public:
    TFolderEraser(int holder, std::string shownPath, TRemovalProgress* progress,
                  TRemovalReport& report)
        : holder_(holder), shownPath_(std::move(shownPath)), progress_(progress), report_(report) {}
    ~TFolderEraser() {
        for (TFolderFrame& f : frames_) {
            if (f.dir) ::closedir(f.dir);
        }
    }
    TFolderEraser(const TFolderEraser&) = delete;
    TFolderEraser& operator=(const TFolderEraser&) = delete;

    // Removes the folder name in holder that top describes; report.gone when all of it went.
    void Run(const std::string& name, const struct stat& top) {
        top_ = top;
        topMount_ = mountOf(holder_, name.c_str());
        DIR* dir = openFolderAt(holder_, name.c_str(), top.st_dev, top.st_ino);
        if (!dir) {
            report_.Fail(shownPath_,
                         errno == ESTALE ? "changed since the scan; left alone" : ErrorText(errno));
            return;
        }
        frames_.push_back({name, top.st_dev, top.st_ino, dir});
        bool stopped = false;
        while (!frames_.empty() && !stopped) {
            if (progress_ && progress_->cancel.load(std::memory_order_relaxed)) {
                stopped = true;
                break;
            }
            TFolderFrame& folder = frames_.back();
            errno = 0;
            const dirent* entry = ::readdir(folder.dir);
            if (!entry) {
                stopped = !LeaveFolder(errno);
                continue;
            }
            const char* entryName = entry->d_name;
            if (std::strcmp(entryName, ".") == 0 || std::strcmp(entryName, "..") == 0) continue;
            const int fd = ::dirfd(folder.dir);
            struct stat st {};
            if (::fstatat(fd, entryName, &st, AT_SYMLINK_NOFOLLOW) != 0) {
                if (errno != ENOENT)
                    report_.Fail(PathTo(frames_.size(), entryName), ErrorText(errno));
                continue;
            }
            if (leftAlone_.contains({st.st_dev, st.st_ino})) continue;
            if (S_ISDIR(st.st_mode)) {
                EnterFolder(fd, entryName, st);
            } else {
                RemoveEntry(fd, entryName, st);
            }
        }
        report_.gone = !stopped && report_.ok();
    }

  private:
    // The folder in hand is listed to its end (error: why the listing stopped, 0 at its end):
    // back up to its parent, reopened through ".." when it was closed, and remove it. False when
    // the way back no longer leads where it came from: the walk stops.
    bool LeaveFolder(int error) {
        TFolderFrame& folder = frames_.back();
        const size_t depth = frames_.size();
        if (error != 0) report_.Fail(PathTo(depth, {}), ErrorText(error));
        int parentFd = holder_;
        if (depth > 1) {
            TFolderFrame& parent = frames_[depth - 2];
            if (!parent.dir) {
                parent.dir = openFolderAt(::dirfd(folder.dir), "..", parent.dev, parent.ino);
                if (!parent.dir) {
                    report_.Fail(PathTo(depth - 1, {}),
                                 errno == ESTALE ? "moved while it was being deleted; stopped"
                                                 : ErrorText(errno));
                    return false;
                }
                firstOpen_ = depth - 2;
            }
            parentFd = ::dirfd(parent.dir);
        }
        const std::string leaving = std::move(folder.name);
        const std::pair<dev_t, ino_t> identity{folder.dev, folder.ino};
        ::closedir(folder.dir);
        frames_.pop_back();
        if (::unlinkat(parentFd, leaving.c_str(), AT_REMOVEDIR) != 0) {
            // A folder left non-empty by an earlier failure needs no second report.
            if (errno != ENOTEMPTY && errno != EEXIST)
                report_.Fail(depth == 1 ? shownPath_ : PathTo(depth - 1, leaving),
                             ErrorText(errno));
            leftAlone_.insert(identity);
        } else {
            Counted();
        }
        return true;
    }

    // Goes down into the folder entryName of the folder fd, unless another filesystem is
    // mounted there; the highest open folder is closed when too many are open.
    void EnterFolder(int fd, const char* entryName, const struct stat& st) {
        const auto childMount = mountOf(fd, entryName);
        if (st.st_dev != top_.st_dev || (childMount && childMount->root) ||
            (childMount && topMount_ && childMount->id != topMount_->id)) {
            report_.Fail(PathTo(frames_.size(), entryName), kMounted);
            leftAlone_.insert({st.st_dev, st.st_ino});
            return;
        }
        if (frames_.size() - firstOpen_ >= kMaxOpenFolders) {
            ::closedir(frames_[firstOpen_].dir);
            frames_[firstOpen_].dir = nullptr;
            ++firstOpen_;
        }
        DIR* dir = openFolderAt(fd, entryName, st.st_dev, st.st_ino);
        if (!dir) {
            report_.Fail(PathTo(frames_.size(), entryName), ErrorText(errno));
            leftAlone_.insert({st.st_dev, st.st_ino});
            return;
        }
        frames_.push_back({entryName, st.st_dev, st.st_ino, dir});
    }

    // Removes the entry entryName (not a folder) of the folder fd.
    void RemoveEntry(int fd, const char* entryName, const struct stat& st) {
        if (::unlinkat(fd, entryName, 0) != 0) {
            report_.Fail(PathTo(frames_.size(), entryName), ErrorText(errno));
            leftAlone_.insert({st.st_dev, st.st_ino});
        } else {
            Counted();
        }
    }

    // The shown path of the folder at depth (1: the item itself), with last appended.
    std::string PathTo(size_t depth, const std::string& last) const {
        std::string path = shownPath_;
        for (size_t l = 1; l < depth && l < frames_.size(); ++l)
            path += "/" + frames_[l].name;
        if (!last.empty()) path += "/" + last;
        return path;
    }

    void Counted() {
        if (progress_) progress_->items.fetch_add(1, std::memory_order_relaxed);
    }

    const int holder_;
    const std::string shownPath_;
    TRemovalProgress* const progress_;
    TRemovalReport& report_;
    struct stat top_ {};
    std::optional<TMountIdentity> topMount_;
    std::vector<TFolderFrame> frames_;
    // Items met once and left in place (failed, or another filesystem): a folder listed again
    // after it was reopened skips them instead of reporting them twice.
    std::set<std::pair<dev_t, ino_t>> leftAlone_;
    size_t firstOpen_ = 0; // frames below this one are closed
};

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

namespace {

// Whether name in dirFd ("": dirFd itself) was born when the scan saw it born; true when either
// side does not know (no birth time kept by the file system, or none seen).
bool bornAsSeen(int dirFd, const char* name, double created) {
    if (created == 0) return true;
    struct statx sx {};
    if (::statx(dirFd, name, AT_SYMLINK_NOFOLLOW | AT_NO_AUTOMOUNT | (*name ? 0 : AT_EMPTY_PATH),
                STATX_BTIME, &sx) != 0)
        return false;
    return !(sx.stx_mask & STATX_BTIME) ||
           UnixToDateTime(sx.stx_btime.tv_sec, sx.stx_btime.tv_nsec) == created;
}

} // namespace

std::optional<TReachedItem> ReachItem(const TItemRoute& route, std::string& why) {
    using TKind = TItemRoute::TKind;
    const auto same = [&route](const struct stat& st, uint64_t inode, TKind kind) {
        const TKind now = S_ISDIR(st.st_mode)   ? TKind::Folder
                          : S_ISLNK(st.st_mode) ? TKind::Link
                                                : TKind::Other;
        return (route.device == 0 || st.st_dev == route.device) &&
               (inode == 0 || st.st_ino == inode) && (kind == TKind::Unknown || kind == now);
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
    if (!isTop && (::fstat(topFd, &st) != 0 || !same(st, route.topInode, TKind::Folder))) {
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
        if (::fstat(next, &st) != 0 || !same(st, route.steps[i].inode, route.steps[i].kind) ||
            !bornAsSeen(next, "", route.steps[i].created)) {
            why = changed;
            return std::nullopt;
        }
    }
    item.name = isTop ? NameOf(route.top) : route.steps.back().name;
    const uint64_t inode = isTop ? route.topInode : route.steps.back().inode;
    const TKind kind = isTop ? route.topKind : route.steps.back().kind;
    const double created = isTop ? route.topCreated : route.steps.back().created;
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
    if (!same(item.st, inode, kind) || !bornAsSeen(item.holder.Get(), item.name.c_str(), created)) {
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
    TFolderEraser(item->holder.Get(), shown, progress, report).Run(item->name, item->st);
    return report;
}

TRemovalReport DeletePermanently(const std::string& path, TRemovalProgress* progress) {
    return DeletePermanently(RouteOfPath(path), progress);
}

} // namespace duskmap
