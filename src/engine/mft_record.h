// SPDX-License-Identifier: MIT
#pragma once

#include <cstdint>
#include <string_view>

namespace duskmap {

using TDateTime = double; // days since 1899-12-30 in UTC; 0 = no date

// The bits of a node's DOSAttrib, as NTFS keeps them. A folder walk sets them from what the
// entry is: hidden for a dot name, system for a device, FIFO or socket, reparse point for a
// symbolic link or a mount point.
enum TAttributeBit : uint32_t {
    kReadOnly = 0x1,
    kHidden = 0x2,
    kSystem = 0x4,
    kDirectory = 0x10,
    kArchive = 0x20,
    kReparsePoint = 0x400,
    kCompressed = 0x800,
};

// One file or folder of a scan. Users scan tens of millions of these, so the node holds only
// what every node needs: the record number, the parent number and the name length share words
// (record numbers have 48 bits), the name lives in the scanner's name store, and a folder's
// totals and children live in the scanner (TNTFS_FILES::Totals, TNTFS_FILES::Children).
struct TMFT_RECORD {
    static constexpr uint64_t kRecNoMask = (uint64_t{1} << 48) - 1;

    uint64_t RecNo() const { return recNoAndNameLen_ & kRecNoMask; }
    void SetRecNo(uint64_t recNo) {
        recNoAndNameLen_ = (recNoAndNameLen_ & ~kRecNoMask) | (recNo & kRecNoMask);
    }
    uint64_t ParentRec() const { return parentAndFlags_ & kRecNoMask; }
    void SetParentRec(uint64_t parent) {
        parentAndFlags_ = (parentAndFlags_ & ~kRecNoMask) | (parent & kRecNoMask);
    }

    // Bit 0: record in use; bit 1: folder.
    uint16_t FileRecFlags() const { return static_cast<uint16_t>((parentAndFlags_ >> 48) & 0xFF); }
    void SetFileRecFlags(uint16_t flags) { setByte(48, static_cast<uint8_t>(flags)); }
    bool IsFolder() const { return (FileRecFlags() & 2) != 0; }
    bool Has(TAttributeBit bit) const { return (DOSAttrib & bit) != 0; }

    // The name as stored: POSIX bytes as the platform gives them, NTFS names as UTF-8 (lone
    // surrogates encoded as three bytes each). NUL-terminated; nullptr when the node has none.
    const char* Filename() const { return filename_; }
    uint16_t FilenameLen() const { return static_cast<uint16_t>(recNoAndNameLen_ >> 48); }
    std::string_view Name() const {
        return filename_ ? std::string_view(filename_, FilenameLen()) : std::string_view();
    }

    bool DoNotCountFlag() const { return bit(kDoNotCount); }
    void SetDoNotCountFlag(bool on) { setBit(kDoNotCount, on); }
    bool Deleted() const { return bit(kDeleted); }
    // Dropped as an orphan: the scan's lists show nil in its place.
    bool Dropped() const { return bit(kDropped); }
    void SetDeleted(bool on) { setBit(kDeleted, on); }
    bool IndexMe() const { return bit(kIndexMe); }
    void SetIndexMe(bool on) { setBit(kIndexMe, on); }
    bool Marked() const { return bit(kMarked); }
    void SetMarked(bool on) { setBit(kMarked, on); }
    // The node came from an extension record; its base reference is kept by the scanner.
    bool HasBaseFileRec() const { return bit(kHasBaseFileRec); }
    // Reserved: merged by OR between records, but no source sets it.
    static constexpr uint32_t FileFlags() { return 0; }

    // Clusters of the decoded data runs; only meaningful while an MFT is decoded. The same word
    // holds a folder's slot in the scanner's totals once the sizes are calculated.
    uint32_t TotDataRunClusters() const { return aux_; }
    void SetTotDataRunClusters(uint32_t clusters) { aux_ = clusters; }

  private:
    friend class TNTFS_FILES;
    friend class TScanResult;
    enum : uint8_t {
        kDoNotCount = 1,
        kDeleted = 2,
        kIndexMe = 4,
        kMarked = 8,
        kHasBaseFileRec = 16,
        kDropped = 32
    };

    bool bit(uint8_t mask) const { return ((parentAndFlags_ >> 56) & mask) != 0; }
    void setBit(uint8_t mask, bool on) {
        const uint8_t bits = static_cast<uint8_t>(parentAndFlags_ >> 56);
        setByte(56, on ? (bits | mask) : (bits & ~mask));
    }
    void setByte(int shift, uint8_t value) {
        parentAndFlags_ =
            (parentAndFlags_ & ~(uint64_t{0xFF} << shift)) | (uint64_t{value} << shift);
    }
    void setName(const char* name, uint16_t length) {
        filename_ = name;
        recNoAndNameLen_ = (recNoAndNameLen_ & kRecNoMask) | (uint64_t{length} << 48);
    }

    uint64_t recNoAndNameLen_ = 0;
    uint64_t parentAndFlags_ = 0;
    const char* filename_ = nullptr;
    uint32_t aux_ = 0;

  public:
    // Declared after the packed words so that the node has no padding.
    uint32_t DOSAttrib = 0;
    uint64_t FileSize = 0;
    uint64_t AllocSize = 0;
    TDateTime ModifiedDate = 0;
    TDateTime LastAccessDate = 0;
    TDateTime CreatedDate = 0;
    TMFT_RECORD* ParentMFTRec = nullptr;
};
static_assert(sizeof(TMFT_RECORD) == 80);

using PMFT_RECORD = TMFT_RECORD*;

struct TDATA_RUN {
    uint64_t RunLength = 0; // clusters
    int64_t Offset = 0; // absolute for the first run, relative to the previous run's start after
    bool IsOffset = false;
};

struct TATTRIB_RECORD {
    uint32_t AttribType = 0;
    uint64_t FileRef = 0; // with sequence number
};

struct TMFT_EXTENTS {
    uint64_t VCNStart = 0;
    uint64_t VCNLength = 0;
    uint64_t LCN = 0;
};

// The NTFS volume data block; its byte layout is part of the MFT dump format.
struct TNTFS_VOLUME_DATA_BUFFER {
    int64_t VolumeSerialNumber = 0;
    int64_t NumberSectors = 0;
    int64_t TotalClusters = 0;
    int64_t FreeClusters = 0;
    int64_t TotalReserved = 0;
    uint32_t BytesPerSector = 0;
    uint32_t BytesPerCluster = 0;
    uint32_t BytesPerFileRecordSegment = 0;
    uint32_t ClustersPerFileRecordSegment = 0;
    int64_t MftValidDataLength = 0;
    int64_t MftStartLcn = 0;
    int64_t Mft2StartLcn = 0;
    int64_t MftZoneStart = 0;
    int64_t MftZoneEnd = 0;
};
static_assert(sizeof(TNTFS_VOLUME_DATA_BUFFER) == 96);

// Folder totals. A file's totals are its own sizes (TNTFS_FILES::Totals derives them).
struct TFolderTotals {
    int32_t ThisFolderNumFiles = 0;
    int32_t ThisFolderNumDirs = 0;
    int32_t SubFoldersNumFiles = 0;
    int32_t SubFoldersNumDirs = 0;
    uint64_t ThisFolderTotSize = 0;
    uint64_t ThisFolderTotSizeAlloc = 0;
    uint64_t SubFoldersTotSize = 0;
    uint64_t SubFoldersTotSizeAlloc = 0;
};

} // namespace duskmap
