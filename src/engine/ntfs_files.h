// SPDX-License-Identifier: MIT
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <iterator>
#include <limits>
#include <map>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "base/translation.h"
#include "engine/mft_decode.h"
#include "engine/mft_record.h"
#include "engine/mft_source.h"
#include "engine/node_index.h"
#include "engine/node_store.h"
#include "engine/record_index.h"
#include "engine/scan_phase.h"
#include "engine/scan_result.h"
#include "engine/scan_sink.h"
#include "engine/source_path.h"
#include "engine/walk/folder_scan.h"

namespace duskmap {

// The error of a scan whose source gives no root folder.
inline constexpr const char* kRootNotFound = N_("MFT root not found");

// The scanner: owns every node of one scan and the indexes over them.
struct TMftReadPlan;

class TNTFS_FILES : public TScan, public TScanSink {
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
    ~TNTFS_FILES() override;

    // --- Node making: every source hands its items over here ---

    PMFT_RECORD AddItem(const TScanItem& item) override;
    void SetFacts(const TMFT_RECORD* node, const TMFT_RECORD& facts) override;
    void AddItems(TNodeStore nodes, std::span<TNameStore> names) override;
    void SetIdentities(uint64_t device, std::vector<uint64_t> inodes) override;
    void SetPathSeparator(char separator) override { FPathSeparator = separator; }
    void SetCsvRows(bool hasFiles, int64_t skippedRows, size_t firstSkippedLine) override;
    // Frees every node and empties the lists and indexes; the next scan starts from here.
    void InitializeDirList();
    // Sizes the lists and the file index for about count nodes.
    void ReserveNodes(size_t count);
    // Gives a node made in a worker's block a name kept in the worker's name store.
    static void SetStoredName(PMFT_RECORD node, const char* stored, uint16_t length) {
        node->setName(stored, length);
    }
    // Base-record reference of a node made from an extension record (0 for others).
    uint64_t BaseFileRec(const TMFT_RECORD& node) const;

    // --- Lookups ---

    // 5 (the root folder) and numbers above 23; 0 to 23 are NTFS metadata and reserved records.
    static bool ValidMFTRecNo(uint64_t recNo) { return recNo == 5 || recNo > 23; }

    // --- Building the tree ---

    // Reads the source into nodes: folder walk, CSV import (slow mode) or MFT. A failure that the
    // source reports ends in WasError and ErrorMEssage, and so does a source that gives no root
    // folder (record 5): kRootNotFound with the reason. An unreadable CSV file throws.
    void ProcessMFTRecords(bool IncludeNTFSSpecialFiles = true);

    // Gives every folder its children and totals. reset: start the totals from zero (always the
    // case after a scan); wascsvfile: the nodes came from a CSV file, whose folders-only form
    // carries the folder totals itself.
    void CalculateDirSizes(bool reset, bool wascsvfile) override;

    // The folder totals again after records were marked Deleted: a deleted record adds nothing
    // to its folders any more but keeps its place among its folder's children, so that a view
    // can still show it struck out. Children lists and sizes are otherwise left as they are.
    void RecalculateTotals() override;

    // A folders-only CSV row's own counts, kept until CalculateDirSizes uses them.
    void SetCsvFolderCounts(const TMFT_RECORD* folder, int32_t files, int32_t dirs) override;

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

    void CancelProcess() { FCancelled = true; }
    bool Cancelled() const { return FCancelled; }

    // Marks a node of this scan and everything below it removed from disk (the monitor saw it
    // go, or the comparison adds it back as a placeholder); RecalculateTotals then leaves them
    // out of the totals. The one change to the nodes the engine lets others make.
    void MarkDeleted(const TMFT_RECORD* node) override;

    // --- Settings of the scan, made before ProcessMFTRecords ---
    TNFTS_OnProgress OnProgress;
    TScanOnPhase OnPhase; // a step after the reading begins (on the scanning thread)
    // A row whose date cannot be read is skipped and counted instead of failing the import (a
    // baseline that was cut short still compares what it holds).
    bool FCsvSkipBadDates = false;
    bool FShowMaxModifiedDate = false;
    // The source is an ncdu export (a file, or "-" for standard input) rather than a folder.
    bool FNcduExport = false;
    // Folder walks: how to walk.
    TFolderWalkOptions FWalkOptions;
    // A source read by a reader of its own (ext2/3/4 inode tables): it makes the nodes instead
    // of the walk.
    std::function<void(TNTFS_FILES&)> FReader;

    // Record numbers below this have their place in the index of files, which grows ahead of
    // the numbers it is asked for.
    size_t IndexedRecordLimit() const { return FFileListIndex.size(); }

  protected:
    // The steps of making a node, for AddItem and the MFT merge, whose records arrive in pieces.
    // A zeroed node appended to FFileList; follow it with AddFileRec to index it.
    PMFT_RECORD NewNode();
    // The node with facts and name, not yet indexed.
    PMFT_RECORD MakeNode(const TScanItem& item);
    // Indexes the node just made under its RecNo: true when the node has no base reference and
    // its number had no entry yet; false otherwise (the node stays listed).
    bool AddFileRec(PMFT_RECORD node);
    // Appends a folder to FDirList and indexes it under its RecNo when the number had no entry.
    void AddDirRec(PMFT_RECORD node);
    // Gives the node its own copy of name (at most 65535 bytes; longer names are cut).
    void SetName(PMFT_RECORD node, std::string_view name);
    void SetBaseFileRec(PMFT_RECORD node, uint64_t reference);
    // The node at position index of FFileList, to change (merging, totals); nullptr when it was
    // dropped.
    PMFT_RECORD MutableNode(size_t index) {
        PMFT_RECORD node = FNodes.At(index);
        return node->Dropped() ? nullptr : node;
    }
    // Makes entry index of FFileList nil (orphans); the node is freed with the others.
    void DropNode(size_t index);

    TNTFS_FILES(bool slowMode, std::string source);
    // Marks the end of a failed scan; the message is cut to 255 bytes on a character boundary.
    void SetError(std::string_view message);

    std::unordered_map<const TMFT_RECORD*, uint64_t> FBaseFileRecs;
    std::unordered_map<const TMFT_RECORD*, std::pair<int32_t, int32_t>> FCsvFolderCounts;
    // The volume or dump an MFT scan reads; closed once the reading is done.
    std::unique_ptr<TMftSource> FMftSource;

  private:
    std::atomic<bool> FCancelled{false};
    // MFT sources.
    std::string FRootName;                          // name given to the root folder (record 5)
    TNodeByNumber FExFileList{FNodes};              // files still incomplete, by base number
    TNodeByNumber FIndexFileList{FNodes};           // nodes with IndexMe, by own number
    TNodesByNumber FBaseFileList{FNodes};           // further names of files, by base number
    std::vector<std::vector<uint8_t>> FOOSFileList; // extension records met before their base
    // Record numbers of this MFT lie below this; references beyond it (damaged records) are
    // treated as missing rather than made into nodes.
    uint64_t FRecordLimit = UINT64_MAX;

    // What a folder hands up to every folder above it: its children and everything below them.
    struct TBelow {
        int32_t files = 0;
        int32_t dirs = 0;
        uint64_t size = 0;
        uint64_t alloc = 0;
        double newest = -std::numeric_limits<double>::infinity(); // the newest file's date
    };
    // Adds below[slot] of every folder to the Sub* totals of it and of each folder above it.
    void AddBelow(std::vector<TBelow>& below, bool newestDates);

    void InitializeScanner(bool slowMode, std::string source);
    // An MFT scan in three steps: what to read (planRead), the reading with the worker that
    // decodes and merges, and the late pass, orphans and the count of records not read.
    void ProcessMFTSource();
    uint64_t ReadMFTRecords(const TMftReadPlan& plan, uint64_t& missing);
    void FinishMFTRead(const TMftReadPlan& plan, uint64_t total, uint64_t missing);
    void MergeExtensionRecord(const TDecodedRecord& r, std::vector<TDecodedRecord>& extraNames);
    // Every name of the file whose extension record was just merged shows what the file holds,
    // however its records came; the base record's node alone counts it.
    void CompleteNames(uint64_t base);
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
