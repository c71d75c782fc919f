// SPDX-License-Identifier: MIT
#pragma once

#include <cstdint>
#include <iterator>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "engine/mft_record.h"
#include "engine/node_store.h"
#include "engine/record_index.h"

namespace duskmap {

// The nodes of a scan in the order they were made. An entry may be nil after orphans were
// dropped; every consumer skips nil entries.
class TFileList {
  public:
    explicit TFileList(const TNodeStore& store) : store_(store) {}
    size_t size() const { return store_.Size(); }
    bool empty() const { return store_.Size() == 0; }
    const TMFT_RECORD* operator[](size_t index) const {
        const TMFT_RECORD* node = store_.At(index);
        return node->Dropped() ? nullptr : node;
    }

  private:
    const TNodeStore& store_;
};

// The children of one folder, in FFileList order; kept as list positions (four bytes a child).
class TChildList {
  public:
    class iterator {
      public:
        using iterator_category = std::forward_iterator_tag;
        using value_type = const TMFT_RECORD*;
        using difference_type = std::ptrdiff_t;
        using pointer = void;
        using reference = const TMFT_RECORD*;
        iterator() = default;
        iterator(const TNodeStore* store, const uint32_t* position)
            : store_(store), position_(position) {}
        const TMFT_RECORD* operator*() const { return store_->At(*position_); }
        iterator& operator++() {
            ++position_;
            return *this;
        }
        iterator operator++(int) {
            iterator before = *this;
            ++position_;
            return before;
        }
        bool operator==(const iterator& other) const { return position_ == other.position_; }

      private:
        const TNodeStore* store_ = nullptr;
        const uint32_t* position_ = nullptr;
    };

    TChildList() = default;
    TChildList(const TNodeStore& store, std::span<const uint32_t> positions)
        : store_(&store), positions_(positions) {}
    size_t size() const { return positions_.size(); }
    bool empty() const { return positions_.empty(); }
    const TMFT_RECORD* operator[](size_t i) const { return store_->At(positions_[i]); }
    iterator begin() const { return {store_, positions_.data()}; }
    iterator end() const { return {store_, positions_.data() + positions_.size()}; }

  private:
    const TNodeStore* store_ = nullptr;
    std::span<const uint32_t> positions_;
};

// A number no earlier call returned, from any thread.
uint64_t NextRevision();

// How many folders not read completely a scan names (the rest are counted).
constexpr int64_t kIncompleteNamed = 1000;

// What a scan found, as every part outside the engine reads it: the nodes, the tree with its
// totals, paths, and the volume. Nothing here changes a node; the scanner that fills it
// (TNTFS_FILES) is the only writer.
class TScanResult {
  public:
    TScanResult(const TScanResult&) = delete;
    TScanResult& operator=(const TScanResult&) = delete;

    // The root folder (record 5), or nullptr when the source gave none.
    const TMFT_RECORD* Root() const;
    bool HasRootFolder() const { return Root() != nullptr; }

    // Position in FFileList / among the folders of the node numbered recNo, or -1.
    int64_t SearchFileRec(uint64_t recNo) const;
    int64_t SearchDirRec(uint64_t recNo) const;
    // Every folder, root first; entries may be nil.
    size_t FolderCount() const { return FDirList.size(); }
    const TMFT_RECORD* FolderAt(size_t index) const { return FDirList[index]; }

    // The node's path: the root's name as it is, then each folder down to the node joined by the
    // scan's separator ("/" roots and "C:\" give no doubled separator).
    std::string GetFullPath(const TMFT_RECORD* node) const;
    char PathSeparator() const { return FPathSeparator; }
    // The names on the node's path, from the node up to the root, into names (which keeps its
    // room between calls). A parent loop (possible in a damaged MFT) ends after as many steps as
    // there are nodes.
    void PathNames(const TMFT_RECORD* node, std::vector<std::string_view>& names) const {
        names.clear();
        const size_t most = FNodes.Size();
        for (const TMFT_RECORD* n = node; n && names.size() <= most; n = n->ParentMFTRec)
            names.push_back(n->Name());
    }
    // GetFullPath's pieces of a path PathNames gave, in order: name(part) for each non-empty
    // name, separator() between two names unless the path so far ends in the separator. For
    // callers that build the path into a buffer of their own.
    template <class Name, class Separator>
    void ForEachPathPiece(std::span<const std::string_view> names, Name&& name,
                          Separator&& separator) const {
        bool endsInSeparator = false;
        for (auto it = names.rbegin(); it != names.rend(); ++it) {
            if (it != names.rbegin() && !endsInSeparator) {
                separator();
                endsInSeparator = true;
            }
            if (!it->empty()) {
                name(*it);
                endsInSeparator = it->back() == FPathSeparator;
            }
        }
    }

    // --- Folder totals and children, valid after the totals were calculated ---

    // Direct children in FFileList order; empty for files and before the totals.
    TChildList Children(const TMFT_RECORD* node) const;
    // A folder's totals; a file's are its own sizes.
    TFolderTotals Totals(const TMFT_RECORD* node) const;
    // A folder's totals in place; nullptr for files and before the totals.
    const TFolderTotals* FolderTotals(const TMFT_RECORD* node) const {
        return node->IsFolder() && folderSlot(node) < FFolderData.size()
                   ? &FFolderData[folderSlot(node)].totals
                   : nullptr;
    }
    bool HasFolderTotals() const { return !FFolderData.empty(); }
    // The files a folder held when its children were listed; removals since do not change it,
    // so that what the tree groups stays as it was. 0 for files.
    uint32_t ScannedFileCount(const TMFT_RECORD* node) const {
        return node->IsFolder() && folderSlot(node) < FFolderData.size()
                   ? FFolderData[folderSlot(node)].scannedFiles
                   : 0;
    }
    // Where a folder's children start among all folders' children (see ChildPositions), or -1.
    int64_t ChildStart(const TMFT_RECORD* node) const {
        if (!node->IsFolder() || folderSlot(node) >= FFolderData.size()) return -1;
        return FFolderData[folderSlot(node)].childStart;
    }
    // FFileList positions of all folders' children, folder by folder.
    const std::vector<uint32_t>& ChildPositions() const { return FChildren; }
    const TMFT_RECORD* NodeAt(uint32_t position) const { return FNodes.At(position); }
    // FFileList position of a node of this scan; SIZE_MAX for a pointer from elsewhere.
    size_t PositionOf(const TMFT_RECORD* node) const { return FNodes.IndexOf(node); }

    // Changes whenever totals are calculated again or a node is marked deleted; never the same
    // for two states of any two scans, so a value kept from a drawing tells whether it is stale.
    uint64_t Revision() const { return revision_; }

    // What a node was on disk when it was scanned, so that an action can tell that a path still
    // leads to it: the scanned tree's device and the node's inode number; 0 when the source gave
    // none (CSV files, MFT reads).
    uint64_t Device() const { return FDevice; }
    uint64_t InodeOf(const TMFT_RECORD* node) const {
        const size_t position = FInodes.empty() ? SIZE_MAX : PositionOf(node);
        return position < FInodes.size() ? FInodes[position] : 0;
    }

    // Bytes held by the nodes, names, lists and indexes; for the memory figures.
    size_t MemoryReserved() const;

    // --- What was scanned and how it went ---
    bool FSlowMode = false; // a folder walk or CSV file rather than an MFT
    std::string FSource;
    char FPathSeparator = '/';
    TNTFS_VOLUME_DATA_BUFFER FVolData{};
    bool WasError = false;
    std::string ErrorMEssage; // at most 255 characters
    bool CSVHasFilesFlag = false;
    // Lines of a CSV source that were not empty and could not be read as rows (the header
    // excepted), and the number of the first of them; reported, never silently lost.
    int64_t FCsvSkippedRows = 0;
    size_t FCsvFirstSkippedLine = 0;
    // Folders a walk could not read completely, and the paths of the first kIncompleteNamed
    // of them, sorted.
    int64_t FIncompleteFolders = 0;
    std::vector<std::string> FIncompleteFolderPaths;
    // Named entries of an MFT left out because no chain of folders leads from them to the root
    // (a folder's record damaged or missing, or deeper than the links followed).
    int64_t FOrphansLeftOut = 0;
    // The source broke off before its end (an export cut short or damaged): what was read before
    // is kept, and the note (ErrorMEssage) says where.
    bool FSourceCutShort = false;

  protected:
    TScanResult() = default;
    ~TScanResult() = default;

    struct TFolderData {
        TFolderTotals totals;
        uint32_t childStart = 0;
        uint32_t childCount = 0;
        uint32_t scannedFiles = 0; // files among the children when they were listed
    };
    static constexpr uint32_t kNoFolder = UINT32_MAX;
    void changed() { revision_ = NextRevision(); }
    uint32_t folderSlot(const TMFT_RECORD* node) const { return node->aux_; }
    static void setFolderSlot(PMFT_RECORD node, uint32_t slot) { node->aux_ = slot; }

    TNodeStore FNodes;
    TNameStore FNames;

  public:
    TFileList FFileList{FNodes}; // every node; owns them through FNodes

  protected:
    std::vector<PMFT_RECORD> FDirList;    // every folder, root first; not owning; may hold nil
    TRecordIndex FFileListIndex;          // RecNo -> 1 + position in FFileList, 0 = none
    TRecordIndex FDirListIndex;           // RecNo -> 1 + position in FDirList, 0 = none
    std::vector<TFolderData> FFolderData; // by folder slot
    // FFileList positions of all folders' children, folder by folder.
    std::vector<uint32_t> FChildren;
    uint64_t FDevice = 0;
    std::vector<uint64_t> FInodes; // by FFileList position; empty when not known

  private:
    uint64_t revision_ = NextRevision();
};

struct TScanItem;

// The changes a scan takes after it was read: the removal watch (and through it the removals)
// marks what left the disk, the live tree adds what arrived and re-reads what changed, the
// comparison adds what only its baseline holds as placeholders.
// Nothing else outside the engine writes to a scan.
class TScanEditor {
  public:
    // Marks a node of this scan and everything below it removed from disk; RecalculateTotals then
    // leaves them out of the totals. A node of another scan is ignored.
    virtual void MarkDeleted(const TMFT_RECORD* node) = 0;
    // The folder totals again after nodes were marked deleted (see TNTFS_FILES).
    virtual void RecalculateTotals() = 0;
    // A node added under item.parent (a node of this scan), listed after every other; children
    // and totals include it only after CalculateDirSizes.
    virtual PMFT_RECORD AddItem(const TScanItem& item) = 0;
    // A node of this scan read again from disk: its sizes, dates and attributes become those of
    // facts; totals include them after RecalculateTotals. A node of another scan is ignored.
    virtual void SetFacts(const TMFT_RECORD* node, const TMFT_RECORD& facts) = 0;
    // Children lists and totals made again from the nodes (see TNTFS_FILES).
    virtual void CalculateDirSizes(bool reset, bool wascsvfile) = 0;

  protected:
    ~TScanEditor() = default;
};

// A scan as its holder keeps it after the session: read through TScanResult, changed only
// through TScanEditor. Owned through this type; the scanner behind it is the engine's.
class TScan : public TScanResult, public TScanEditor {
  public:
    virtual ~TScan() = default;
};

} // namespace duskmap
