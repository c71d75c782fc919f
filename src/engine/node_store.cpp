// SPDX-License-Identifier: MIT
#include "engine/node_store.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <functional>

namespace duskmap {

TMFT_RECORD* TNodeStore::Append() {
    // True when every existing block is full, and also on the first call, when there are no blocks
    // (0 == 0).
    if (size_ == blocks_.size() * kBlockNodes) {
        blocks_.push_back(std::make_unique<TMFT_RECORD[]>(kBlockNodes));
        const std::pair<const TMFT_RECORD*, size_t> entry{blocks_.back().get(), blocks_.size() - 1};
        // byAddress_ stays sorted by inserting at upper_bound. std::less gives a total order even
        // for pointers into unrelated allocations, which the < operator does not promise.
        byAddress_.insert(std::upper_bound(byAddress_.begin(), byAddress_.end(), entry,
                                           [](const auto& a, const auto& b) {
                                               return std::less<const TMFT_RECORD*>()(a.first,
                                                                                      b.first);
                                           }),
                          entry);
    }
    // Reassigned even though make_unique value-initializes, because after Adopt the slots past
    // size_ hold whatever was built elsewhere.
    TMFT_RECORD* node = At(size_++);
    *node = TMFT_RECORD{};
    return node;
}

// Old node pointers end here. Each adopted block must hold kBlockNodes nodes, because At and
// IndexOf assume that stride.
void TNodeStore::Adopt(std::vector<std::unique_ptr<TMFT_RECORD[]>> blocks, size_t size) {
    blocks_ = std::move(blocks);
    size_ = size;
    byAddress_.clear();
    byAddress_.reserve(blocks_.size());
    for (size_t i = 0; i < blocks_.size(); ++i)
        byAddress_.emplace_back(blocks_[i].get(), i);
    std::sort(byAddress_.begin(), byAddress_.end(), [](const auto& a, const auto& b) {
        return std::less<const TMFT_RECORD*>()(a.first, b.first);
    });
}

// Finds the last block that starts at or before node, then checks that the pointer falls on a node
// inside that block's used part. For example, block 2 at offset 5 gives index 2*16384+5 = 32773.
size_t TNodeStore::IndexOf(const TMFT_RECORD* node) const {
    const auto after = std::upper_bound(byAddress_.begin(), byAddress_.end(), node,
                                        [](const TMFT_RECORD* n, const auto& entry) {
                                            return std::less<const TMFT_RECORD*>()(n, entry.first);
                                        });
    // The pointer lies below every block.
    if (after == byAddress_.begin()) return SIZE_MAX;
    const auto& [start, block] = *(after - 1);
    const uintptr_t bytes = reinterpret_cast<uintptr_t>(node) - reinterpret_cast<uintptr_t>(start);
    // The pointer is inside a block but not at the start of a node.
    if (bytes % sizeof(TMFT_RECORD) != 0) return SIZE_MAX;
    const size_t offset = bytes / sizeof(TMFT_RECORD);
    const size_t index = block * kBlockNodes + offset;
    // Rejects pointers past the block's end and slots that have not been appended yet.
    return offset < kBlockNodes && index < size_ ? index : SIZE_MAX;
}

void TNodeStore::Clear() {
    blocks_.clear();
    byAddress_.clear();
    size_ = 0;
}

const char* TNameStore::Store(std::string_view name) {
    const size_t needed = name.size() + 1;
    if (needed > kBlockBytes) {
        // A name larger than a block gets a block of its own, kept before the current one so
        // that the current block's free space stays usable.
        auto block = std::make_unique<char[]>(needed);
        std::memcpy(block.get(), name.data(), name.size());
        block[name.size()] = '\0';
        const char* stored = block.get();
        // Inserting before the last block keeps blocks_.back() as the block that is being filled.
        // When there are no blocks, used_ is still kBlockBytes, so the next small name opens a
        // fresh block instead of writing into this one.
        blocks_.insert(blocks_.empty() ? blocks_.end() : blocks_.end() - 1, std::move(block));
        reserved_ += needed;
        return stored;
    }
    if (used_ + needed > kBlockBytes) {
        // Left uninitialized, since every name writes its own NUL.
        blocks_.push_back(std::make_unique_for_overwrite<char[]>(kBlockBytes));
        used_ = 0;
        reserved_ += kBlockBytes;
    }
    char* stored = blocks_.back().get() + used_;
    std::memcpy(stored, name.data(), name.size());
    stored[name.size()] = '\0';
    used_ += needed;
    return stored;
}

void TNameStore::Absorb(TNameStore&& other) {
    for (auto& block : other.blocks_)
        blocks_.push_back(std::move(block));
    reserved_ += other.reserved_;
    // The last block now belongs to other, and its fill level is not known here, so the next Store
    // is forced to open a new block.
    used_ = kBlockBytes;
    other.Clear();
}

void TNameStore::Clear() {
    blocks_.clear();
    used_ = kBlockBytes;
    reserved_ = 0;
}

} // namespace duskmap
