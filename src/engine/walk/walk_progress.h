// SPDX-License-Identifier: MIT
#pragma once

// How far a folder walk has come: entries read against an estimate of the entries still to
// read. Used only by the walk.

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>

namespace duskmap::walk {

constexpr size_t kSizeClasses = 48;  // a folder's own size, by powers of two
constexpr size_t kDepthClasses = 64; // deeper folders count as this deep
// A link count that tells nothing (btrfs gives folders one link): one subfolder is assumed.
constexpr uint32_t kGuessedSubfolders = 1;

// A folder's own size tells how many entries it holds on most file systems (20 to 30 bytes a
// name); 0 where it tells nothing.
inline uint8_t SizeClass(uint64_t size) {
    size_t c = 0;
    while (size != 0 && c + 1 < kSizeClasses) {
        size >>= 1;
        ++c;
    }
    return static_cast<uint8_t>(c);
}

inline uint32_t DepthClass(uint32_t depth) {
    return depth < kDepthClasses ? depth : kDepthClasses - 1;
}

// Counts one worker keeps, read by the reporting thread at any time. Each has one writer, so a
// plain load and store are enough; a folder found by one worker and read by another leaves a
// negative count with one of them, which the sum evens out.
struct TProgressCounts {
    using TCount = std::atomic<int64_t>;
    // By size class: folders found and not read yet, folders read and the entries they held.
    std::array<TCount, kSizeClasses> waiting{};
    std::array<TCount, kSizeClasses> readFolders{};
    std::array<TCount, kSizeClasses> readEntries{};
    // By depth: subfolders that the link counts of waiting folders announce; folders read and
    // the entries they held.
    std::array<TCount, kDepthClasses> waitingSubs{};
    std::array<TCount, kDepthClasses> depthFolders{};
    std::array<TCount, kDepthClasses> depthEntries{};

    static void Add(TCount& count, int64_t n) {
        count.store(count.load(std::memory_order_relaxed) + n, std::memory_order_relaxed);
    }
};

// The counts of all workers at one moment.
struct TProgressSum {
    std::array<int64_t, kSizeClasses> waiting{}, readFolders{}, readEntries{};
    std::array<int64_t, kDepthClasses> waitingSubs{}, depthFolders{}, depthEntries{};

    void Add(const TProgressCounts& counts);
    // Entries still to read: each waiting folder holds as many as the folders of its size read
    // so far, and each subfolder its link count announces as many in and below it as the trees
    // one level deeper held so far. done: entries read.
    double EntriesLeft(int64_t done) const;
};

// The percentage for entries done and an estimate of those left, below 100 while the walk
// runs. usedInodes (0: unknown) bounds what is left from above; when the walk covers the whole
// file system it is the count of what is there.
int32_t WalkPercent(int64_t done, double left, uint64_t usedInodes, bool wholeFileSystem);

} // namespace duskmap::walk
