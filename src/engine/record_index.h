// SPDX-License-Identifier: MIT
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

namespace duskmap {

// Record number -> 1 + position in a list (0 = none).
//
// A folder walk or a CSV import numbers its nodes in order, so the entries come as runs in which
// record number and position rise together; those are kept as runs, which costs next to nothing
// per node. As soon as entries come out of order (an MFT, whose records and placeholders arrive in
// any order) or runs stop paying off, the index turns into a plain array in fixed blocks, which
// never copies its entries when it grows.
class TRecordIndex {
  public:
    static constexpr uint64_t kBlock = 1 << 14;

    // Record numbers below size() can be looked up.
    uint64_t size() const { return size_; }
    // Entries 0 .. count-1 exist afterwards (new ones 0).
    void Grow(uint64_t count) {
        if (count > size_) size_ = count;
        if (dense()) growBlocks(size_);
    }
    // Sized for count records at once: the array form from the start.
    void Reserve(uint64_t count) {
        Grow(count);
        densify();
    }
    int32_t Get(uint64_t recNo) const {
        if (dense()) return blocks_[recNo / kBlock][recNo % kBlock];
        // The last run starting at or before recNo.
        size_t low = 0, high = runs_.size();
        while (low < high) {
            const size_t mid = (low + high) / 2;
            if (runs_[mid].recNo <= recNo) {
                low = mid + 1;
            } else {
                high = mid;
            }
        }
        if (low == 0) return 0;
        const TRun& run = runs_[low - 1];
        return recNo - run.recNo < run.length
                   ? static_cast<int32_t>(run.value + (recNo - run.recNo))
                   : 0;
    }
    // Stores value under recNo (which must lie below size()).
    void Set(uint64_t recNo, int32_t value) {
        if (!dense()) {
            if (runs_.empty() || recNo >= runs_.back().recNo + runs_.back().length) {
                TRun* last = runs_.empty() ? nullptr : &runs_.back();
                if (last && recNo == last->recNo + last->length &&
                    value == last->value + static_cast<int32_t>(last->length)) {
                    ++last->length;
                } else {
                    runs_.push_back({recNo, value, 1});
                }
                // Runs that hold few entries each cost more than the array would.
                if (runs_.size() * sizeof(TRun) <= size_ * sizeof(int32_t) / 2 ||
                    runs_.size() < 1024)
                    return;
            }
            densify();
        }
        blocks_[recNo / kBlock][recNo % kBlock] = value;
    }
    void clear() {
        blocks_.clear();
        runs_.clear();
        size_ = 0;
        dense_ = false;
    }
    size_t BytesReserved() const {
        return blocks_.size() * kBlock * sizeof(int32_t) + runs_.capacity() * sizeof(TRun);
    }

  private:
    struct TRun {
        uint64_t recNo;
        int32_t value;
        uint32_t length;
    };

    bool dense() const { return dense_; }
    void growBlocks(uint64_t count) {
        while (blocks_.size() * kBlock < count)
            blocks_.push_back(std::make_unique<int32_t[]>(kBlock));
    }
    void densify() {
        if (dense_) return;
        dense_ = true;
        growBlocks(size_);
        for (const TRun& run : runs_) {
            for (uint32_t i = 0; i < run.length; ++i) {
                blocks_[(run.recNo + i) / kBlock][(run.recNo + i) % kBlock] =
                    run.value + static_cast<int32_t>(i);
            }
        }
        runs_ = {};
    }

    std::vector<std::unique_ptr<int32_t[]>> blocks_;
    std::vector<TRun> runs_;
    uint64_t size_ = 0;
    bool dense_ = false;
};

} // namespace duskmap
