// SPDX-License-Identifier: MIT
#include "engine/ntfs_files.h"

#include <algorithm>
#include <filesystem>

#include "base/debug_log.h"
#include "base/translation.h"
#include "engine/csv_source.h"
#include "engine/ncdu_source.h"
#include "engine/walk/folder_scan.h"

namespace duskmap {

// Uses new directly because the constructor is protected, which make_unique cannot reach.
std::unique_ptr<TNTFS_FILES> TNTFS_FILES::CreateSlow(std::string rootFolder) {
    return std::unique_ptr<TNTFS_FILES>(new TNTFS_FILES(true, std::move(rootFolder)));
}

TNTFS_FILES::TNTFS_FILES(bool slowMode, std::string source) {
    InitializeScanner(slowMode, std::move(source));
}

TNTFS_FILES::~TNTFS_FILES() = default;

void TNTFS_FILES::InitializeScanner(bool slowMode, std::string source) {
    DebugLogNoThrow("Scanner Initialize");
    FShowMaxModifiedDate = false;
    FCancelled = false;
    FSlowMode = slowMode;
    FSource = std::move(source);
    FVolData = {};
}

namespace {

// Whether path ends in "." and the three letters of extension (lower case), in any case.
bool hasExtension(std::string_view path, std::string_view extension) {
    if (path.size() < 4) return false;
    const std::string_view ext = path.substr(path.size() - 4);
    // OR-ing with 0x20 folds ASCII capital letters to lower case, so "A.CSV" matches "csv". The
    // extension must be passed in lower case.
    return ext[0] == '.' && (ext[1] | 0x20) == extension[0] && (ext[2] | 0x20) == extension[1] &&
           (ext[3] | 0x20) == extension[2];
}

} // namespace

bool IsCsvPath(std::string_view path) {
    return hasExtension(path, "csv");
}

bool IsMftPath(std::string_view path) {
    return hasExtension(path, "mft");
}

void TNTFS_FILES::ProcessMFTRecords(bool /*IncludeNTFSSpecialFiles*/) {
    DebugLogNoThrow("ProcessMFTRecordStart - InitializeDirList");
    InitializeDirList();
    // The result fields are reset before every read, including the ncdu branch, which returns
    // early.
    WasError = false;
    ErrorMEssage.clear();
    CSVHasFilesFlag = false;
    FCsvSkippedRows = 0;
    FCsvFirstSkippedLine = 0;
    FIncompleteFolders = 0;
    FIncompleteFolderPaths.clear();
    FSourceCutShort = false;
    // An ncdu export comes before FReader, the MFT reader, CSV and the folder walk.
    if (FSlowMode && FNcduExport) {
        std::string failure;
        if (!LoadNcduExport(*this, FSource, failure)) SetError(failure);
        // A cancelled import still returns true, so a cancelled one that never made its root also
        // ends with kRootNotFound here.
        if (!WasError && !HasRootFolder()) SetError(Translate(kRootNotFound));
        return;
    }
    // A folder whose name ends in ".csv" is walked like any other folder.
    std::error_code ec;
    // The error_code overload does not throw: a missing path counts as no folder, so a ".csv" name
    // that does not exist goes on to LoadCSVFile.
    const bool csv =
        FSlowMode && !FReader && IsCsvPath(FSource) && !std::filesystem::is_directory(FSource, ec);
    if (FReader) {
        FPathSeparator = '/';
        FReader(*this);
    } else if (!FSlowMode) {
        ProcessMFTSource();
    } else if (csv) {
        DebugLogNoThrow("ProcessMFTRecordStart - is FSlowMode");
        std::string failure;
        if (!LoadCSVFile(*this, FSource, failure)) SetError(failure);
    } else {
        DebugLogNoThrow("ProcessMFTRecordStart - DoSlowMode");
        FPathSeparator = '/';
        DoSlowMode(*this);
    }
    // Every view starts from the root folder: a source without one (random bytes read as an MFT,
    // a CSV file whose first row is a file) is a failed scan, not an empty one.
    if (!WasError && !HasRootFolder()) {
        // A CSV source gets the first-row message; every other source, including a folder walk or
        // FReader, gets the MFT root message.
        SetError(csv ? Formatted(Translate(kCsvFirstRowNotFolder), FSource.c_str())
                     : Translate("MFT root not found (record 5 is missing or not a folder)"));
    }
}

void TNTFS_FILES::InitializeDirList() {
    FNodes.Clear();
    FNames.Clear();
    FBaseFileRecs.clear();
    FDirList.clear();
    FFileListIndex.clear();
    FDirListIndex.clear();
    FFolderData.clear();
    FChildren.clear();
    // The device and per-node inodes are cleared along with the nodes, so AddItem stops tracking
    // inodes until SetIdentities sets them again.
    FDevice = 0;
    FInodes = {};
}

void TNTFS_FILES::SetIdentities(uint64_t device, std::vector<uint64_t> inodes) {
    FDevice = device;
    FInodes = std::move(inodes);
}

void TNTFS_FILES::SetCsvRows(bool hasFiles, int64_t skippedRows, size_t firstSkippedLine) {
    CSVHasFilesFlag = hasFiles;
    FCsvSkippedRows = skippedRows;
    FCsvFirstSkippedLine = firstSkippedLine;
}

void TNTFS_FILES::ReserveNodes(size_t count) {
    FNodes.Reserve(count);
    FFileListIndex.Reserve(count);
    FDirListIndex.Reserve(count);
}

PMFT_RECORD TNTFS_FILES::NewNode() {
    return FNodes.Append();
}

// The assignment copies the item's name pointer as well, so the name is cleared first and then
// copied into FNames. The node therefore never points at storage the item owns, and an empty name
// leaves it with no name and length 0.
PMFT_RECORD TNTFS_FILES::MakeNode(const TScanItem& item) {
    PMFT_RECORD node = NewNode();
    *node = item.facts;
    node->setName(nullptr, 0);
    // The parent is one of this store's own nodes, which the store may change.
    node->ParentMFTRec = const_cast<PMFT_RECORD>(item.parent);
    if (!item.name.empty()) SetName(node, item.name);
    return node;
}

void TNTFS_FILES::MarkDeleted(const TMFT_RECORD* node) {
    changed();
    // An explicit stack walks the subtree, so a deep tree does not deepen the call stack.
    std::vector<const TMFT_RECORD*> pending{node};
    while (!pending.empty()) {
        const size_t position = FNodes.IndexOf(pending.back());
        pending.pop_back();
        if (position == SIZE_MAX) continue; // not a node of this scan
        PMFT_RECORD n = FNodes.At(position);
        // What lies below a node marked before was marked with it.
        if (n->Deleted()) continue;
        n->SetDeleted(true);
        for (const TMFT_RECORD* child : Children(n))
            pending.push_back(child);
    }
}

PMFT_RECORD TNTFS_FILES::AddItem(const TScanItem& item) {
    PMFT_RECORD node = MakeNode(item);
    AddFileRec(node);
    if (node->IsFolder()) AddDirRec(node);
    // A scan that knows where its nodes are on disk knows it of added ones too.
    if (!FInodes.empty()) {
        FInodes.resize(FNodes.Size(), 0);
        FInodes.back() = item.inode;
    }
    return node;
}

void TNTFS_FILES::SetFacts(const TMFT_RECORD* node, const TMFT_RECORD& facts) {
    const size_t position = FNodes.IndexOf(node);
    // A pointer from another store is ignored, and in that case changed() is not called either.
    if (position == SIZE_MAX) return;
    changed();
    PMFT_RECORD n = FNodes.At(position);
    n->DOSAttrib = facts.DOSAttrib;
    n->FileSize = facts.FileSize;
    n->AllocSize = facts.AllocSize;
    n->ModifiedDate = facts.ModifiedDate;
    n->LastAccessDate = facts.LastAccessDate;
    n->CreatedDate = facts.CreatedDate;
}

namespace {

// Grows an index to hold recNo, with room for the next ten thousand numbers.
TRecordIndex& indexFor(TRecordIndex& index, uint64_t recNo) {
    // For example, recNo 5 on an empty index grows it to 10005, so the next ten thousand numbers
    // need no growth.
    if (index.size() < recNo + 1) index.Grow(recNo + 10000);
    return index;
}

} // namespace

bool TNTFS_FILES::AddFileRec(PMFT_RECORD node) {
    const uint64_t recNo = node->RecNo();
    auto& index = indexFor(FFileListIndex, recNo);
    // Nodes made from extension records are never indexed. For a repeated number, the first node
    // indexed keeps the entry.
    if (node->HasBaseFileRec() || index.Get(recNo) != 0) return false;
    // Entries are 1-based so that 0 means empty. The node was just appended, so Size() is its
    // position plus 1.
    index.Set(recNo, static_cast<int32_t>(FNodes.Size()));
    return true;
}

void TNTFS_FILES::AddDirRec(PMFT_RECORD node) {
    // Every folder is listed in FDirList, but the index keeps only the first folder under each
    // number, as the 1-based FDirList.size().
    FDirList.push_back(node);
    const uint64_t recNo = node->RecNo();
    auto& index = indexFor(FDirListIndex, recNo);
    if (index.Get(recNo) == 0) index.Set(recNo, static_cast<int32_t>(FDirList.size()));
}

void TNTFS_FILES::SetName(PMFT_RECORD node, std::string_view name) {
    // For example, a 70000-byte name keeps its first 65535 bytes, the most a uint16_t length can
    // hold.
    name = name.substr(0, UINT16_MAX);
    node->setName(FNames.Store(name), static_cast<uint16_t>(name.size()));
}

void TNTFS_FILES::AddItems(TNodeStore nodes, std::span<TNameStore> names) {
    // Replaces every node the scan held. Absorb keeps the workers' name pointers valid.
    FNodes = std::move(nodes);
    for (TNameStore& store : names)
        FNames.Absorb(std::move(store));
    const size_t count = FNodes.Size();
    if (count == 0) return;
    // Sized once from the last node's number; indexFor below still grows the index for any larger
    // number.
    FFileListIndex.Grow(FNodes.At(count - 1)->RecNo() + 1);
    for (size_t i = 0; i < count; ++i) {
        PMFT_RECORD node = FNodes.At(i);
        auto& index = indexFor(FFileListIndex, node->RecNo());
        // 1-based like AddFileRec, and the first node under a number wins. Unlike AddFileRec,
        // nodes with a base reference are indexed here too.
        if (index.Get(node->RecNo()) == 0) index.Set(node->RecNo(), static_cast<int32_t>(i + 1));
        if (node->IsFolder()) AddDirRec(node);
    }
}

uint64_t TNTFS_FILES::BaseFileRec(const TMFT_RECORD& node) const {
    // The map is looked up only when the node's bit is set; otherwise the answer is 0.
    if (!node.HasBaseFileRec()) return 0;
    const auto it = FBaseFileRecs.find(&node);
    return it == FBaseFileRecs.end() ? 0 : it->second;
}

void TNTFS_FILES::SetBaseFileRec(PMFT_RECORD node, uint64_t reference) {
    if (reference == 0 && !node->HasBaseFileRec()) return; // nothing kept for it
    // The bit and the map entry are kept together: the bit is set exactly when FBaseFileRecs holds
    // a reference.
    node->setBit(TMFT_RECORD::kHasBaseFileRec, reference != 0);
    if (reference != 0) {
        FBaseFileRecs[node] = reference;
    } else {
        FBaseFileRecs.erase(node);
    }
}

void TNTFS_FILES::DropNode(size_t index) {
    // An index out of range is ignored. The node stays in the store and is only flagged, which is
    // how MutableNode comes to return nullptr.
    if (index < FNodes.Size()) FNodes.At(index)->setBit(TMFT_RECORD::kDropped, true);
}

void TNTFS_FILES::SetError(std::string_view message) {
    WasError = true;
    // The same 255-byte, character-boundary cut as the ncdu note. The cast to unsigned char keeps
    // the mask test independent of whether char is signed.
    size_t length = std::min<size_t>(message.size(), 255);
    // Never cut a UTF-8 sequence in half.
    while (length < message.size() && length > 0 &&
           (static_cast<unsigned char>(message[length]) & 0xC0) == 0x80) {
        --length;
    }
    ErrorMEssage = std::string(message.substr(0, length));
}

} // namespace duskmap
