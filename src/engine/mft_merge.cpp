// SPDX-License-Identifier: MIT
// Merging decoded MFT records into nodes: one node per folder and per file name, children linked
// to their folders (placeholders stand in for folders not read yet), orphans dropped at the end.
#include <cstring>

#include "engine/byte_reader.h"
#include "engine/ntfs_files.h"
#include "engine/tree_order.h"
#include "engine/upcase.h"

namespace duskmap {

namespace {

bool named(const TMFT_RECORD* node) {
    return node->FilenameLen() > 0;
}

void copyFields(PMFT_RECORD node, const TDecodedRecord& r) {
    node->SetRecNo(r.RecNo);
    node->SetParentRec(r.ParentRec);
    node->SetFileRecFlags(r.FileRecFlags);
    node->DOSAttrib = r.DOSAttrib;
    node->FileSize = r.FileSize;
    node->AllocSize = r.AllocSize;
    node->ModifiedDate = r.ModifiedDate;
    node->LastAccessDate = r.LastAccessDate;
    node->CreatedDate = r.CreatedDate;
    node->SetDoNotCountFlag(r.DoNotCountFlag);
    node->SetIndexMe(r.IndexMe);
    node->SetTotDataRunClusters(r.TotDataRunClusters);
}

} // namespace

void TNTFS_FILES::CompleteNames(uint64_t base) {
    PMFT_RECORD node = FindBaseNode(base);
    if (!node || node->IsFolder()) return;
    node->SetDoNotCountFlag(false);
    FBaseFileList.ForEach(base, [node](PMFT_RECORD name) {
        if (name == node || name->IsFolder()) return;
        name->FileSize = node->FileSize;
        name->AllocSize = node->AllocSize;
        name->SetTotDataRunClusters(node->TotDataRunClusters());
        name->SetDoNotCountFlag(true);
    });
}

TMFT_RECORD* TNTFS_FILES::FindBaseNode(uint64_t baseRecNo) {
    // The base record's own node, indexed under its number, whichever of the file's names the
    // other lists met first; they serve when the base record made none.
    const int64_t index = SearchFileRec(baseRecNo);
    if (PMFT_RECORD node = index >= 0 ? MutableNode(static_cast<size_t>(index)) : nullptr)
        return node;
    if (PMFT_RECORD node = FIndexFileList.Find(baseRecNo)) return node;
    return FExFileList.Find(baseRecNo);
}

void TNTFS_FILES::SetAsideOutOfSequence(uint64_t recNo, std::span<const uint8_t> record) {
    std::vector<uint8_t> copy(8 + record.size());
    std::memcpy(copy.data(), &recNo, 8);
    std::memcpy(copy.data() + 8, record.data(), record.size());
    FOOSFileList.push_back(std::move(copy));
    FOOSCount.store(FOOSFileList.size(), std::memory_order_relaxed);
}

void TNTFS_FILES::MergeExtensionRecord(const TDecodedRecord& r,
                                       std::vector<TDecodedRecord>& extraNames) {
    const uint64_t base = RecordNumberOf(r.BaseFileRec);
    if (PMFT_RECORD node = FindBaseNode(base)) {
        // Its names are the file's: they show the base's attributes, and its sizes unless a
        // $DATA attribute of this record followed them; then its clusters join the base's.
        for (TDecodedRecord& extra : extraNames) {
            extra.DOSAttrib = node->DOSAttrib;
            if (!extra.SizesFromRecord) {
                extra.FileSize = node->FileSize;
                extra.AllocSize = node->AllocSize;
            }
            const auto date = [&](TDateTime& mine, TDateTime own, TDateTime theirs) {
                if (!(extra.SizesFromRecord && own > 0) && theirs > 0) mine = theirs;
            };
            date(extra.ModifiedDate, r.ModifiedDate, node->ModifiedDate);
            date(extra.LastAccessDate, r.LastAccessDate, node->LastAccessDate);
            date(extra.CreatedDate, r.CreatedDate, node->CreatedDate);
        }
        node->SetTotDataRunClusters(node->TotDataRunClusters() + r.TotDataRunClusters);
        node->AllocSize += r.AllocSize;
        // The extent that starts the data (in this record when the base has none) holds its size.
        if (r.HadNonResidentData && node->FileSize == 0) node->FileSize = r.FileSize;
    }
}

void TNTFS_FILES::MergeDecoded(TDecodeResult result, uint64_t recNo, std::span<const uint8_t> bytes,
                               TDecodedRecord& r, std::vector<TDecodedRecord>& extraNames) {
    if (result == TDecodeResult::SetAside) {
        SetAsideOutOfSequence(recNo, bytes);
    } else if (result == TDecodeResult::Decoded) {
        if (r.BaseFileRec != 0) MergeExtensionRecord(r, extraNames);
        AddMFTRecord(r, false);
        for (const TDecodedRecord& extra : extraNames)
            AddMFTRecord(extra, true);
        if (r.BaseFileRec != 0) CompleteNames(RecordNumberOf(r.BaseFileRec));
    }
    FProgressDirs.store(static_cast<int64_t>(FDirList.size()), std::memory_order_relaxed);
    FProgressFiles.store(static_cast<int64_t>(FFileList.size() - FDirList.size()),
                         std::memory_order_relaxed);
}

void TNTFS_FILES::ProcessOutOfSequence() {
    TDecodedRecord scratch;
    std::vector<TDecodedRecord> extraNames;
    for (auto& buffer : FOOSFileList) {
        uint64_t recNo = 0;
        std::memcpy(&recNo, buffer.data(), 8);
        const std::span<uint8_t> record = std::span<uint8_t>(buffer).subspan(8);
        const TDecodeResult result = DecodeMFTRecord(
            record, recNo, FVolData.BytesPerCluster,
            {.keepRuns = false, .raw = false, .reprocess = true}, scratch, extraNames);
        MergeDecoded(result, recNo, record, scratch, extraNames);
        buffer = {};
    }
    FOOSFileList.clear();
}

PMFT_RECORD TNTFS_FILES::NewNodeFrom(const TDecodedRecord& r) {
    TScanItem item;
    copyFields(&item.facts, r);
    item.name = r.Filename;
    PMFT_RECORD node = MakeNode(item);
    SetBaseFileRec(node, r.BaseFileRec);
    return node;
}

PMFT_RECORD TNTFS_FILES::Placeholder(uint64_t recNo) {
    PMFT_RECORD node = NewNode();
    node->SetRecNo(recNo);
    AddDirRec(node);
    AddFileRec(node);
    return node;
}

bool TNTFS_FILES::AddMFTRecord(const TDecodedRecord& r, bool isExtraName) {
    if ((r.ParentRec == 0 && !ValidMFTRecNo(r.RecNo)) || !r.InUse()) return false;
    const bool extension = r.BaseFileRec != 0;
    const uint64_t base = RecordNumberOf(r.BaseFileRec);
    if (r.RecNo >= FRecordLimit || (extension && base >= FRecordLimit)) return false;

    // A folder's extension records are not marked as folders: their base tells.
    const auto folderNumber = [this](uint64_t recNo) {
        const int64_t index = SearchDirRec(recNo);
        return index >= 0 && FDirList[static_cast<size_t>(index)] != nullptr;
    };
    if (r.IsFolder() || (extension && folderNumber(base))) {
        const uint64_t recNo = extension ? base : r.RecNo;
        const int64_t index = SearchDirRec(recNo);
        PMFT_RECORD existing = index >= 0 ? FDirList[static_cast<size_t>(index)] : nullptr;
        if (existing && named(existing)) return false;
        bool result = true;
        if (existing && !extension) {
            copyFields(existing, r); // a placeholder filled in place keeps its children
            if (!r.Filename.empty()) SetName(existing, r.Filename);
            SetBaseFileRec(existing, 0);
        } else if (existing) {
            if (!r.Filename.empty()) {
                SetName(existing, r.Filename);
                existing->SetParentRec(r.ParentRec);
            }
            existing->SetRecNo(base);
            result = false;
        }
        const uint64_t parentRec = existing ? existing->ParentRec() : r.ParentRec;
        // The root folder (its own parent) never gets a parent: a damaged one whose parent chain
        // loops back to it would otherwise keep that loop below the root.
        const bool isOwnParent = parentRec == recNo || recNo == 5;
        PMFT_RECORD parent = nullptr;
        if (!isOwnParent) {
            const int64_t parentIndex = SearchDirRec(parentRec);
            if (parentIndex >= 0) {
                parent = FDirList[static_cast<size_t>(parentIndex)];
            } else if (recNo != 5 && parentRec != 0 && parentRec < FRecordLimit) {
                parent = Placeholder(parentRec);
            }
        }
        PMFT_RECORD node = existing;
        if (!node) {
            node = NewNodeFrom(r);
            node->SetRecNo(recNo);
            AddDirRec(node);
            AddFileRec(node);
        }
        if (parent) node->ParentMFTRec = parent;
        if (isOwnParent && node->Name() == ".") SetName(node, FRootName);
        return result;
    }

    const uint64_t key = extension ? base : r.RecNo;
    PMFT_RECORD node = nullptr;
    node = FExFileList.Find(key);
    if (node) {
        if (node->FileSize == 0 && r.FileSize > node->FileSize) node->FileSize = r.FileSize;
        if (node->AllocSize == 0 && r.AllocSize > node->AllocSize) node->AllocSize = r.AllocSize;
        if (static_cast<int64_t>(node->ModifiedDate) == 0) node->ModifiedDate = r.ModifiedDate;
        if (static_cast<int64_t>(node->LastAccessDate) == 0)
            node->LastAccessDate = r.LastAccessDate;
        if (static_cast<int64_t>(node->CreatedDate) == 0) node->CreatedDate = r.CreatedDate;
        node->DOSAttrib |= r.DOSAttrib;
        if (!isExtraName && named(node) && !extension) return false;
        if (!r.Filename.empty() && !named(node)) {
            SetName(node, r.Filename);
            node->SetParentRec(r.ParentRec);
        }
        if (isExtraName && named(node)) {
            const bool ownName = r.ParentRec == node->ParentRec() &&
                                 CompareUpcase(r.Filename.c_str(), r.Filename.size(),
                                               node->Filename(), node->FilenameLen()) == 0;
            if (ownName) {
                node->SetDoNotCountFlag(false);
            } else {
                node = nullptr;
            }
        }
    }
    // Its data went to the base. An extension record numbered below its base comes in the late
    // pass, after the base: it names no node of its own either, or the file would count twice.
    if (!node && extension && !isExtraName && (r.RecNo > key || SearchFileRec(key) >= 0))
        return false;

    PMFT_RECORD parent = nullptr;
    const int64_t parentIndex = SearchDirRec(r.ParentRec);
    if (parentIndex >= 0) {
        parent = FDirList[static_cast<size_t>(parentIndex)];
    } else if (r.ParentRec != 0 && r.ParentRec < FRecordLimit) {
        parent = Placeholder(r.ParentRec);
    }
    if (node) {
        if (!node->ParentMFTRec) node->ParentMFTRec = parent;
        return false;
    }
    node = NewNodeFrom(r);
    const size_t position = FNodes.Size() - 1;
    if (node->IndexMe()) FIndexFileList.Add(r.RecNo, position);
    node->SetRecNo(key);
    node->ParentMFTRec = parent;
    if (!named(node) || extension || (node->FileSize == 0 && !isExtraName))
        FExFileList.Add(key, position);
    // The file's further names, and names made before its sizes were known, follow its base
    // node as its extension records complete it.
    if (isExtraName || extension || (node->FileSize == 0 && node->AllocSize == 0))
        FBaseFileList.Add(key, position);
    AddFileRec(node);
    return true;
}

void TNTFS_FILES::RemoveOrphans() {
    const int64_t rootIndex = SearchDirRec(5);
    const TMFT_RECORD* root = rootIndex >= 0 ? FDirList[static_cast<size_t>(rootIndex)] : nullptr;
    std::vector<size_t> orphans;
    // Whether a node reaches the root depends on its parent alone, and the files of one folder
    // mostly lie together: the answer is remembered per parent instead of climbing every time.
    struct TSeen {
        const TMFT_RECORD* parent = nullptr;
        bool reaches = false;
    };
    std::vector<TSeen> seen(4096);
    for (size_t i = 0; i < FFileList.size(); ++i) {
        const TMFT_RECORD* node = FFileList[i];
        if (!node || node == root) continue;
        const TMFT_RECORD* parent = node->ParentMFTRec;
        TSeen& slot =
            seen[(reinterpret_cast<uintptr_t>(parent) / sizeof(TMFT_RECORD)) % seen.size()];
        if (!parent || slot.parent != parent) slot = {parent, IsAncestorOf(root, node)};
        if (!slot.reaches) orphans.push_back(i);
    }
    FOrphansLeftOut = 0;
    for (auto it = orphans.rbegin(); it != orphans.rend(); ++it) {
        const TMFT_RECORD* node = FFileList[*it];
        if (node->FilenameLen() > 0) ++FOrphansLeftOut; // not a stand-in for a missing folder
        const int64_t dirIndex = SearchDirRec(node->RecNo());
        if (dirIndex >= 0 && FDirList[static_cast<size_t>(dirIndex)] == node)
            FDirList[static_cast<size_t>(dirIndex)] = nullptr;
        DropNode(*it);
    }
}

} // namespace duskmap
