// SPDX-License-Identifier: MIT
#include "platform/folder_mon.h"

#include <cerrno>
#include <chrono>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <map>
#include <poll.h>
#include <stdexcept>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>
#include <unordered_map>
#include <vector>

#include "base/translation.h"

namespace duskmap {

namespace {

using Clock = std::chrono::steady_clock;
// How long a move away waits for its other half before it counts as a removal.
constexpr auto kMovePairing = std::chrono::milliseconds(100);

// The root of the watched tree is the empty relative path, so "" and "a" give "a", while "a" and
// "b" give "a/b".
std::string joined(const std::string& relative, const std::string& name) {
    return relative.empty() ? name : relative + "/" + name;
}

// The mount a folder belongs to: its mount id where the kernel gives one (a bind mount of a
// folder of the same filesystem has its own), else 0.
uint64_t mountIdOf(const std::string& path) {
    // Kernels that cannot report a mount id leave STATX_MNT_ID clear in stx_mask, and this returns
    // 0 for them. Callers read 0 as "skip the mount check". AT_NO_AUTOMOUNT keeps the lookup from
    // triggering an automount.
    struct statx sx {};
    if (::statx(AT_FDCWD, path.c_str(), AT_SYMLINK_NOFOLLOW | AT_NO_AUTOMOUNT, STATX_MNT_ID, &sx) !=
            0 ||
        !(sx.stx_mask & STATX_MNT_ID))
        return 0;
    return sx.stx_mnt_id;
}

} // namespace

// The state of one activation. Activate fills it and builds the first watches; after that, only
// the worker thread touches watches and moves. The destructor stops and joins that thread before
// closing the descriptors it polls.
struct TFolderMon::TWorker {
    TFolderMon& owner;
    std::string folder;
    uint32_t mask = 0;
    bool subFolders = true;
    int inotify = -1;
    int stop = -1;
    dev_t dev = 0;
    uint64_t mountId = 0; // of the watched folder; 0 when the kernel gives none
    bool limitReported = false;
    // The root folder is stored as "". Every delivered name is built from these relative paths.
    std::unordered_map<int, std::string> watches; // descriptor -> folder relative to the root
    struct TPendingMove {
        std::string path;
        bool folder = false;
        Clock::time_point since;
    };
    // Holds each IN_MOVED_FROM until an IN_MOVED_TO with the same cookie arrives, or until
    // kMovePairing passes without one.
    std::map<uint32_t, TPendingMove> moves; // by cookie
    std::thread thread;

    explicit TWorker(TFolderMon& o) : owner(o) {}

    // Writing 1 to the eventfd makes poll in watch() report POLLIN on it, so the loop ends.
    // Joining before close keeps the thread from polling descriptors that are already closed.
    ~TWorker() {
        if (thread.joinable()) {
            const uint64_t one = 1;
            [[maybe_unused]] const auto written = ::write(stop, &one, sizeof one);
            thread.join();
        }
        if (inotify >= 0) ::close(inotify);
        if (stop >= 0) ::close(stop);
    }

    void deliver(const std::string& name, TFolderAction action) {
        if (owner.OnFolderChange) owner.OnFolderChange({name, action});
    }

    // Watches the folder and, with subfolders on, every folder below it on the same
    // filesystem, without recursion.
    void watchTree(const std::string& relative) {
        // An explicit stack, so folder depth never grows the call stack.
        std::vector<std::string> pending{relative};
        while (!pending.empty()) {
            const std::string rel = pending.back();
            pending.pop_back();
            const std::string path = rel.empty() ? folder : folder + "/" + rel;
            struct stat st {};
            // lstat skips links, vanished entries, anything that is not a folder, and folders on
            // another device. The mount id check also skips a bind mount of the same filesystem,
            // which has the same st_dev.
            if (::lstat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_dev != dev ||
                (mountId != 0 && mountIdOf(path) != mountId))
                continue;
            const int wd = ::inotify_add_watch(inotify, path.c_str(), mask);
            if (wd < 0) {
                // ENOSPC means the user's watch limit is reached. It is reported once per
                // activation, and the whole walk stops, leaving the pending folders unwatched.
                // Other errors, such as no permission or a folder removed meanwhile, skip only
                // that folder.
                if (errno == ENOSPC && !limitReported) {
                    limitReported = true;
                    if (owner.OnWatchLimit) owner.OnWatchLimit(watches.size());
                }
                if (errno == ENOSPC) return;
                continue;
            }
            // One folder reached by two paths (a bind mount, a folder moved while being
            // watched) has one watch: its events keep the path it was first watched under, as
            // the walk enters each folder once.
            if (!watches.emplace(wd, rel).second) continue;
            owner.watchCount_.store(watches.size());
            if (!subFolders) continue;
            DIR* dir = ::opendir(path.c_str());
            if (!dir) continue;
            while (const dirent* e = ::readdir(dir)) {
                const std::string name = e->d_name;
                if (name == "." || name == "..") continue;
                // Some filesystems leave d_type as DT_UNKNOWN. Those entries are queued anyway,
                // and the lstat check when they are popped decides.
                if (e->d_type == DT_DIR || e->d_type == DT_UNKNOWN)
                    pending.push_back(joined(rel, name));
            }
            ::closedir(dir);
        }
    }

    // Folders below relative (itself included) are no longer in the tree, or have moved.
    void forgetTree(const std::string& relative, bool unwatch) {
        // Matches whole path components: "a" removes "a" and "a/b", but not "ab".
        for (auto it = watches.begin(); it != watches.end();) {
            const std::string& rel = it->second;
            if (rel == relative || rel.starts_with(relative + "/")) {
                if (unwatch) ::inotify_rm_watch(inotify, it->first);
                it = watches.erase(it);
            } else {
                ++it;
            }
        }
        owner.watchCount_.store(watches.size());
    }

    // A folder moved inside the tree keeps its watch descriptors, and only the stored paths
    // change. For example, moving "a/b" to "c" turns "a/b/d" into "c/d".
    void renameTree(const std::string& from, const std::string& to) {
        for (auto& [wd, rel] : watches) {
            if (rel == from) {
                rel = to;
            } else if (rel.starts_with(from + "/")) {
                rel = to + rel.substr(from.size());
            }
        }
    }

    // A move away still unpaired after kMovePairing left the tree, so it is reported as a removal.
    // If it was a folder, its watches are dropped as well. With all set, every pending move is
    // treated this way, whatever its age.
    void flushMoves(bool all) {
        const auto now = Clock::now();
        for (auto it = moves.begin(); it != moves.end();) {
            if (all || now - it->second.since >= kMovePairing) {
                if (it->second.folder) forgetTree(it->second.path, true);
                deliver(it->second.path, TFolderAction::faRemoved);
                it = moves.erase(it);
            } else {
                ++it;
            }
        }
    }

    void handle(const inotify_event& e) {
        // An overflow event carries no watch descriptor, so it is handled before the lookup.
        if (e.mask & IN_Q_OVERFLOW) {
            if (owner.OnOverflow) owner.OnOverflow();
            return;
        }
        const auto found = watches.find(e.wd);
        // Events that are still queued for a watch already erased are dropped.
        if (found == watches.end()) return;
        const std::string base = found->second;
        const bool folderEvent = (e.mask & IN_ISDIR) != 0;
        // A zero len means the event concerns the watched folder itself, not an entry in it.
        const std::string path = e.len ? joined(base, e.name) : base;
        // The kernel removed the watch, for instance because the folder was deleted or unmounted.
        if (e.mask & IN_IGNORED) {
            watches.erase(found);
            owner.watchCount_.store(watches.size());
            return;
        }
        if (e.mask & IN_DELETE_SELF) {
            // A subfolder's deletion already arrived as IN_DELETE on its parent, so only the
            // root's is delivered here.
            if (base.empty()) deliver(base, TFolderAction::faRemoved); // the watched folder
            return;
        }
        if (e.mask & IN_CREATE) {
            // The new folder is walked, so subfolders that were made inside it before its watch
            // existed get watches too.
            if (folderEvent && subFolders) watchTree(path);
            deliver(path, TFolderAction::faNew);
        } else if (e.mask & IN_DELETE) {
            deliver(path, TFolderAction::faRemoved);
        } else if (e.mask & IN_MOVED_FROM) {
            // Parked until its other half arrives; flushMoves decides if it never does.
            moves[e.cookie] = {path, folderEvent, Clock::now()};
        } else if (e.mask & IN_MOVED_TO) {
            const auto move = moves.find(e.cookie);
            if (move == moves.end()) { // moved in from outside
                if (folderEvent && subFolders) watchTree(path);
                deliver(path, TFolderAction::faNew);
                return;
            }
            if (move->second.folder) renameTree(move->second.path, path);
            deliver(move->second.path, TFolderAction::faRenamedOld);
            deliver(path, TFolderAction::faRenamedNew);
            moves.erase(move);
        } else if (e.mask & (IN_MODIFY | IN_ATTRIB | IN_CLOSE_WRITE)) {
            deliver(path, TFolderAction::faModified);
        }
    }

    // The thread's body: nothing may leave it, so a failure (out of memory) ends the watching.
    void run() noexcept {
        try {
            watch();
        } catch (...) {
            if (owner.OnOverflow) {
                try {
                    owner.OnOverflow();
                } catch (...) {
                }
            }
        }
    }

    void watch() {
        // Sized and aligned so that the inotify_event headers read from it can be used in place.
        alignas(inotify_event) char buffer[65536];
        pollfd fds[2] = {{inotify, POLLIN, 0}, {stop, POLLIN, 0}};
        for (;;) {
            // While moves are pending, poll wakes every 50 ms, so an unpaired move is reported
            // within about 150 ms. Otherwise the thread sleeps until an event or a stop request.
            const int timeout = moves.empty() ? -1 : 50;
            const int ready = ::poll(fds, 2, timeout);
            // With EINTR, the revents are not acted on by this pass, and the loop simply polls
            // again.
            if (ready < 0 && errno != EINTR) break;
            // A stop request wins over events that are still unread.
            if (fds[1].revents & POLLIN) break;
            if (fds[0].revents & POLLIN) {
                // The descriptor is non-blocking. A failed read returns -1, and the length > 0
                // test then skips parsing.
                const ssize_t length = ::read(inotify, buffer, sizeof buffer);
                for (ssize_t at = 0; length > 0 && at < length;) {
                    const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
                    handle(*event);
                    // Each record is a header followed by len bytes of name, padding included.
                    at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
                }
            }
            flushMoves(false);
        }
        // At a stop, moves still waiting for their other half are reported as removals.
        flushMoves(true);
    }
};

TFolderMon::TFolderMon() = default;

TFolderMon::~TFolderMon() {
    Deactivate();
}

// Setting the current folder again does nothing, even while active.
void TFolderMon::SetFolder(const std::string& folder) {
    if (folder == FFolder) return;
    if (Active())
        throw std::logic_error("Currently still actively monitoring a folder. Please deactivate "
                               "before changing monitored folder.");
    FFolder = folder;
}

void TFolderMon::SetMonitoredChanges(TChangeTypes changes) {
    if (changes == FMonitoredChanges) return;
    if (Active())
        throw std::logic_error("The monitor must be deactivated before changing the monitored "
                               "event(s)");
    FMonitoredChanges = changes;
}

void TFolderMon::SetMonitorSubFolders(bool on) {
    if (on == FMonitorSubFolders) return;
    if (Active()) throw std::logic_error("Please deactivate the monitor first");
    FMonitorSubFolders = on;
}

void TFolderMon::Activate() {
    if (Active()) return;
    if (FMonitoredChanges == 0) throw std::logic_error("Please specify event(s) to be monitored");
    struct stat st {};
    if (FFolder.empty() || ::stat(FFolder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
        throw std::logic_error("Please supply valid/existing folder");
    auto worker = std::make_unique<TWorker>(*this);
    // A trailing slash is dropped so that folder + "/" + rel never doubles it. "/data/" becomes
    // "/data", while "/" stays "/".
    worker->folder = FFolder.size() > 1 && FFolder.ends_with('/')
                         ? FFolder.substr(0, FFolder.size() - 1)
                         : FFolder;
    worker->dev = st.st_dev;
    worker->mountId = mountIdOf(worker->folder);
    worker->subFolders = FMonitorSubFolders;
    // IN_CREATE and IN_DELETE_SELF are always on: new folders must be watched and the root's
    // removal reported, whatever changes were asked for.
    uint32_t mask = IN_ONLYDIR | IN_DONT_FOLLOW | IN_DELETE_SELF | IN_CREATE;
    if (FMonitoredChanges & (ctFileName | ctDirName))
        mask |= IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO;
    // A write's end too: the size and allocation a file was left with.
    if (FMonitoredChanges & (ctSize | ctLastWriteTime)) mask |= IN_MODIFY | IN_CLOSE_WRITE;
    if (FMonitoredChanges & (ctAttr | ctSecurityAttr)) mask |= IN_ATTRIB;
    worker->mask = mask;
    worker->inotify = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    worker->stop = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (worker->inotify < 0 || worker->stop < 0)
        throw std::runtime_error(
            Formatted(Translate("Cannot watch folders: %s"), std::strerror(errno)));
    // Reset here, because watchTree stores the count for each watch it adds.
    watchCount_.store(0);
    // The watches are in place before Activate returns: nothing removed afterwards is missed.
    worker->watchTree("");
    TWorker* running = worker.get();
    // A raw pointer is captured. FWorker owns the worker, and its destructor joins the thread
    // before the worker is freed.
    worker->thread = std::thread([running] { running->run(); });
    FWorker = std::move(worker);
}

void TFolderMon::Deactivate() {
    // Destroying the worker stops and joins its thread. Called from a callback, which runs on that
    // thread, the thread would join itself, and std::thread::join throws in that case.
    FWorker.reset();
}

} // namespace duskmap
