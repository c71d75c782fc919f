// SPDX-License-Identifier: MIT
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
    // The record had non-resident data (an extension record's data then completes its base).
    bool HadNonResidentData = false;
    // A further name whose sizes came from a $DATA attribute after it in the record; the other
    // further names of an extension record take their base's sizes when merged.
    bool SizesFromRecord = false;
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
        DoNotCountFlag = IndexMe = HadNonResidentData = SizesFromRecord = false;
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

// What the decoder made of a record.
enum class TDecodeResult {
    Rejected, // not a record, not in use, or malformed: nothing to merge
    Decoded,  // r and the further names are ready for the merge step
    SetAside, // an extension record before its base: decode it again once the base exists
};

struct TDecodeOptions {
    bool keepRuns = false;  // store the data runs (the $MFT's and $UpCase's records)
    bool raw = true;        // apply the update-sequence fixups (not yet applied)
    bool reprocess = false; // decoding a record set aside: never set it aside again
};

// Decodes one MFT record of record.size() bytes, numbered recNo, on a volume of bytesPerCluster
// clusters, into r and one record for each further name of the file (a hard link). Needs no
// scanner: what depends on records decoded earlier (an extension record's share of its base)
// is left to the merge step. With raw, the record is fixed up in place; after SetAside it holds
// the fixed-up record to set aside.
TDecodeResult DecodeMFTRecord(std::span<uint8_t> record, uint64_t recNo, uint32_t bytesPerCluster,
                              TDecodeOptions options, TDecodedRecord& r,
                              std::vector<TDecodedRecord>& extraNames);

// The same for a record that stays where it lies (in the page cache): it is copied into scratch
// (at least one record size) as far as the decoder reads it, and fixed up there; after SetAside
// scratch holds the whole fixed-up record.
TDecodeResult DecodeMFTRecordCopy(std::span<const uint8_t> source, std::span<uint8_t> scratch,
                                  uint64_t recNo, uint32_t bytesPerCluster, bool raw,
                                  TDecodedRecord& r, std::vector<TDecodedRecord>& extraNames);

// FILETIME (100 ns since 1601) as TDateTime; values the calendar cannot hold give 1601-01-01.
TDateTime FileTimeToDateTimeSafe(uint64_t fileTime);

// The entries of an attribute list's value (type and record reference of each), up to the end
// marker, an entry of length 0 or the first entry that does not fit.
std::vector<TATTRIB_RECORD> DecodeAttributeList(std::span<const uint8_t> value);

// NTFS record fixups: the last two bytes of every 512-byte sector come back from the update
// sequence array. False when the array lies outside the record.
bool ApplyFixups(uint8_t* record, size_t size);

} // namespace duskmap
