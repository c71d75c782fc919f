// SPDX-License-Identifier: MIT
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "engine/mft_decode.h"
#include "engine/mft_record.h"
#include "engine/scan_phase.h"

namespace duskmap {

// An MFT open to be read: an NTFS volume (block device or image) or an MFT dump, with its
// geometry, the $MFT's record 0 and runs, and the open file. It lives while one scan or one dump
// reads it; the nodes made from it belong to the scan.
class TMftSource {
  public:
    // Opens source as a volume when it starts with an NTFS boot sector, else as a dump. Throws
    // std::runtime_error (std::system_error when the file cannot be opened) with the reason; the
    // volume's upcase table becomes the table in use.
    static std::unique_ptr<TMftSource> Open(const std::string& source);
    ~TMftSource();
    TMftSource(const TMftSource&) = delete;
    TMftSource& operator=(const TMftSource&) = delete;

    bool IsDump() const { return FMFTFile >= 0; }
    // The open volume or dump.
    int Handle() const { return FVolumeHandle >= 0 ? FVolumeHandle : FMFTFile; }
    const TNTFS_VOLUME_DATA_BUFFER& VolumeData() const { return FVolData; }
    const TDecodedRecord& MFTRecord() const { return FMFT; }
    // The drive letter of a dump's trailer; 'C' for a volume and for a dump without one.
    char DriveLetter() const { return FDriveLetter; }

    // Reads record recNo through the $MFT's runs (a dump: at its place), fixed up, into record
    // (one record size). False when it cannot be read or is not in use; record is zeroed then,
    // and cutShort (when given) tells whether bytes of it inside the volume could not be read.
    bool ReadMFTRecord(uint64_t recNo, std::span<uint8_t> record, bool* cutShort = nullptr);

    // Writes the $MFT's data and the 105-byte trailer (driveLetter in its last byte) to the file
    // destFd, reporting the bytes written. Throws std::system_error when writing fails and
    // std::runtime_error when records inside the volume could not be read.
    void SaveFileToStream(const TDecodedRecord& mft, int destFd, bool UseMFTExtents,
                          char driveLetter, const TNFTS_OnProgress& OnProgress);

    // Positions on the volume, 1 when not found (no real position can be 1): of record index
    // (with the records that follow it in the same run) and of cluster vcn (with the clusters
    // that follow it), through runs or through the extents made from the $MFT's runs.
    uint64_t GetRecordPos(const std::vector<TDATA_RUN>& runs, uint64_t index,
                          uint64_t& available) const;
    uint64_t GetRecordPos2(uint64_t index, uint64_t& available) const;
    uint64_t GetClusterPos(const std::vector<TDATA_RUN>& runs, uint64_t vcn,
                           uint64_t& available) const;
    uint64_t GetClusterPos2(uint64_t vcn, uint64_t& available) const;

    // The reader found the runs unusable for the records in hand and reads record by record.
    bool FUseReadMFTFunction = false;
    bool FMFTExtentsAvailable = false;

  private:
    explicit TMftSource(std::string source) : FSource(std::move(source)) {}
    void OpenVolume();
    void OpenDumpFile();
    void GetMFTExtents();
    void CountFreeClusters();
    // Appends to FMFT's runs those of the $MFT's extension records named by its attribute list
    // (resident, or non-resident and read through its own runs); first holds records 0 to 15.
    void MergeMFTExtensionRuns(std::span<uint8_t> first);
    std::vector<TATTRIB_RECORD> ReadAttributeList(const TDecodedRecord& file);
    size_t LoadFileDirect(const TDecodedRecord& file, uint8_t* buffer, size_t maximum);

    std::string FSource;
    TNTFS_VOLUME_DATA_BUFFER FVolData{};
    char FDriveLetter = 'C';      // of a dump's trailer; "C" without one
    char FVOLDATADRIVELETTER = 0; // as read from a dump's trailer
    TDecodedRecord FMFT;          // record 0 with its runs
    TDecodedRecord FMFT_UPCASE;   // record 10 while the upcase table is read
    std::vector<TMFT_EXTENTS> FMFTExtents;
    int FVolumeHandle = -1; // the volume or image
    int FMFTFile = -1;      // the dump file
};

} // namespace duskmap
