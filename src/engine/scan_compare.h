// SPDX-License-Identifier: MIT
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "engine/mft_record.h"
#include "engine/scan_result.h"

namespace duskmap {

enum class TChangeState : uint8_t { Unchanged, Grown, Shrunk, New, Removed };

// A scan compared with an earlier one of the same source (its baseline). Nodes are matched by
// full path: bytes on "/" scans, through the upcase table on "\" scans. Every node of the scan
// gets a baseline size and allocation (folders: their totals in the baseline); what only the
// baseline holds becomes a placeholder node of the scan, marked deleted and counting nothing
// now, so that a removed folder still shows where space was freed. Folder changes are the
// differences of the totals, so they add up every change below, removals included.
// Costs two side arrays of 8 bytes per node of the scan.
class TScanComparison {
  public:
    // Reads the baseline (a file-data CSV or an MFT dump) and compares scan with it; scanWasCsv:
    // scan itself was read from a CSV file. Throws std::runtime_error with a message for the user
    // when the baseline cannot be read or is a scan of another source.
    static std::unique_ptr<TScanComparison> Load(TScan& scan, bool scanWasCsv,
                                                 const std::string& baselineFile);

    // Compares scan with a baseline already read and totalled; the baseline is not kept.
    // Throws std::runtime_error when the two scans have different roots.
    TScanComparison(TScan& scan, bool scanWasCsv, const TScanResult& baseline);

    TChangeState State(const TMFT_RECORD* node) const;
    // Size and allocation in the baseline; 0 for new nodes.
    uint64_t BaselineSize(const TMFT_RECORD* node) const;
    uint64_t BaselineAllocated(const TMFT_RECORD* node) const;
    // Size now minus size in the baseline.
    int64_t Change(const TMFT_RECORD* node) const;
    bool IsPlaceholder(const TMFT_RECORD* node) const;

    // Lines of the baseline CSV that could not be read, and the first of them.
    int64_t SkippedLines() const { return skippedLines_; }
    size_t FirstSkippedLine() const { return firstSkippedLine_; }
    size_t MatchedNodes() const { return matched_; }
    size_t RemovedNodes() const { return baseSize_.size() - firstPlaceholder_; }
    size_t MemoryBytes() const {
        return (baseSize_.capacity() + baseAlloc_.capacity()) * sizeof(uint64_t);
    }

  private:
    static constexpr uint64_t kNew = UINT64_MAX;
    size_t position(const TMFT_RECORD* node) const;
    void match(TScan& scan, const TScanResult& baseline, const TMFT_RECORD* root,
               const TMFT_RECORD* baseRoot);
    void addRemoved(TScan& scan, const TScanResult& baseline, const TMFT_RECORD* gone,
                    const TMFT_RECORD* parent, uint64_t& nextRecNo);

    const TScanResult& scan_;
    std::vector<uint64_t> baseSize_;  // by FFileList position; kNew when not in the baseline
    std::vector<uint64_t> baseAlloc_; // by FFileList position
    size_t firstPlaceholder_ = 0;
    size_t matched_ = 0;
    int64_t skippedLines_ = 0;
    size_t firstSkippedLine_ = 0;
};

} // namespace duskmap
