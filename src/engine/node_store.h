// SPDX-License-Identifier: MIT
#pragma once

#include <cstddef>
#include <memory>
#include <string_view>
#include <vector>

#include "engine/mft_record.h"

namespace duskmap {

// Nodes in fixed-size blocks: no per-node allocation, and a node never moves once made, so
// other parts keep plain pointers to it.
class TNodeStore {
  public:
    static constexpr size_t kBlockNodes = 1 << 14;

    // Room for count nodes without growing the block table.
    void Reserve(size_t count) { blocks_.reserve((count + kBlockNodes - 1) / kBlockNodes); }
    // A zeroed node at the end.
    TMFT_RECORD* Append();
    TMFT_RECORD* At(size_t index) const {
        return &blocks_[index / kBlockNodes][index % kBlockNodes];
    }
    size_t Size() const { return size_; }
    // Position of a node of this store, or SIZE_MAX for any other pointer.
    size_t IndexOf(const TMFT_RECORD* node) const;
    void Clear();
    size_t BytesReserved() const { return blocks_.size() * kBlockNodes * sizeof(TMFT_RECORD); }
    // Replaces the nodes with size nodes made elsewhere in blocks of kBlockNodes.
    void Adopt(std::vector<std::unique_ptr<TMFT_RECORD[]>> blocks, size_t size);

  private:
    std::vector<std::unique_ptr<TMFT_RECORD[]>> blocks_;
    // Block start addresses in address order with their block numbers, for IndexOf.
    std::vector<std::pair<const TMFT_RECORD*, size_t>> byAddress_;
    size_t size_ = 0;
};

// Names packed one after the other, each NUL-terminated, in large blocks.
class TNameStore {
  public:
    static constexpr size_t kBlockBytes = 1 << 18;

    // A stable NUL-terminated copy of name.
    const char* Store(std::string_view name);
    void Clear();
    // Takes over other's names; pointers into them stay valid. The next Store starts a new block.
    void Absorb(TNameStore&& other);
    size_t BytesReserved() const { return reserved_; }

  private:
    std::vector<std::unique_ptr<char[]>> blocks_;
    size_t used_ = kBlockBytes; // in the last block
    size_t reserved_ = 0;
};

} // namespace duskmap
