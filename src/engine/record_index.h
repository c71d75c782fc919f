#pragma once

#include <cstdint>
#include <memory>
#include <vector>

namespace duskmap {

// Record number -> 1 + position in a list (0 = none), in fixed blocks, so that growing it never
// copies the entries or leaves a doubled capacity behind.
class TRecordIndex {
  public:
    static constexpr uint64_t kBlock = 1 << 14;

    uint64_t size() const { return size_; }
    // Entries 0 .. count-1 exist afterwards (new ones 0).
    void Grow(uint64_t count) {
        while (blocks_.size() * kBlock < count)
            blocks_.push_back(std::make_unique<int32_t[]>(kBlock));
        if (count > size_) size_ = count;
    }
    int32_t& operator[](uint64_t recNo) { return blocks_[recNo / kBlock][recNo % kBlock]; }
    int32_t operator[](uint64_t recNo) const { return blocks_[recNo / kBlock][recNo % kBlock]; }
    void clear() {
        blocks_.clear();
        size_ = 0;
    }
    size_t BytesReserved() const { return blocks_.size() * kBlock * sizeof(int32_t); }

  private:
    std::vector<std::unique_ptr<int32_t[]>> blocks_;
    uint64_t size_ = 0;
};

} // namespace duskmap
