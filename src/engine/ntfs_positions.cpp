// SPDX-License-Identifier: MIT
// Positions on the volume of the $MFT's records and clusters, through its data runs or the
// extents made from them. Every sum and product saturates: damaged runs may hold any number.
#include "base/debug_log.h"
#include "engine/byte_reader.h"
#include "engine/mft_source.h"

namespace duskmap {

namespace {

// The run of runs that holds virtual cluster vcn: its first virtual cluster, its length and its
// first logical cluster. False when no run holds it or the run starts before the volume.
struct TRunHit {
    uint64_t start = 0, length = 0, lcn = 0;
};

bool findRun(const std::vector<TDATA_RUN>& runs, uint64_t vcn, TRunHit& hit) {
    uint64_t start = 0;
    uint64_t logical = 0; // two's complement: relative offsets may be negative
    for (const TDATA_RUN& run : runs) {
        // Runs appended from an extension record start again with an absolute offset.
        logical = run.IsOffset ? logical + static_cast<uint64_t>(run.Offset)
                               : static_cast<uint64_t>(run.Offset);
        const uint64_t end = AddSat(start, run.RunLength);
        if (vcn >= start && vcn < end) {
            if (static_cast<int64_t>(logical) < 0) return false;
            hit = {start, end - start, logical};
            return true;
        }
        start = end;
    }
    return false;
}

// Byte position of the within-th byte of cluster vcn of a run, or 1 when it lies beyond any
// device (damaged runs).
uint64_t positionIn(const TRunHit& hit, uint64_t vcn, uint64_t C, uint64_t within) {
    const uint64_t position = AddSat(MulSat(AddSat(hit.lcn, vcn - hit.start), C), within);
    return position == UINT64_MAX ? 1 : position;
}

} // namespace

uint64_t TMftSource::GetRecordPos(const std::vector<TDATA_RUN>& runs, uint64_t index,
                                   uint64_t& available) const {
    const uint64_t R = FVolData.BytesPerFileRecordSegment, C = FVolData.BytesPerCluster;
    available = 0;
    if (R == 0 || C == 0) return 1;
    const uint64_t byte = MulSat(index, R);
    const uint64_t vcn = byte / C;
    const uint64_t within = byte - vcn * C;
    TRunHit hit;
    if (byte == UINT64_MAX || !findRun(runs, vcn, hit)) return 1;
    const uint64_t position = positionIn(hit, vcn, C, within);
    if (position != 1) available = (MulSat(hit.start + hit.length - vcn, C) - within) / R;
    return position;
}

uint64_t TMftSource::GetRecordPos2(uint64_t index, uint64_t& available) const {
    const uint64_t R = FVolData.BytesPerFileRecordSegment, C = FVolData.BytesPerCluster;
    available = 0;
    if (R == 0 || C == 0) return 1;
    const uint64_t byte = MulSat(index, R);
    const uint64_t vcn = byte / C;
    const uint64_t within = byte - vcn * C;
    if (byte == UINT64_MAX) return 1;
    for (const TMFT_EXTENTS& e : FMFTExtents) {
        if (vcn >= e.VCNStart && vcn - e.VCNStart < e.VCNLength) {
            const uint64_t position = positionIn({e.VCNStart, e.VCNLength, e.LCN}, vcn, C, within);
            if (position != 1)
                available = (MulSat(e.VCNLength - (vcn - e.VCNStart), C) - within) / R;
            return position;
        }
    }
    return 1;
}

uint64_t TMftSource::GetClusterPos(const std::vector<TDATA_RUN>& runs, uint64_t vcn,
                                    uint64_t& available) const {
    available = 0;
    TRunHit hit;
    if (!findRun(runs, vcn, hit)) return 1;
    const uint64_t position = positionIn(hit, vcn, FVolData.BytesPerCluster, 0);
    if (position != 1) available = hit.start + hit.length - vcn;
    return position;
}

uint64_t TMftSource::GetClusterPos2(uint64_t vcn, uint64_t& available) const {
    available = 0;
    for (const TMFT_EXTENTS& e : FMFTExtents) {
        if (vcn >= e.VCNStart && vcn - e.VCNStart < e.VCNLength) {
            const uint64_t position =
                positionIn({e.VCNStart, e.VCNLength, e.LCN}, vcn, FVolData.BytesPerCluster, 0);
            if (position != 1) available = e.VCNLength - (vcn - e.VCNStart);
            return position;
        }
    }
    return 1;
}

void TMftSource::GetMFTExtents() {
    DebugLogNoThrow("GetMFTExtents start");
    FMFTExtents.clear();
    uint64_t vcn = 0, logical = 0;
    for (const TDATA_RUN& run : FMFT.DataRuns) {
        logical = run.IsOffset ? logical + static_cast<uint64_t>(run.Offset)
                               : static_cast<uint64_t>(run.Offset);
        if (static_cast<int64_t>(logical) >= 0 && run.RunLength > 0)
            FMFTExtents.push_back({vcn, run.RunLength, logical});
        vcn = AddSat(vcn, run.RunLength);
    }
    FMFTExtentsAvailable = !FMFTExtents.empty();
    DebugLogNoThrow("Complete total=" + std::to_string(FMFTExtents.size()));
}

} // namespace duskmap
