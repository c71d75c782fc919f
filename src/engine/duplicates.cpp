// SPDX-License-Identifier: MIT
#include "engine/duplicates.h"

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <filesystem>
#include <memory>
#include <mutex>
#include <new>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <xxhash.h>

#include "base/translation.h"
#include "engine/scan_result.h"
#include "engine/source_path.h"

namespace duskmap {

namespace {

constexpr uint64_t kEdgeBytes = 64 * 1024;        // head and tail of a file
constexpr uint64_t kWholeAtOnce = 2 * kEdgeBytes; // up to this, head and tail are the file
constexpr size_t kReadBytes = 1 << 20;            // one sequential read
// The hash state after a file's head is kept (about 600 bytes each) so that its whole contents
// need not read the head again, while the states of all larger candidates fit this.
constexpr uint64_t kKeptHeadsBytes = 64 << 20;
constexpr uint64_t kHashStateBytes = 640;

} // namespace

std::string TDuplicateHash::Hex() const {
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string text(32, '0');
    for (int i = 0; i < 16; ++i) {
        text[15 - i] = kDigits[(high >> (4 * i)) & 0xF];
        text[31 - i] = kDigits[(low >> (4 * i)) & 0xF];
    }
    return text;
}

struct THashStateFree {
    void operator()(XXH3_state_t* state) const { XXH3_freeState(state); }
};

struct TDuplicateFinder::TFile {
    enum TState : uint8_t { Ok, Changed, Unreadable, Link };
    std::string path;
    uint64_t size = 0;
    uint32_t position = 0; // in the scan's FFileList
    TState state = Ok;
    dev_t dev = 0;
    ino_t ino = 0;
    uint64_t scannedInode = 0; // what the scan saw there; 0 when the source does not tell
    TDuplicateHash partial;
    TDuplicateHash full;
    std::vector<uint32_t> links; // further names of this inode (candidate positions)
    // The hash of the first kEdgeBytes, when kept for the whole contents.
    std::unique_ptr<XXH3_state_t, THashStateFree> head;
};

namespace {

using TFile = TDuplicateFinder::TFile;

struct THashState {
    THashState() : state(XXH3_createState()) {
        if (!state) throw std::bad_alloc();
    }
    ~THashState() { XXH3_freeState(state); }
    THashState(const THashState&) = delete;
    THashState& operator=(const THashState&) = delete;
    XXH3_state_t* state;
};

// Closes a candidate however its reading ends.
struct TOpenFile {
    explicit TOpenFile(int descriptor) : fd(descriptor) {}
    ~TOpenFile() {
        if (fd >= 0) ::close(fd);
    }
    TOpenFile(const TOpenFile&) = delete;
    TOpenFile& operator=(const TOpenFile&) = delete;
    int fd;
};

TDuplicateHash digest(XXH3_state_t* state) {
    const XXH128_hash_t h = XXH3_128bits_digest(state);
    return {h.high64, h.low64};
}

// Runs work(index, buffer) for every index on a few threads, big buffers one per thread.
// Nothing thrown leaves a thread: a failure (out of memory) is kept in error.
template <typename F>
void forEachFile(size_t count, unsigned threads, std::atomic<bool>& cancel, std::string& error,
                 F work) {
    std::atomic<size_t> next{0};
    std::atomic<bool> failed{false};
    std::string firstError;
    std::mutex errorLock;
    const auto run = [&]() noexcept {
        try {
            std::vector<uint8_t> buffer(kReadBytes);
            for (size_t i = next++; i < count && !cancel.load() && !failed.load(); i = next++)
                work(i, buffer);
        } catch (const std::exception& e) {
            std::lock_guard lock(errorLock);
            if (!failed.exchange(true)) firstError = e.what();
        }
    };
    const unsigned n = static_cast<unsigned>(std::min<size_t>(threads, std::max<size_t>(count, 1)));
    std::vector<std::thread> pool;
    try {
        for (unsigned t = 1; t < n; ++t)
            pool.emplace_back(run);
    } catch (const std::exception&) {
        // Fewer threads: the ones started and this one share the work.
    }
    run();
    for (std::thread& t : pool)
        t.join();
    if (failed.load() && error.empty())
        error = firstError.empty() ? Translate("failed") : firstError;
}

// Opens a candidate for reading without following a link, and checks that it is still the
// file the scan saw; -1 with the file's state set otherwise. Opened without waiting: a FIFO or
// a device put in the file's place would otherwise hold the search in the kernel for ever,
// where no cancel reaches it.
int openCandidate(TFile& file) {
    constexpr int kFlags = O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;
    int fd = ::open(file.path.c_str(), kFlags | O_NOATIME);
    if (fd < 0 && errno == EPERM) fd = ::open(file.path.c_str(), kFlags);
    if (fd < 0) {
        // ENXIO: a socket, or a device without its driver, in the file's place.
        file.state = errno == ENOENT || errno == ENOTDIR || errno == ELOOP || errno == ENXIO
                         ? TFile::Changed
                         : TFile::Unreadable;
        return -1;
    }
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_dev != file.dev ||
        st.st_ino != file.ino || static_cast<uint64_t>(st.st_size) != file.size) {
        file.state = TFile::Changed;
        ::close(fd);
        return -1;
    }
    // Reads of a regular file wait as usual (a filesystem in user space may see the flag).
    if (const int flags = ::fcntl(fd, F_GETFL); flags >= 0)
        ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
    return fd;
}

// Reads length bytes at offset into the hash; false (state set) when the file ended early.
bool hashRange(int fd, TFile& file, uint64_t offset, uint64_t length, XXH3_state_t* state,
               std::vector<uint8_t>& buffer, TDuplicateProgress& progress,
               std::atomic<uint64_t>& bytesRead) {
    while (length > 0) {
        const size_t want = static_cast<size_t>(std::min<uint64_t>(length, buffer.size()));
        const ssize_t got = ::pread(fd, buffer.data(), want, static_cast<off_t>(offset));
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) {
            file.state = got < 0 ? TFile::Unreadable : TFile::Changed;
            return false;
        }
        XXH3_128bits_update(state, buffer.data(), static_cast<size_t>(got));
        offset += static_cast<uint64_t>(got);
        length -= static_cast<uint64_t>(got);
        bytesRead.fetch_add(static_cast<uint64_t>(got), std::memory_order_relaxed);
        progress.bytesHashed.fetch_add(static_cast<uint64_t>(got), std::memory_order_relaxed);
        if (progress.cancel.load(std::memory_order_relaxed)) return false;
    }
    return true;
}

// Splits every group into runs of equal key, keeping runs of two or more files still Ok.
template <typename Key>
std::vector<std::vector<uint32_t>> regroup(const std::vector<std::vector<uint32_t>>& groups,
                                           std::vector<TFile>& files, Key key) {
    std::vector<std::vector<uint32_t>> out;
    for (std::vector<uint32_t> group : groups) {
        std::erase_if(group, [&](uint32_t i) { return files[i].state != TFile::Ok; });
        std::stable_sort(group.begin(), group.end(),
                         [&](uint32_t a, uint32_t b) { return key(files[a]) < key(files[b]); });
        for (size_t start = 0; start < group.size();) {
            size_t end = start + 1;
            while (end < group.size() && key(files[group[end]]) == key(files[group[start]]))
                ++end;
            if (end - start >= 2) out.emplace_back(group.begin() + start, group.begin() + end);
            start = end;
        }
    }
    return out;
}

} // namespace

TDuplicateFinder::TDuplicateFinder(const TScanResult& scan, TDuplicateOptions options)
    : options_(options) {
    if (options_.minSize == 0) options_.minSize = 1;
    if (options_.threads == 0)
        options_.threads = std::clamp(std::thread::hardware_concurrency(), 1u, 8u);
    if (!Supported(scan)) return;
    scannedDevice_ = scan.Device();
    // Candidates: regular files at or above the minimum whose size another file shares.
    std::vector<std::pair<uint64_t, uint32_t>> bySize;
    for (size_t i = 0; i < scan.FFileList.size(); ++i) {
        const TMFT_RECORD* n = scan.FFileList[i];
        if (!n || n->IsFolder() || n->Deleted() || n->FileSize < options_.minSize ||
            n->Has(kReparsePoint) || n->Has(kSystem))
            continue;
        bySize.emplace_back(n->FileSize, static_cast<uint32_t>(i));
    }
    std::sort(bySize.begin(), bySize.end());
    for (size_t start = 0; start < bySize.size();) {
        size_t end = start + 1;
        while (end < bySize.size() && bySize[end].first == bySize[start].first)
            ++end;
        if (end - start >= 2) {
            std::vector<uint32_t>& group = groups_.emplace_back();
            for (size_t k = start; k < end; ++k) {
                group.push_back(static_cast<uint32_t>(files_.size()));
                TFile& file = files_.emplace_back();
                file.size = bySize[k].first;
                file.position = bySize[k].second;
                file.path = scan.GetFullPath(scan.FFileList[bySize[k].second]);
                if (scannedDevice_ != 0)
                    file.scannedInode = scan.InodeOf(scan.FFileList[bySize[k].second]);
                result_.CandidateBytes += file.size;
            }
        }
        start = end;
    }
    result_.CandidateFiles = static_cast<int64_t>(files_.size());
}

TDuplicateFinder::~TDuplicateFinder() = default;

bool TDuplicateFinder::Supported(const TScanResult& scan) {
    std::error_code ec;
    const bool csvFile =
        IsCsvPath(scan.FSource) && !std::filesystem::is_directory(scan.FSource, ec);
    return scan.PathSeparator() == '/' && !csvFile && !(IsMftPath(scan.FSource) && !scan.FSlowMode);
}

void TDuplicateFinder::Hash(TDuplicateProgress& progress) noexcept {
    std::atomic<uint64_t> bytesRead{0};
    std::string& error = result_.Error;
    const auto stopped = [&] { return progress.cancel.load() || !error.empty(); };
    try {
        takeIdentities(progress);
        if (!stopped()) {
            keepOneNamePerInode();
            if (options_.beforeReading) options_.beforeReading();
            hashEdges(progress, bytesRead);
        }
        if (!stopped()) {
            keepAlikeEdges();
            hashWhole(progress, bytesRead);
        }
        if (!stopped()) groups_ = regroup(groups_, files_, [](const TFile& f) { return f.full; });
    } catch (const std::exception& e) {
        if (error.empty()) error = e.what();
    }
    result_.BytesRead = bytesRead.load();
    result_.Cancelled = progress.cancel.load();
    if (result_.Cancelled || !error.empty()) groups_.clear();
}

void TDuplicateFinder::takeIdentities(TDuplicateProgress& progress) {
    std::string& error = result_.Error;
    // The inode of every candidate: names of one inode are one file.
    forEachFile(files_.size(), options_.threads, progress.cancel, error,
                [&](size_t i, std::vector<uint8_t>&) {
                    TFile& file = files_[i];
                    struct stat st {};
                    if (::lstat(file.path.c_str(), &st) != 0) {
                        file.state = errno == ENOENT || errno == ENOTDIR ? TFile::Changed
                                                                         : TFile::Unreadable;
                    } else if (!S_ISREG(st.st_mode) ||
                               static_cast<uint64_t>(st.st_size) != file.size ||
                               (file.scannedInode != 0 &&
                                (st.st_ino != file.scannedInode ||
                                 static_cast<uint64_t>(st.st_dev) != scannedDevice_))) {
                        // Another file in its place, even one of the same size.
                        file.state = TFile::Changed;
                    } else {
                        file.dev = st.st_dev;
                        file.ino = st.st_ino;
                    }
                });
}

void TDuplicateFinder::keepOneNamePerInode() {
    for (std::vector<uint32_t>& group : groups_) {
        std::stable_sort(group.begin(), group.end(), [&](uint32_t a, uint32_t b) {
            return std::pair(files_[a].dev, files_[a].ino) <
                   std::pair(files_[b].dev, files_[b].ino);
        });
        for (size_t k = 1; k < group.size(); ++k) {
            TFile& file = files_[group[k]];
            if (file.state != TFile::Ok) continue;
            // The first Ok name of the inode before this one keeps the others.
            for (size_t j = k; j-- > 0;) {
                TFile& first = files_[group[j]];
                if (first.dev != file.dev || first.ino != file.ino) break;
                if (first.state != TFile::Ok) continue;
                first.links.push_back(group[k]);
                file.state = TFile::Link;
                break;
            }
        }
    }
    groups_ = regroup(groups_, files_, [](const TFile&) { return 0; });
}

void TDuplicateFinder::hashEdges(TDuplicateProgress& progress, std::atomic<uint64_t>& bytesRead) {
    std::string& error = result_.Error;
    // Head and tail; files of up to 128 KiB are read whole, which is their full hash.
    std::vector<uint32_t> jobs;
    for (const auto& group : groups_)
        jobs.insert(jobs.end(), group.begin(), group.end());
    uint64_t planned = 0, larger = 0;
    for (uint32_t i : jobs) {
        planned += std::min(files_[i].size, kWholeAtOnce);
        larger += files_[i].size > kWholeAtOnce ? 1 : 0;
    }
    const bool keepHeads = larger * kHashStateBytes <= kKeptHeadsBytes;
    progress.bytesToHash.fetch_add(planned);
    forEachFile(
        jobs.size(), options_.threads, progress.cancel, error,
        [&](size_t j, std::vector<uint8_t>& buffer) {
            TFile& file = files_[jobs[j]];
            const TOpenFile open(openCandidate(file));
            const int fd = open.fd;
            if (fd < 0) return;
            THashState hash;
            XXH3_128bits_reset(hash.state);
            bool ok = true;
            if (file.size <= kWholeAtOnce) {
                ok = hashRange(fd, file, 0, file.size, hash.state, buffer, progress, bytesRead);
            } else {
                ok = hashRange(fd, file, 0, kEdgeBytes, hash.state, buffer, progress, bytesRead);
                if (ok && keepHeads) {
                    file.head.reset(XXH3_createState());
                    if (!file.head) throw std::bad_alloc();
                    XXH3_copyState(file.head.get(), hash.state);
                }
                ok = ok && hashRange(fd, file, file.size - kEdgeBytes, kEdgeBytes, hash.state,
                                     buffer, progress, bytesRead);
            }
            if (!ok) return;
            file.partial = digest(hash.state);
            if (file.size <= kWholeAtOnce) file.full = file.partial;
        });
}

void TDuplicateFinder::keepAlikeEdges() {
    groups_ = regroup(groups_, files_, [](const TFile& f) { return f.partial; });
    std::vector<bool> alike(files_.size());
    for (const auto& group : groups_)
        for (uint32_t i : group)
            alike[i] = true;
    for (size_t i = 0; i < files_.size(); ++i)
        if (!alike[i]) files_[i].head.reset();
}

void TDuplicateFinder::hashWhole(TDuplicateProgress& progress, std::atomic<uint64_t>& bytesRead) {
    std::string& error = result_.Error;
    // The whole contents of the larger files still alike, the largest first so that the
    // threads finish together.
    std::vector<uint32_t> jobs;
    uint64_t planned = 0;
    for (const auto& group : groups_) {
        if (files_[group.front()].size <= kWholeAtOnce) continue;
        jobs.insert(jobs.end(), group.begin(), group.end());
        for (uint32_t i : group)
            planned += files_[i].size - (files_[i].head ? kEdgeBytes : 0);
    }
    std::stable_sort(jobs.begin(), jobs.end(),
                     [&](uint32_t a, uint32_t b) { return files_[a].size > files_[b].size; });
    progress.bytesToHash.fetch_add(planned);
    forEachFile(jobs.size(), options_.threads, progress.cancel, error,
                [&](size_t j, std::vector<uint8_t>& buffer) {
                    TFile& file = files_[jobs[j]];
                    const TOpenFile open(openCandidate(file));
                    const int fd = open.fd;
                    if (fd < 0) return;
                    ::posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
                    // Going on from the head read before, when its hash was kept.
                    THashState fresh;
                    XXH3_state_t* state = file.head ? file.head.get() : fresh.state;
                    const uint64_t from = file.head ? kEdgeBytes : 0;
                    if (!file.head) XXH3_128bits_reset(state);
                    const bool ok = hashRange(fd, file, from, file.size - from, state, buffer,
                                              progress, bytesRead);
                    // A file that grew since it was opened is not the file compared.
                    uint8_t more = 0;
                    const bool grew =
                        ok && ::pread(fd, &more, 1, static_cast<off_t>(file.size)) > 0;
                    if (grew) file.state = TFile::Changed;
                    if (ok && !grew) file.full = digest(state);
                    file.head.reset();
                });
}

TDuplicateResult TDuplicateFinder::TakeResult(const TScanResult& scan) {
    TDuplicateResult result = std::move(result_);
    result_ = {};
    for (const TFile& file : files_) {
        if (file.state == TFile::Changed) ++result.SkippedChanged;
        if (file.state == TFile::Unreadable) ++result.Unreadable;
    }
    for (const std::vector<uint32_t>& members : groups_) {
        TDuplicateGroup group;
        group.size = files_[members.front()].size;
        group.hash = files_[members.front()].full;
        std::vector<std::pair<const std::string*, TDuplicateCopy>> copies;
        for (uint32_t i : members) {
            TDuplicateCopy copy;
            copy.node = scan.FFileList[files_[i].position];
            for (uint32_t link : files_[i].links)
                if (const TMFT_RECORD* n = scan.FFileList[files_[link].position])
                    copy.links.push_back(n);
            if (copy.node) copies.emplace_back(&files_[i].path, std::move(copy));
        }
        std::sort(copies.begin(), copies.end(),
                  [](const auto& a, const auto& b) { return *a.first < *b.first; });
        for (auto& [path, copy] : copies)
            group.copies.push_back(std::move(copy));
        result.groups_.push_back(std::move(group));
    }
    groups_.clear();
    files_.clear();
    result.Refresh(scan);
    return result;
}

TDuplicateResult FindDuplicates(const TScanResult& scan, TDuplicateOptions options,
                                TDuplicateProgress& progress) {
    TDuplicateFinder finder(scan, options);
    finder.Hash(progress);
    return finder.TakeResult(scan);
}

} // namespace duskmap
