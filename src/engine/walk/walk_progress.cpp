// SPDX-License-Identifier: MIT
#include "engine/walk/walk_progress.h"

#include <algorithm>
#include <cmath>

namespace duskmap::walk {

namespace {

constexpr double kBytesPerEntry = 24; // of a folder's size, before any folder of that size is read

} // namespace

void TProgressSum::Add(const TProgressCounts& counts) {
    const auto add = [](auto& sum, const auto& part) {
        for (size_t i = 0; i < sum.size(); ++i)
            sum[i] += part[i].load(std::memory_order_relaxed);
    };
    add(waiting, counts.waiting);
    add(readFolders, counts.readFolders);
    add(readEntries, counts.readEntries);
    add(waitingSubs, counts.waitingSubs);
    add(depthFolders, counts.depthFolders);
    add(depthEntries, counts.depthEntries);
}

double TProgressSum::EntriesLeft(int64_t done) const {
    int64_t read = 0;
    for (const int64_t n : readFolders)
        read += n;
    const double perFolder = read > 0 ? static_cast<double>(done) / static_cast<double>(read) : 1;

    double left = 0;
    for (size_t c = 0; c < kSizeClasses; ++c) {
        if (waiting[c] <= 0) continue;
        double entries = perFolder;
        if (readFolders[c] > 0) {
            entries = static_cast<double>(readEntries[c]) / static_cast<double>(readFolders[c]);
        } else if (c > 0) {
            entries = 1.5 * std::ldexp(1.0, static_cast<int>(c) - 1) / kBytesPerEntry;
        }
        left += static_cast<double>(waiting[c]) * entries;
    }
    // A tree under way counts with what was read in it so far: finished trees alone would be
    // the small ones, which finish first. below: the mean tree one level deeper.
    double below = perFolder;
    int64_t deeper = 0;
    for (size_t d = kDepthClasses; d-- > 0;) {
        if (waitingSubs[d] > 0) left += static_cast<double>(waitingSubs[d]) * below;
        deeper += depthEntries[d];
        if (depthFolders[d] > 0)
            below = static_cast<double>(deeper) / static_cast<double>(depthFolders[d]);
    }
    return left;
}

int32_t WalkPercent(int64_t done, double left, uint64_t usedInodes, bool wholeFileSystem) {
    if (usedInodes > 0) {
        // The root's own inode is no entry.
        const double there = static_cast<double>(usedInodes) - 1 - static_cast<double>(done);
        left = wholeFileSystem ? std::max(there, 0.0) : std::clamp(left, 0.0, std::max(there, 0.0));
    }
    const double total = static_cast<double>(done) + left;
    if (total <= 0) return 0;
    return std::clamp(static_cast<int32_t>(100 * static_cast<double>(done) / total), 0, 99);
}

} // namespace duskmap::walk
