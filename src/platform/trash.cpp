// SPDX-License-Identifier: MIT
// Moving items to the freedesktop.org trash, in folders nobody else can reach into.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <optional>
#include <pwd.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "platform/file_removal.h"
#include "platform/item_route.h"

namespace duskmap {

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

// The home folder: $HOME, else the password database's (a session started without HOME).
std::string homeFolder() {
    if (const char* home = std::getenv("HOME"); home && *home == '/') return home;
    std::vector<char> buffer(16384);
    passwd entry{};
    passwd* found = nullptr;
    if (::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &found) == 0 && found &&
        found->pw_dir && *found->pw_dir == '/')
        return found->pw_dir;
    return {};
}

std::string homeTrash() {
    const char* data = std::getenv("XDG_DATA_HOME");
    if (data && *data == '/') return std::string(data) + "/Trash";
    const std::string home = homeFolder();
    return home.empty() ? std::string() : home + "/.local/share/Trash";
}

bool makeFolders(const std::string& path, mode_t mode) {
    for (size_t at = 1; at <= path.size(); ++at) {
        if (at != path.size() && path[at] != '/') continue;
        const std::string part = path.substr(0, at);
        struct stat st {};
        if (::mkdir(part.c_str(), mode) != 0 &&
            !(errno == EEXIST && ::stat(part.c_str(), &st) == 0 && S_ISDIR(st.st_mode)))
            return false;
    }
    return true;
}

// The folder name in parent, made 0700 when missing, when it is a folder (not a link) that we
// own and nobody else may write to: another user who made it first must not see or take what
// goes into it.
TFd openPrivate(int parent, const std::string& name) {
    if (::mkdirat(parent, name.c_str(), 0700) != 0 && errno != EEXIST) return {};
    TFd fd(::openat(parent, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    struct stat st {};
    if (!fd.Valid() || ::fstat(fd.Get(), &st) != 0 || !S_ISDIR(st.st_mode) ||
        st.st_uid != ::getuid() || (st.st_mode & (S_IWGRP | S_IWOTH)) != 0)
        return {};
    return fd;
}

// The top of the filesystem that holds path: its highest folder on the same device.
std::string topOf(const std::string& path, dev_t dev) {
    std::string top = ParentOf(path);
    for (;;) {
        if (top == "/") return top;
        const std::string up = ParentOf(top);
        struct stat st {};
        if (::lstat(up.c_str(), &st) != 0 || st.st_dev != dev) return top;
        top = up;
    }
}

struct TTrash {
    std::string folder; // holds files/ and info/
    std::string topdir; // the filesystem's top for a trash there; empty for the home trash
    TFd files;
    TFd info;
};

// files/ and info/ of the trash folder open as trashFd, each checked to be private.
std::optional<TTrash> withParts(TFd trashFd, std::string folder, std::string topdir) {
    if (!trashFd.Valid()) return std::nullopt;
    TTrash trash{std::move(folder), std::move(topdir), openPrivate(trashFd.Get(), "files"),
                 openPrivate(trashFd.Get(), "info")};
    if (!trash.files.Valid() || !trash.info.Valid()) return std::nullopt;
    return trash;
}

// Where an item on device dev goes: the home trash when it lies on that device, else a trash
// at the top of the item's filesystem (an admin's shared .Trash with the sticky bit, not a link,
// or the user's own .Trash-$uid).
std::optional<TTrash> trashFor(const std::string& path, dev_t dev) {
    const std::string home = homeTrash();
    if (!home.empty() && makeFolders(ParentOf(home), 0700)) {
        TFd data(::open(ParentOf(home).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        struct stat st {};
        if (data.Valid() && ::fstat(data.Get(), &st) == 0 && st.st_dev == dev)
            return withParts(openPrivate(data.Get(), "Trash"), home, {});
    }
    const std::string top = topOf(path, dev);
    TFd topFd(::open(top.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    struct stat st {};
    if (!topFd.Valid() || ::fstat(topFd.Get(), &st) != 0 || st.st_dev != dev) return std::nullopt;
    const std::string uid = std::to_string(::getuid());
    const std::string base = top == "/" ? "" : top;
    TFd shared(::openat(topFd.Get(), ".Trash", O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (shared.Valid() && ::fstat(shared.Get(), &st) == 0 && (st.st_mode & S_ISVTX)) {
        if (auto trash = withParts(openPrivate(shared.Get(), uid), base + "/.Trash/" + uid, top))
            return trash;
    }
    return withParts(openPrivate(topFd.Get(), ".Trash-" + uid), base + "/.Trash-" + uid, top);
}

} // namespace

std::string TrashFolderFor(const std::string& path) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) return {};
    const auto trash = trashFor(path, st.st_dev);
    return trash ? trash->folder : std::string();
}

TRemovalReport MoveToTrash(const TItemRoute& route) {
    TRemovalReport report;
    const std::string path = route.Path();
    std::string why;
    const auto item = ReachItem(route, why);
    if (!item) {
        report.Fail(path, why);
        return report;
    }
    const auto trash = trashFor(path, item->st.st_dev);
    struct stat filesStat {};
    if (!trash || ::fstat(trash->files.Get(), &filesStat) != 0 ||
        filesStat.st_dev != item->st.st_dev) {
        report.Fail(path, "no trash on this filesystem can take it");
        return report;
    }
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
    std::string base = item->name;
    if (base.size() > 200) base.resize(200);
    const int holder = item->holder.Get();
    for (int n = 1; n < 10000; ++n) {
        const std::string name = n == 1 ? base : base + "." + std::to_string(n);
        const std::string infoName = name + ".trashinfo";
        const int fd = ::openat(trash->info.Get(), infoName.c_str(),
                                O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd < 0) {
            if (errno == EEXIST) continue;
            report.Fail(path, "cannot write to the trash: " + ErrorText(errno));
            return report;
        }
        const bool written =
            ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
        const bool closed = ::close(fd) == 0;
        if (!written || !closed) {
            ::unlinkat(trash->info.Get(), infoName.c_str(), 0);
            report.Fail(path, "cannot write to the trash");
            return report;
        }
        // Never over an item already in the trash under that name (one without its info).
        int moved = ::renameat2(holder, item->name.c_str(), trash->files.Get(), name.c_str(),
                                RENAME_NOREPLACE);
        if (moved != 0 && errno == EINVAL) {
            struct stat existing {};
            moved = ::fstatat(trash->files.Get(), name.c_str(), &existing, AT_SYMLINK_NOFOLLOW) == 0
                        ? (errno = EEXIST, -1)
                        : ::renameat(holder, item->name.c_str(), trash->files.Get(), name.c_str());
        }
        if (moved != 0) {
            const int error = errno;
            ::unlinkat(trash->info.Get(), infoName.c_str(), 0);
            if (error == EEXIST) continue;
            report.Fail(path, ErrorText(error));
            return report;
        }
        report.gone = true;
        return report;
    }
    report.Fail(path, "too many items of this name in the trash");
    return report;
}

TRemovalReport MoveToTrash(const std::string& path) {
    return MoveToTrash(RouteOfPath(path));
}

} // namespace duskmap
