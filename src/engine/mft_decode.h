#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "engine/mft_record.h"

namespace duskmap {

// One MFT record as decoded, before it is merged into a node. Carries what only the decoder and
// the $MFT and $UpCase records need (base reference, runs, attribute list), which nodes do not.
struct TDecodedRecord { // Clear() resets every field: keep it in step
    uint64_t RecNo = 0;
    uint64_t ParentRec = 0;
    uint64_t BaseFileRec = 0; // as stored, sequence number included
    uint16_t FileRecFlags = 0;
    uint32_t DOSAttrib = 0;
    uint32_t FileFlags = 0;
    std::string Filename; // UTF-8; unpaired surrogates kept
    uint64_t FileSize = 0;
    uint64_t AllocSize = 0;
    uint64_t ValidDataLength = 0; // of the unnamed non-resident $DATA
    TDateTime ModifiedDate = 0;
    TDateTime LastAccessDate = 0;
    TDateTime CreatedDate = 0;
    bool DoNotCountFlag = false;
    bool IndexMe = false;
    uint32_t TotDataRunClusters = 0;
    int32_t NumDataRuns = 0;
    std::vector<TDATA_RUN> DataRuns;
    int32_t NumAttrib = 0;
    std::vector<TATTRIB_RECORD> AttribList;
    // A non-resident attribute list, kept with the runs (record 0 of a large, fragmented $MFT
    // has one): where its bytes lie and how many there are. Its entries are not in AttribList.
    std::vector<TDATA_RUN> AttribListRuns;
    uint64_t AttribListSize = 0;

    // Back to a fresh record, keeping the name's and the lists' storage for the next one.
    void Clear() {
        RecNo = ParentRec = BaseFileRec = 0;
        FileRecFlags = 0;
        DOSAttrib = FileFlags = 0;
        Filename.clear();
        FileSize = AllocSize = ValidDataLength = 0;
        ModifiedDate = LastAccessDate = CreatedDate = 0;
        DoNotCountFlag = IndexMe = false;
        TotDataRunClusters = 0;
        NumDataRuns = NumAttrib = 0;
        DataRuns.clear();
        AttribList.clear();
        AttribListRuns.clear();
        AttribListSize = 0;
    }

    bool InUse() const { return (FileRecFlags & 1) != 0; }
    bool IsFolder() const { return (FileRecFlags & 2) != 0; }
};

// FILETIME (100 ns since 1601) as TDateTime; values the calendar cannot hold give 1601-01-01.
TDateTime FileTimeToDateTimeSafe(uint64_t fileTime);

// The entries of an attribute list's value (type and record reference of each), up to the end
// marker, an entry of length 0 or the first entry that does not fit.
std::vector<TATTRIB_RECORD> DecodeAttributeList(std::span<const uint8_t> value);

// NTFS record fixups: the last two bytes of every 512-byte sector come back from the update
// sequence array. False when the array lies outside the record.
bool ApplyFixups(uint8_t* record, size_t size);

} // namespace duskmap
