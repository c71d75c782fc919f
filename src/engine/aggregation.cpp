// SPDX-License-Identifier: MIT
// Folder totals, children lists and the allocation scale of MFT dumps read without their
// cluster size.
#include <algorithm>
#include <cmath>

#include "engine/ntfs_files.h"

namespace duskmap {

namespace {

// Ratio of size and allocation of $UpCase (record 10, always non-resident, its allocation equals
// its size when the cluster size is right), as numerator and denominator.
std::pair<uint64_t, uint64_t> allocationScale(const TFileList& files) {
    // Fewer than eleven records means there is no record 10 to measure, so the scale is 1:1 and
    // allocations stay as read.
    if (files.size() <= 10) return {1, 1};
    const TMFT_RECORD* upcase = files[10];
    // A missing record 10, one with another name, or a zero size or allocation gives 1:1 instead
    // of a guess from unrelated values.
    if (!upcase || upcase->Name() != "$UpCase" || upcase->FileSize == 0 || upcase->AllocSize == 0) {
        return {1, 1};
    }
    const double size = static_cast<double>(upcase->FileSize);
    const double alloc = static_cast<double>(upcase->AllocSize);
    // nearbyint rounds halves to even in the default rounding mode.
    const auto numerator = static_cast<uint64_t>(std::max(1.0, std::nearbyint(size / alloc)));
    // Only one of the two can exceed 1. Size 4096 and allocation 1024 give 4 and max(1,
    // round(0.25)) = 1, so allocations are multiplied by 4. Size 4096 and allocation 8192 give
    // max(1, round(0.5) = 0) = 1 and 2, so allocations are halved.
    const auto denominator = static_cast<uint64_t>(std::max(1.0, std::nearbyint(alloc / size)));
    return {numerator, denominator};
}

} // namespace

// Keyed by the folder's record; a second call for the same folder replaces the earlier counts.
// They are read only by CalculateDirSizes, when a folders-only CSV is reset.
void TNTFS_FILES::SetCsvFolderCounts(const TMFT_RECORD* folder, int32_t files, int32_t dirs) {
    FCsvFolderCounts[folder] = {files, dirs};
}

// Assigns a slot to each folder, counts each folder's children, and turns the counts into start
// offsets in FChildren. It then fills the children lists and the folders' own sums in one pass,
// and AddBelow carries the sums up to every ancestor.
void TNTFS_FILES::CalculateDirSizes(bool reset, bool wascsvfile) {
    // A CSV without file rows carries each folder's totals in its row, so nothing beneath a folder
    // can rebuild them.
    const bool foldersOnlyCsv = wascsvfile && !CSVHasFilesFlag;
    const size_t count = FFileList.size();
    changed();

    // Folder slots and children counts first, so that every list is sized once.
    std::vector<TFolderData> previous;
    // The old totals are moved aside before the slots are rebuilt, so they can be copied back
    // below.
    if (!reset) previous.swap(FFolderData);
    FFolderData.clear();
    uint32_t slots = 0;
    for (size_t i = 0; i < count; ++i) {
        if (PMFT_RECORD n = MutableNode(i); n && n->IsFolder()) setFolderSlot(n, slots++);
    }
    FFolderData.assign(slots, TFolderData{});
    for (size_t i = 0; i < count; ++i) {
        const TMFT_RECORD* n = FFileList[i];
        if (n && !n->Deleted() && n->ParentMFTRec && n->ParentMFTRec->IsFolder()) {
            // This filter must match the one in the fill pass below; otherwise the filled children
            // would overrun or underfill the ranges sized here.
            ++FFolderData[folderSlot(n->ParentMFTRec)].childCount;
        }
    }
    // Prefix sums: child counts 2, 0, 3 give starts 0, 2, 2 and 5 children in all. childCount is
    // reset to 0 so that the fill pass can use it as a cursor.
    uint32_t next = 0;
    for (auto& data : FFolderData) {
        data.childStart = next;
        next += data.childCount;
        data.childCount = 0;
    }
    FChildren.assign(next, 0);

    // Old totals are copied back only when the number of slots is unchanged, because slots are
    // numbered by position in the list.
    if (!reset && previous.size() == FFolderData.size()) {
        for (size_t s = 0; s < previous.size(); ++s)
            FFolderData[s].totals = previous[s].totals;
    }
    // For a folders-only CSV, each row's own size, allocation and counts become its subtree
    // totals. No file rows exist and folderIncrement is 0, so AddBelow adds nothing to them.
    if (reset && foldersOnlyCsv) {
        for (size_t i = 0; i < count; ++i) {
            const TMFT_RECORD* n = FFileList[i];
            if (!n || !n->IsFolder()) continue;
            TFolderTotals& t = FFolderData[folderSlot(n)].totals;
            t.SubFoldersTotSize = n->FileSize;
            t.SubFoldersTotSizeAlloc = n->AllocSize;
            if (const auto it = FCsvFolderCounts.find(n); it != FCsvFolderCounts.end()) {
                t.SubFoldersNumFiles = it->second.first;
                t.SubFoldersNumDirs = it->second.second;
            }
        }
    }

    // Every record is scaled, deleted ones too, before any sum reads AllocSize. Record 10 is
    // scaled with the rest, so once its allocation matches its size a later call finds 1:1.
    const auto [numerator, denominator] = allocationScale(FFileList);
    const int32_t folderIncrement = foldersOnlyCsv ? 0 : 1;
    std::vector<TBelow> below(FFolderData.size());
    for (size_t i = 0; i < count; ++i) {
        PMFT_RECORD n = MutableNode(i);
        if (!n) continue;
        if (numerator != 1 || denominator != 1)
            n->AllocSize = n->AllocSize * numerator / denominator;
        if (n->Deleted()) continue;
        PMFT_RECORD parent = n->ParentMFTRec;
        if (!parent || !parent->IsFolder()) continue;
        const uint32_t slot = folderSlot(parent);
        TFolderData& parentData = FFolderData[slot];
        // Children are stored in file-list order within their parent's range.
        FChildren[parentData.childStart + parentData.childCount++] = static_cast<uint32_t>(i);

        // A subfolder adds only to the folder count here. Its sizes reach the parent through
        // AddBelow.
        if (n->IsFolder()) {
            parentData.totals.ThisFolderNumDirs += folderIncrement;
            below[slot].dirs += folderIncrement;
            continue;
        }
        // A file flagged do-not-count still counts as a file and adds its size, but adds no
        // allocation.
        const uint64_t alloc = n->DoNotCountFlag() ? 0 : n->AllocSize;
        parentData.scannedFiles += 1;
        parentData.totals.ThisFolderNumFiles += 1;
        parentData.totals.ThisFolderTotSize += n->FileSize;
        parentData.totals.ThisFolderTotSizeAlloc += alloc;
        TBelow& b = below[slot];
        b.files += 1;
        b.size += n->FileSize;
        b.alloc += alloc;
        // The newest date among the files below is later written into folder dates when
        // FShowMaxModifiedDate is set.
        if (n->ModifiedDate > b.newest) b.newest = n->ModifiedDate;
    }
    AddBelow(below, FShowMaxModifiedDate);
}

void TNTFS_FILES::AddBelow(std::vector<TBelow>& below, bool newestDates) {
    // Each folder hands its sums to its parent once, children before parents (deepest first),
    // instead of every file climbing to the root: linear in the nodes whatever the depth.
    const size_t slots = below.size();
    // Maps each slot back to its folder record; a slot no folder claims stays null and behaves as
    // a top.
    std::vector<PMFT_RECORD> folders(slots, nullptr);
    for (size_t i = 0; i < FFileList.size(); ++i) {
        PMFT_RECORD n = MutableNode(i);
        if (n && n->IsFolder() && folderSlot(n) < slots) folders[folderSlot(n)] = n;
    }
    constexpr uint32_t kNone = UINT32_MAX;
    const auto parentSlot = [&](uint32_t slot) {
        const TMFT_RECORD* parent = folders[slot] ? folders[slot]->ParentMFTRec : nullptr;
        if (!parent || !parent->IsFolder()) return kNone;
        const uint32_t p = folderSlot(parent);
        // A parent is accepted only when its slot maps back to it. Otherwise the folder is treated
        // as a top.
        return p < slots && folders[p] == parent ? p : kNone;
    };
    // Depth below the topmost folder; a chain that comes back to itself (a damaged MFT) is cut
    // where it closes, so that nothing is handed round a loop.
    constexpr uint32_t kUnknown = UINT32_MAX, kOnPath = UINT32_MAX - 1;
    std::vector<uint32_t> depth(slots, kUnknown), up(slots, kNone), path;
    uint32_t deepest = 0;
    // Walks up from each slot until it reaches a slot of known depth, a top, or a slot already on
    // this walk.
    for (uint32_t s = 0; s < slots; ++s) {
        uint32_t at = s;
        while (at != kNone && depth[at] == kUnknown) {
            depth[at] = kOnPath;
            path.push_back(at);
            up[at] = parentSlot(at);
            at = up[at];
        }
        uint32_t d = 0;
        if (at != kNone) {
            if (depth[at] == kOnPath) {
                // For a chain A to B to C and back to A, the path is A, B, C. C's link up is cut,
                // so C gets depth 0, B gets 1 and A gets 2.
                up[path.back()] = kNone; // the loop closes here
            } else {
                d = depth[at] + 1;
            }
        }
        // Depths are numbered from the end nearest the top back down to s; a slot whose link was
        // cut starts again at 0.
        for (auto it = path.rbegin(); it != path.rend(); ++it) {
            if (up[*it] == kNone) d = 0;
            depth[*it] = d++;
        }
        if (!path.empty()) deepest = std::max(deepest, d - 1);
        path.clear();
    }
    // Counting sort by depth. start[d + 1] first counts the slots of depth d, the prefix sums make
    // start[d] the first index for depth d, and order lists the slots shallowest first.
    std::vector<uint32_t> start(static_cast<size_t>(deepest) + 2, 0), order(slots);
    for (uint32_t s = 0; s < slots; ++s)
        ++start[depth[s] + 1];
    for (size_t d = 1; d < start.size(); ++d)
        start[d] += start[d - 1];
    for (uint32_t s = 0; s < slots; ++s)
        order[start[depth[s]]++] = s;
    // Deepest first, so each slot's sums already include all of its descendants when they are
    // added to its totals and handed to its parent.
    for (auto it = order.rbegin(); it != order.rend(); ++it) {
        const TBelow& b = below[*it];
        TFolderTotals& t = FFolderData[*it].totals;
        t.SubFoldersNumFiles += b.files;
        t.SubFoldersNumDirs += b.dirs;
        t.SubFoldersTotSize += b.size;
        t.SubFoldersTotSizeAlloc += b.alloc;
        // Folder dates are only raised, never lowered.
        if (newestDates && folders[*it] && b.newest > folders[*it]->ModifiedDate)
            folders[*it]->ModifiedDate = b.newest;
        if (up[*it] == kNone) continue;
        TBelow& p = below[up[*it]];
        p.files += b.files;
        p.dirs += b.dirs;
        p.size += b.size;
        p.alloc += b.alloc;
        p.newest = std::max(p.newest, b.newest);
    }
}

// Rebuilds all totals from the current records, using the slots from the last CalculateDirSizes.
// There is no allocation scaling and no special case for folders-only CSV files. Each folder
// counts 1, and dates stay untouched.
void TNTFS_FILES::RecalculateTotals() {
    changed();
    for (TFolderData& data : FFolderData)
        data.totals = TFolderTotals{};
    std::vector<TBelow> below(FFolderData.size());
    for (size_t i = 0; i < FFileList.size(); ++i) {
        const TMFT_RECORD* n = FFileList[i];
        if (!n || n->Deleted()) continue;
        PMFT_RECORD parent = n->ParentMFTRec;
        // A parent whose slot lies beyond the folder data is skipped, so the index below stays
        // within bounds.
        if (!parent || !parent->IsFolder() || folderSlot(parent) >= FFolderData.size()) continue;
        const uint32_t slot = folderSlot(parent);
        TFolderTotals& own = FFolderData[slot].totals;
        if (n->IsFolder()) {
            own.ThisFolderNumDirs += 1;
            below[slot].dirs += 1;
            continue;
        }
        const uint64_t alloc = n->DoNotCountFlag() ? 0 : n->AllocSize;
        own.ThisFolderNumFiles += 1;
        own.ThisFolderTotSize += n->FileSize;
        own.ThisFolderTotSizeAlloc += alloc;
        below[slot].files += 1;
        below[slot].size += n->FileSize;
        below[slot].alloc += alloc;
    }
    AddBelow(below, false);
}

} // namespace duskmap
