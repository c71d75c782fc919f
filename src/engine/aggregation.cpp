// Folder totals, children lists and the allocation scale of MFT dumps read without their
// cluster size.
#include <cmath>

#include "engine/ntfs_files.h"

namespace duskmap {

namespace {

// Ratio of size and allocation of $UpCase (record 10, always non-resident, its allocation equals
// its size when the cluster size is right), as numerator and denominator.
std::pair<uint64_t, uint64_t> allocationScale(const TFileList& files) {
    if (files.size() <= 10) return {1, 1};
    const TMFT_RECORD* upcase = files[10];
    if (!upcase || upcase->Name() != "$UpCase" || upcase->FileSize == 0 || upcase->AllocSize == 0) {
        return {1, 1};
    }
    const double size = static_cast<double>(upcase->FileSize);
    const double alloc = static_cast<double>(upcase->AllocSize);
    // nearbyint rounds halves to even in the default rounding mode.
    const auto numerator = static_cast<uint64_t>(std::max(1.0, std::nearbyint(size / alloc)));
    const auto denominator = static_cast<uint64_t>(std::max(1.0, std::nearbyint(alloc / size)));
    return {numerator, denominator};
}

} // namespace

void TNTFS_FILES::SetCsvFolderCounts(const TMFT_RECORD* folder, int32_t files, int32_t dirs) {
    FCsvFolderCounts[folder] = {files, dirs};
}

void TNTFS_FILES::CalculateDirSizes(bool reset, bool wascsvfile) {
    const bool foldersOnlyCsv = wascsvfile && !CSVHasFilesFlag;
    const size_t count = FFileList.size();

    // Folder slots and children counts first, so that every list is sized once.
    std::vector<TFolderData> previous;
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
            ++FFolderData[folderSlot(n->ParentMFTRec)].childCount;
        }
    }
    uint32_t next = 0;
    for (auto& data : FFolderData) {
        data.childStart = next;
        next += data.childCount;
        data.childCount = 0;
    }
    FChildren.assign(next, 0);

    if (!reset && previous.size() == FFolderData.size()) {
        for (size_t s = 0; s < previous.size(); ++s)
            FFolderData[s].totals = previous[s].totals;
    }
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

    const auto [numerator, denominator] = allocationScale(FFileList);
    const int32_t folderIncrement = foldersOnlyCsv ? 0 : 1;
    // A parent chain longer than the node count is a loop in a damaged MFT; stop there.
    const size_t maxSteps = count + 1;
    for (size_t i = 0; i < count; ++i) {
        PMFT_RECORD n = MutableNode(i);
        if (!n) continue;
        if (numerator != 1 || denominator != 1)
            n->AllocSize = n->AllocSize * numerator / denominator;
        if (n->Deleted()) continue;
        PMFT_RECORD parent = n->ParentMFTRec;
        if (!parent || !parent->IsFolder()) continue;
        TFolderData& parentData = FFolderData[folderSlot(parent)];
        FChildren[parentData.childStart + parentData.childCount++] = static_cast<uint32_t>(i);

        if (n->IsFolder()) {
            parentData.totals.ThisFolderNumDirs += folderIncrement;
            size_t steps = 0;
            for (PMFT_RECORD a = parent; a && a->IsFolder() && steps++ < maxSteps;
                 a = a->ParentMFTRec) {
                FFolderData[folderSlot(a)].totals.SubFoldersNumDirs += folderIncrement;
            }
            continue;
        }
        const uint64_t alloc = n->DoNotCountFlag() ? 0 : n->AllocSize;
        parentData.scannedFiles += 1;
        parentData.totals.ThisFolderNumFiles += 1;
        parentData.totals.ThisFolderTotSize += n->FileSize;
        parentData.totals.ThisFolderTotSizeAlloc += alloc;
        size_t steps = 0;
        for (PMFT_RECORD a = parent; a && a->IsFolder() && steps++ < maxSteps;
             a = a->ParentMFTRec) {
            TFolderTotals& t = FFolderData[folderSlot(a)].totals;
            t.SubFoldersNumFiles += 1;
            t.SubFoldersTotSize += n->FileSize;
            t.SubFoldersTotSizeAlloc += alloc;
            if (FShowMaxModifiedDate && n->ModifiedDate > a->ModifiedDate)
                a->ModifiedDate = n->ModifiedDate;
        }
    }
}

void TNTFS_FILES::RecalculateTotals() {
    for (TFolderData& data : FFolderData)
        data.totals = TFolderTotals{};
    const size_t count = FFileList.size();
    const size_t maxSteps = count + 1;
    for (size_t i = 0; i < count; ++i) {
        const TMFT_RECORD* n = FFileList[i];
        if (!n || n->Deleted()) continue;
        PMFT_RECORD parent = n->ParentMFTRec;
        if (!parent || !parent->IsFolder() || folderSlot(parent) >= FFolderData.size()) continue;
        TFolderTotals& own = FFolderData[folderSlot(parent)].totals;
        size_t steps = 0;
        if (n->IsFolder()) {
            own.ThisFolderNumDirs += 1;
            for (PMFT_RECORD a = parent; a && a->IsFolder() && steps++ < maxSteps;
                 a = a->ParentMFTRec)
                FFolderData[folderSlot(a)].totals.SubFoldersNumDirs += 1;
            continue;
        }
        const uint64_t alloc = n->DoNotCountFlag() ? 0 : n->AllocSize;
        own.ThisFolderNumFiles += 1;
        own.ThisFolderTotSize += n->FileSize;
        own.ThisFolderTotSizeAlloc += alloc;
        for (PMFT_RECORD a = parent; a && a->IsFolder() && steps++ < maxSteps;
             a = a->ParentMFTRec) {
            TFolderTotals& t = FFolderData[folderSlot(a)].totals;
            t.SubFoldersNumFiles += 1;
            t.SubFoldersTotSize += n->FileSize;
            t.SubFoldersTotSizeAlloc += alloc;
        }
    }
}

} // namespace duskmap
