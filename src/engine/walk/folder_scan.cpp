// SPDX-License-Identifier: MIT
#include "engine/walk/folder_scan.h"

#include <algorithm>
#include <cstdlib>
#include <fcntl.h>
#include <string>
#include <sys/resource.h>
#include <sys/statfs.h>
#include <system_error>
#include <thread>
#include <unistd.h>

#include "base/debug_log.h"
#include "base/translation.h"
#include "engine/ntfs_files.h"
#include "engine/walk/folder_walker.h"

namespace duskmap {

namespace walk {

namespace {

// Worker count used when neither the options nor DUSKMAP_WALK_THREADS give one.
constexpr uint32_t kDefaultThreads = 8;

// Descriptors the walk may keep open over all its workers: a quarter of the soft limit, kept
// within 16..4096. For example, 1024 gives 256, and an unlimited or unreadable limit gives 4096.
uint32_t descriptorBudget() {
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return 4096;
    return static_cast<uint32_t>(std::clamp<rlim_t>(limit.rlim_cur / 4, 16, 4096));
}

} // namespace

TWalk::TWalk(TNTFS_FILES& scan) : scan_(scan), options_(scan.FWalkOptions) {}

uint32_t TWalk::ThreadCount() const {
    // An explicit option wins. The environment is read only when the option is 0, and a value that
    // does not parse as positive is ignored. The result is kept within 1..256.
    uint32_t threads = options_.threads;
    if (threads == 0) {
        threads = kDefaultThreads;
        if (const char* text = std::getenv("DUSKMAP_WALK_THREADS")) {
            const long value = std::strtol(text, nullptr, 10);
            if (value > 0) threads = static_cast<uint32_t>(value);
        }
    }
    return std::clamp<uint32_t>(threads, 1, 256);
}

void TWalk::Run() {
    std::string& source = scan_.FSource;
    // A trailing '/' is dropped, except from "/" itself, so joined paths get single separators.
    if (source.size() > 1 && source.ends_with('/')) source.pop_back();
    nodes_.Grow(1);
    inodes_.Grow(1);
    // Slot 0 is the root, both as node and as folder. Reservations hand out slots from 1 on.
    slots_ = 1;
    TMFT_RECORD& root = nodes_[0];
    root.SetFileRecFlags(2);
    // The stored name is cut at 65535 bytes so its length fits the 16-bit argument.
    const std::string_view rootName = std::string_view(source).substr(0, UINT16_MAX);
    TNTFS_FILES::SetStoredName(&root, rootName_.Store(rootName),
                               static_cast<uint16_t>(rootName.size()));
    folders_.Grow(1);
    folderCount_ = 1;
    reportEvery_ = options_.reportEvery;
    euid_ = ::geteuid();
    isRoot_ = euid_ == 0;

    const uint32_t threads = ThreadCount();
    const uint32_t budget = options_.maxOpenFolders ? options_.maxOpenFolders : descriptorBudget();
    // Each worker gets an equal share of the budget, at least 2. For example, 4096 over 8 threads
    // gives 512.
    openPerWorker_ = std::max<uint32_t>(2, budget / threads);
    // With one thread, worker 0 runs on this thread and no pool is started.
    inline_ = threads == 1;
    for (uint32_t i = 0; i < threads; ++i)
        workers_.push_back(std::make_unique<TWalker>(*this, i));

    const int rootFd = OpenTheRoot();
    DebugLogNoThrow("DoSlowMode - SlowScanFolder");
    // A root that cannot be opened counts as one incomplete folder, and the result is the root
    // alone.
    if (rootFd < 0) {
        workers_[0]->incomplete = 1;
        Finish();
        return;
    }
    // The root is listed and reported on this thread first, so a cancel from the first
    // report stops the walk right there, as a single-threaded walk would.
    workers_[0]->ListRoot(rootFd);
    Report(true);
    // When the first report already stopped the walk, worker 0 runs here as well, and no other
    // thread is started.
    if (inline_ || stop_) {
        workers_[0]->Run();
    } else {
        RunWorkers();
    }
    Finish();
}

int TWalk::OpenTheRoot() {
    const int fd = OpenRoot(scan_.FSource);
    TEntryInfo info;
    // The root's dates are kept even when it cannot be opened, taken from a stat by path.
    const bool known = fd >= 0 ? StatAt(fd, "", AT_EMPTY_PATH, info)
                               : StatAt(AT_FDCWD, scan_.FSource.c_str(), 0, info);
    if (known) {
        nodes_[0].ModifiedDate = info.modified;
        nodes_[0].LastAccessDate = info.accessed;
        nodes_[0].CreatedDate = info.created;
    }
    if (fd < 0) return -1;
    folders_[0].id = info.id;
    inodes_[0] = info.id.inode;
    rootDevice_ = info.id.device;
    rootMountId_ = info.mountId;
    // Mount IDs decide mount boundaries when statx gives them and the options do not ask for
    // mountinfo. Otherwise the mount table below the root's real path is loaded.
    mountIds_ = info.hasMountId && !options_.useMountInfo;
    if (!mountIds_) {
        rootPath_ = PathOfFd(fd);
        mountPoints_.Load(rootPath_);
    }
    entered_.insert(info.id);
    folders_[0].sizeClass = SizeClass(info.size);
    // A folder's link count is commonly 2 plus its subfolders, so nlink 7 gives 5. Below 2 the
    // count tells nothing and a guess is used.
    folders_[0].linkSubs =
        info.nlink >= 2 ? static_cast<uint32_t>(std::min<uint64_t>(info.nlink - 2, UINT32_MAX))
                        : kGuessedSubfolders;
    workers_[0]->Found(folders_[0]);
    // What the file system holds bounds what is left; where the root is the file system's
    // own root, it is what is left.
    struct statfs fs {};
    // Used inodes are taken only when the counts are consistent: a nonzero total that is not below
    // the free count.
    if (::fstatfs(fd, &fs) == 0 && fs.f_files > 0 && fs.f_files >= fs.f_ffree) {
        usedInodes_ = fs.f_files - fs.f_ffree;
        TEntryInfo up;
        // The root is a file system's own root when ".." is the root itself, or when ".." lies on
        // another mount. That is told by mount ID when both have one, else by device.
        wholeFileSystem_ = StatAt(fd, "..", AT_SYMLINK_NOFOLLOW, up) &&
                           (up.id == info.id ||
                            (info.hasMountId && up.hasMountId ? up.mountId != info.mountId
                                                              : up.id.device != info.id.device));
    }
    return fd;
}

void TWalk::RunWorkers() {
    std::vector<std::thread> threads;
    threads.reserve(workers_.size());
    try {
        for (size_t i = 0; i < workers_.size(); ++i)
            threads.emplace_back([this, i] { workers_[i]->Run(); });
    } catch (const std::system_error&) {
        // Without all its threads the walk cannot tell when it is done: it stops as failed.
        failed_ = true;
        // Stops first, so the started workers end and the joins below return.
        Stop();
        for (std::thread& t : threads)
            t.join();
        for (size_t i = threads.size(); i < workers_.size(); ++i)
            workers_[i]->Run(); // closes what the worker holds
        return;
    }
    {
        std::unique_lock lock(mutex_);
        while (exited_ < workers_.size()) {
            // Wakes at least once per report interval to report progress. The 1 ms floor keeps a
            // zero interval from spinning.
            doneCv_.wait_for(lock, std::max(reportEvery_, std::chrono::milliseconds(1)));
            // The lock is released while reporting because Report may call Stop, which takes this
            // same mutex.
            lock.unlock();
            Report(false);
            lock.lock();
        }
    }
    for (std::thread& t : threads)
        t.join();
}

void TWalk::Report(bool force) {
    const auto now = std::chrono::steady_clock::now();
    // Reports are limited to one per reportEvery_ unless forced.
    if (!force && now - lastReport_ < reportEvery_) return;
    lastReport_ = now;
    TProgressSum sum;
    int64_t files = 0, folders = 0;
    for (const auto& w : workers_) {
        sum.Add(w->counts);
        // Relaxed loads are enough, since the sums are only a snapshot for display.
        files += w->files.load(std::memory_order_relaxed);
        folders += w->folders.load(std::memory_order_relaxed);
    }
    const int64_t done = files + folders;
    // An estimate that grows holds the bar where it is: the percentage never goes back, and
    // only the end of the walk makes it 100.
    const int32_t percent = std::max(
        WalkPercent(done, sum.EntriesLeft(done), usedInodes_, wholeFileSystem_), lastPercent_);
    lastPercent_ = percent;
    if (scan_.OnProgress) scan_.OnProgress(percent, files, folders);
    // Cancellation is polled only here, so a cancel takes effect at the next report.
    if (scan_.Cancelled()) Stop();
}

void TWalk::Stop() {
    stop_ = true;
    // Taking the mutex before notifying means a worker between its check of stop_ and its wait
    // cannot miss the wake-up.
    const std::lock_guard lock(mutex_);
    workCv_.notify_all();
}

void TWalk::Finish() {
    int64_t files = 0, folders = 0, incomplete = 0;
    std::vector<TWalkChunk> chunks;
    std::vector<TWalkLink> links;
    std::vector<TNameStore> names;
    // The root's name store comes first, then each worker's store in worker order.
    names.push_back(std::move(rootName_));
    for (const auto& w : workers_) {
        files += w->files;
        folders += w->folders;
        incomplete += w->incomplete;
        for (std::string& path : w->incompletePaths)
            scan_.FIncompleteFolderPaths.push_back(std::move(path));
        chunks.insert(chunks.end(), w->chunks.begin(), w->chunks.end());
        links.insert(links.end(), w->links.begin(), w->links.end());
        names.push_back(std::move(w->names));
    }
    // Workers are destroyed only after their counts and stores are moved out and their chunks and
    // links copied.
    workers_.clear();
    // The reading is done; putting the nodes in order is a step of its own.
    if (scan_.OnProgress) scan_.OnProgress(100, files, folders);
    if (scan_.OnPhase) scan_.OnPhase(TScanPhase::Ordering);
    scan_.FIncompleteFolders = incomplete;
    // Sorted so the list does not depend on the order in which workers gave up on folders.
    std::sort(scan_.FIncompleteFolderPaths.begin(), scan_.FIncompleteFolderPaths.end());
    if (failed_ || full_) {
        // Keep the root alone: a failed scan is not shown.
        scan_.WasError = true;
        scan_.ErrorMEssage = full_ ? Translate("Too many entries to scan")
                                   : Translate("Out of memory while scanning");
        // Back to one slot and one folder with no entries, so the adopted result holds the root
        // node alone.
        slots_ = folderCount_ = 1;
        folders_[0].entryCount = folders_[0].subCount = 0;
        folders_[0].flags = 0;
        chunks.clear();
        links.clear();
    }
    AdoptWalkResult(scan_, {nodes_, inodes_, rootDevice_, slots_, folders_, folderCount_,
                            std::move(chunks), std::move(links), names});
}

bool TWalk::MayEnter(const TEntryInfo& info, uint32_t rec, std::string_view name) const {
    // A folder on another mount is never entered. With mount IDs, or with no mount point below the
    // root, nothing more is checked.
    if (!SameMount(info)) return false;
    if (mountIds_ || mountPoints_.Empty()) return true;
    // Otherwise a folder whose identity and path both match a mount point below the root is
    // refused. This is how a bind mount on the same device is caught.
    return !mountPoints_.IsMountPoint(info.id, [&] {
        std::string path = FolderPath(rec);
        if (!path.ends_with('/')) path += '/';
        path += name;
        return path;
    });
}

std::string TWalk::FolderPath(uint32_t rec, bool asShown) const {
    std::vector<std::string_view> parts;
    // Climbs parent links up to folder 0, so parts holds the names leaf first. They are joined in
    // reverse.
    for (uint32_t r = rec; r != 0; r = folders_[r].parent)
        parts.push_back(nodes_[folders_[r].node].Name());
    // asShown starts from the root's name as given, otherwise from its real path, the form
    // mountinfo uses. For example, root "/data" with parts "b", "a" gives "/data/a/b".
    std::string path = asShown ? std::string(nodes_[folders_[0].node].Name()) : rootPath_;
    for (auto it = parts.rbegin(); it != parts.rend(); ++it) {
        if (!path.ends_with('/')) path += '/';
        path += *it;
    }
    return path;
}

bool TWalk::ReserveSlots(size_t count, uint32_t& first) {
    // Past the INT32_MAX - 64 bound, or when growing fails, the walk is marked full and every
    // waiting worker is woken to stop.
    if (slots_ + count > INT32_MAX - 64 || !nodes_.Grow(slots_ + count) ||
        !inodes_.Grow(slots_ + count)) {
        full_ = true;
        stop_ = true;
        workCv_.notify_all();
        return false;
    }
    // count consecutive slots starting at first now belong to the caller.
    first = slots_;
    slots_ += static_cast<uint32_t>(count);
    return true;
}

bool TWalk::ReserveFolders(size_t count, uint32_t& first) {
    // Same rule as ReserveSlots, applied to folder records.
    if (folderCount_ + count > INT32_MAX - 64 || !folders_.Grow(folderCount_ + count)) {
        full_ = true;
        stop_ = true;
        workCv_.notify_all();
        return false;
    }
    first = folderCount_;
    folderCount_ += static_cast<uint32_t>(count);
    return true;
}

// Takes the last subfolder of a folder low on another worker's stack (a large piece of work),
// with a copy of that folder's descriptor to open it by.
bool TWalk::Steal(TWalker& thief, uint32_t& sub, uint32_t& parentRec, int& parentFd) {
    const auto take = [&](TWalker::TFrame& f) {
        // A frame with no subfolder left, or with no open descriptor, has nothing to give.
        if (f.next >= f.end || f.fd < 0) return false;
        // With a duplicate descriptor the thief can open the subfolder even after the owner closes
        // its own.
        const int copy = ::fcntl(f.fd, F_DUPFD_CLOEXEC, 0);
        if (copy < 0) return false;
        // Takes from the end, so the owner, moving forward from next, never reaches the stolen
        // subfolder. For example, next 3 and end 10 give up index 9 and leave end at 9.
        --f.end;
        sub = folders_[f.rec].firstSub + f.end;
        parentRec = f.rec;
        parentFd = copy;
        return true;
    };
    const size_t count = workers_.size();
    // Starts at the thief's neighbour and goes round, skipping the thief itself.
    for (size_t k = 1; k < count; ++k) {
        auto& frames = workers_[(thief.index_ + k) % count]->frames_;
        const size_t size = frames.size();
        // Both ends only: a very deep stack must not make every look long.
        for (size_t i = 0; i < std::min(size, kStealLook); ++i) {
            if (take(frames[i])) return true;
        }
        // The last kStealLook frames, leaving out any already seen in the first pass.
        for (size_t i = size; i > kStealLook && size - i < kStealLook;) {
            if (take(frames[--i])) return true;
        }
    }
    return false;
}

bool TWalk::WaitForWork(std::unique_lock<std::mutex>& lock) {
    if (finished_ || stop_) return false;
    // The last worker to go idle means no worker can make more work, so the walk is finished.
    if (++idle_ == workers_.size()) {
        // Every worker is out of folders: nothing is left anywhere.
        finished_ = true;
        workCv_.notify_all();
        return false;
    }
    // Any wake-up returns true unless the walk finished or stopped meanwhile, spurious wake-ups
    // included.
    workCv_.wait(lock);
    --idle_;
    return !finished_ && !stop_;
}

} // namespace walk

void DoSlowMode(TNTFS_FILES& scan) {
    // Run does the whole walk and hands the result to scan through Finish before the walk is freed
    // here.
    const auto walk = std::make_unique<walk::TWalk>(scan);
    walk->Run();
}

} // namespace duskmap
