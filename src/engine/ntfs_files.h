#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <iterator>
#include <map>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "engine/folder_scan.h"
#include "engine/mft_decode.h"
#include "engine/mft_record.h"
#include "engine/node_index.h"
#include "engine/node_store.h"
#include "engine/record_index.h"

namespace duskmap {

// Progress of a scan: percentage, files and folders met (bytes written and total bytes while an
// MFT dump is written). Called on the thread that runs the scan.
using TNFTS_OnProgress =
    std::function<void(int32_t percentcomplete, int64_t numfiles, int64_t numdirs)>;

// The nodes of a scan in the order they were made. An entry may be nil after orphans were
// dropped; every consumer skips nil entries.
class TFileList {
  public:
    explicit TFileList(const TNodeStore& store) : store_(store) {}
    size_t size() const { return store_.Size(); }
    bool empty() const { return store_.Size() == 0; }
    PMFT_RECORD operator[](size_t index) const {
        PMFT_RECORD node = store_.At(index);
        return (node->parentAndFlags_ >> 56) & TMFT_RECORD::kDropped ? nullptr : node;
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
        using value_type = PMFT_RECORD;
        using difference_type = std::ptrdiff_t;
        using pointer = void;
        using reference = PMFT_RECORD;
        iterator() = default;
        iterator(const TNodeStore* store, const uint32_t* position)
            : store_(store), position_(position) {}
        PMFT_RECORD operator*() const { return store_->At(*position_); }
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
    PMFT_RECORD operator[](size_t i) const { return store_->At(positions_[i]); }
    iterator begin() const { return {store_, positions_.data()}; }
    iterator end() const { return {store_, positions_.data() + positions_.size()}; }

  private:
    const TNodeStore* store_ = nullptr;
    std::span<const uint32_t> positions_;
};

// Whether a source path names a CSV file (extension ".csv" in any case).
bool IsCsvPath(std::string_view path);
// Whether a source path names an MFT dump file (extension ".mft" in any case).
bool IsMftPath(std::string_view path);

// The error of a scan whose source gives no root folder.
inline constexpr const char* kRootNotFound = "MFT root not found";

// The scanner: owns every node of one scan and the indexes over them.
class TNTFS_FILES {
  public:
    // Folder walk of rootFolder, or the import of a CSV file when rootFolder names a file whose
    // extension is ".csv" in any case. Nothing is read until ProcessMFTRecords.
    static std::unique_ptr<TNTFS_FILES> CreateSlow(std::string rootFolder);

    // Scan of an MFT: source is an NTFS volume (a block device or a volume image, known by its
    // boot sector) or an MFT dump file. The root is named rootName ("C:" style names use "\\",
    // a mount point uses "/"). Throws std::runtime_error with the reason when the source cannot
    // be opened or its first records not decoded; the volume's upcase table becomes the table in
    // use.
    static std::unique_ptr<TNTFS_FILES> Create(const std::string& source,
                                               const std::string& rootName = {});

    // A scanner with no source, for merging records decoded elsewhere (tests and fuzzing).
    static std::unique_ptr<TNTFS_FILES>
    CreateForRecords(const TNTFS_VOLUME_DATA_BUFFER& volumeData);

    TNTFS_FILES(const TNTFS_FILES&) = delete;
    TNTFS_FILES& operator=(const TNTFS_FILES&) = delete;
    ~TNTFS_FILES();

    // --- Node making (used by the sources) ---

    // Frees every node and empties the lists and indexes; the next scan starts from here.
    void InitializeDirList();
    // Sizes the lists and the file index for about count nodes.
    void ReserveNodes(size_t count);
    // A zeroed node appended to FFileList; it stays there (and owned by the scanner) until the
    // next InitializeDirList. Follow it with AddFileRec to index it.
    PMFT_RECORD NewNode();
    // Indexes the node just made by NewNode under its RecNo: true when the node has no base
    // reference and its number had no entry yet; false otherwise (the node stays listed).
    bool AddFileRec(PMFT_RECORD node);
    // Appends a folder to FDirList and indexes it under its RecNo when the number had no entry.
    void AddDirRec(PMFT_RECORD node);
    // Gives the node its own copy of name (at most 65535 bytes; longer names are cut).
    void SetName(PMFT_RECORD node, std::string_view name);
    // Gives the node a name kept in another store (the folder walk's workers fill their own).
    static void SetStoredName(PMFT_RECORD node, const char* stored, uint16_t length) {
        node->setName(stored, length);
    }
    // Takes over the whole node list made elsewhere (in FFileList order) with the stores of the
    // names the nodes point to, and indexes every node as AddFileRec and AddDirRec would.
    void AdoptNodes(TNodeStore nodes, std::span<TNameStore> names);
    // Base-record reference of a node made from an extension record (0 for others).
    uint64_t BaseFileRec(const TMFT_RECORD& node) const;
    void SetBaseFileRec(PMFT_RECORD node, uint64_t reference);
    // Makes entry index of FFileList nil (orphans); the node is freed with the others.
    void DropNode(size_t index);

    // --- Lookups ---

    // Position in FFileList / FDirList of the node numbered recNo, or -1 (also beyond the index).
    int64_t SearchFileRec(uint64_t recNo) const;
    int64_t SearchDirRec(uint64_t recNo) const;
    // 5 (the root folder) and numbers above 23; 0 to 23 are NTFS metadata and reserved records.
    static bool ValidMFTRecNo(uint64_t recNo) { return recNo == 5 || recNo > 23; }

    // The node's path: the root's name as it is, then each folder down to the node joined by the
    // scan's separator ("/" roots and "C:\" give no doubled separator).
    std::string GetFullPath(const TMFT_RECORD* node) const;
    char PathSeparator() const { return FPathSeparator; }

    // --- Building the tree ---

    // Reads the source into nodes: folder walk, CSV import (slow mode) or MFT. A failure that the
    // source reports ends in WasError and ErrorMEssage, and so does a source that gives no root
    // folder (record 5): kRootNotFound with the reason. An unreadable CSV file throws.
    void ProcessMFTRecords(bool IncludeNTFSSpecialFiles = true);

    // Gives every folder its children and totals. reset: start the totals from zero (always the
    // case after a scan); wascsvfile: the nodes came from a CSV file, whose folders-only form
    // carries the folder totals itself.
    void CalculateDirSizes(bool reset, bool wascsvfile);

    // The folder totals again after records were marked Deleted: a deleted record adds nothing
    // to its folders any more but keeps its place among its folder's children, so that a view
    // can still show it struck out. Children lists and sizes are otherwise left as they are.
    void RecalculateTotals();

    // A folders-only CSV row's own counts, kept until CalculateDirSizes uses them.
    void SetCsvFolderCounts(const TMFT_RECORD* folder, int32_t files, int32_t dirs);

    // --- MFT records ---

    // The merge step for what DecodeMFTRecord made of record recNo (bytes: the record as fixed
    // up): a record set aside is kept for the late pass; a decoded one completes its base node
    // when it is an extension record, then it and its further names are merged.
    void MergeDecoded(TDecodeResult result, uint64_t recNo, std::span<const uint8_t> bytes,
                      TDecodedRecord& r, std::vector<TDecodedRecord>& extraNames);
    // Keeps an extension record met before its base record (fixed up) for the late pass.
    void SetAsideOutOfSequence(uint64_t recNo, std::span<const uint8_t> record);
    // The late pass: decodes and merges the records set aside, now that their bases exist.
    void ProcessOutOfSequence();
    // Merges a decoded record (or a further name of one) into the nodes; true when it made or
    // filled a node.
    bool AddMFTRecord(const TDecodedRecord& r, bool isExtraName);
    // Drops every node that is not below the root folder; their entries become nil.
    void RemoveOrphans();
    // The node of a file's base record: indexed, still incomplete, or listed.
    PMFT_RECORD FindBaseNode(uint64_t baseRecNo);
    const TDecodedRecord& GetMFTRecord() const { return FMFT; }

    // Reads record recNo of the volume through the $MFT's runs, fixed up, into record (one record
    // size). False when it cannot be read or is not in use; record is zeroed then.
    bool ReadMFTRecord(uint64_t recNo, std::span<uint8_t> record);
    // Writes the $MFT's data and the 105-byte trailer to the file destFd. Throws
    // std::system_error when writing fails.
    void SaveFileToStream(const TDecodedRecord& mft, int destFd, bool UseMFTExtents);

    // --- Folder totals and children, valid after CalculateDirSizes ---

    // Direct children in FFileList order; empty for files and before CalculateDirSizes.
    TChildList Children(const TMFT_RECORD* node) const;
    // A folder's totals; a file's are its own sizes.
    TFolderTotals Totals(const TMFT_RECORD* node) const;
    // A folder's totals in place; nullptr for files and before CalculateDirSizes.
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
    PMFT_RECORD NodeAt(uint32_t position) const { return FNodes.At(position); }
    // FFileList position of a node of this scan; SIZE_MAX for a pointer from elsewhere.
    size_t PositionOf(const TMFT_RECORD* node) const { return FNodes.IndexOf(node); }

    void CancelProcess() { FCancelled = true; }
    bool Cancelled() const { return FCancelled; }

    // Bytes held by the nodes, names, lists and indexes; for the memory figures.
    size_t MemoryReserved() const;

    // --- State ---
    bool FSlowMode = false;
    std::string FSource;
    char FPathSeparator = '/';
    TNTFS_VOLUME_DATA_BUFFER FVolData{};
    std::vector<PMFT_RECORD> FDirList; // every folder, root first; not owning; may hold nil
    TFileList FFileList{FNodes};       // every node; owns them through FNodes
    TRecordIndex FFileListIndex;       // RecNo -> 1 + position in FFileList, 0 = none
    TRecordIndex FDirListIndex;        // RecNo -> 1 + position in FDirList, 0 = none
    bool FCancelled = false;
    bool FUseReadMFTFunction = false;
    TNFTS_OnProgress OnProgress;
    bool WasError = false;
    std::string ErrorMEssage; // at most 255 characters
    bool CSVHasFilesFlag = false;
    // Lines of a CSV source that were not empty and could not be read as rows (the header
    // excepted), and the number of the first of them; reported, never silently lost.
    int64_t FCsvSkippedRows = 0;
    size_t FCsvFirstSkippedLine = 0;
    // A row whose date cannot be read is skipped and counted instead of failing the import (a
    // baseline that was cut short still compares what it holds).
    bool FCsvSkipBadDates = false;
    bool FShowMaxModifiedDate = false;
    // Folder walks: how to walk, and how many folders could not be read completely.
    TFolderWalkOptions FWalkOptions;
    int64_t FIncompleteFolders = 0;

    // MFT sources.
    std::string FRootName;        // name given to the root folder (record 5)
    char FDriveLetter = 'C';      // of a dump's trailer; "C" without one
    char FVOLDATADRIVELETTER = 0; // as read from a dump's trailer
    TDecodedRecord FMFT;          // record 0 with its runs
    TDecodedRecord FMFT_UPCASE;   // record 10 while the upcase table is read
    bool FMFTExtentsAvailable = false;
    std::vector<TMFT_EXTENTS> FMFTExtents;
    TNodeByNumber FExFileList{FNodes};              // files still incomplete, by base number
    TNodeByNumber FIndexFileList{FNodes};           // nodes with IndexMe, by own number
    TNodesByNumber FBaseFileList{FNodes};           // nodes made without sizes, by base number
    std::vector<std::vector<uint8_t>> FOOSFileList; // extension records met before their base
    int FVolumeHandle = -1;                         // the volume or image
    int FMFTFile = -1;                              // the dump file
    // Record numbers of this MFT lie below this; references beyond it (damaged records) are
    // treated as missing rather than made into nodes.
    uint64_t FRecordLimit = UINT64_MAX;

    // Positions on the volume, 1 when not found (no real position can be 1).
    uint64_t GetRecordPos(const std::vector<TDATA_RUN>& runs, uint64_t index,
                          uint64_t& available) const;
    uint64_t GetRecordPos2(uint64_t index, uint64_t& available) const;
    uint64_t GetClusterPos(const std::vector<TDATA_RUN>& runs, uint64_t vcn,
                           uint64_t& available) const;
    uint64_t GetClusterPos2(uint64_t vcn, uint64_t& available) const;

    // Whether the nodes hold a root folder: record 5, a folder.
    bool HasRootFolder() const;

  protected:
    TNTFS_FILES(bool slowMode, std::string source);
    // Marks the end of a failed scan; the message is cut to 255 bytes on a character boundary.
    void SetError(std::string_view message);

    struct TFolderData {
        TFolderTotals totals;
        uint32_t childStart = 0;
        uint32_t childCount = 0;
        uint32_t scannedFiles = 0; // files among the children when they were listed
    };
    static constexpr uint32_t kNoFolder = UINT32_MAX;
    uint32_t folderSlot(const TMFT_RECORD* node) const { return node->aux_; }
    static void setFolderSlot(PMFT_RECORD node, uint32_t slot) { node->aux_ = slot; }

    TNodeStore FNodes;
    TNameStore FNames;
    std::unordered_map<const TMFT_RECORD*, uint64_t> FBaseFileRecs;
    std::vector<TFolderData> FFolderData; // by folder slot
    std::vector<uint32_t>
        FChildren; // FFileList positions of all folders' children, folder by folder
    std::unordered_map<const TMFT_RECORD*, std::pair<int32_t, int32_t>> FCsvFolderCounts;

  private:
    void InitializeScanner(bool slowMode, std::string source);
    void OpenVolume();
    void OpenDumpFile();
    void GetMFTExtents();
    void CountFreeClusters();
    // Appends to FMFT's runs those of the $MFT's extension records named by its attribute list
    // (resident, or non-resident and read through its own runs); first holds records 0 to 15.
    void MergeMFTExtensionRuns(std::span<uint8_t> first);
    std::vector<TATTRIB_RECORD> ReadAttributeList(const TDecodedRecord& file);
    size_t LoadFileDirect(const TDecodedRecord& file, uint8_t* buffer, size_t maximum);
    void ProcessMFTSource();
    void MergeExtensionRecord(const TDecodedRecord& r, std::vector<TDecodedRecord>& extraNames);
    void CloseSource();
    void ReportMFTProgress(int32_t percent);
    PMFT_RECORD NewNodeFrom(const TDecodedRecord& r);
    PMFT_RECORD Placeholder(uint64_t recNo);

    // Counts the worker publishes for the progress report on the scanning thread.
    std::atomic<int64_t> FProgressFiles{0};
    std::atomic<int64_t> FProgressDirs{0};
    // Entries of FOOSFileList, for the progress report while the worker adds to the list.
    std::atomic<size_t> FOOSCount{0};
};

} // namespace duskmap
