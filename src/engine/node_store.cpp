#include "engine/node_store.h"

#include <cstring>

namespace duskmap {

TMFT_RECORD* TNodeStore::Append() {
    if (size_ == blocks_.size() * kBlockNodes) {
        blocks_.push_back(std::make_unique<TMFT_RECORD[]>(kBlockNodes));
    }
    TMFT_RECORD* node = At(size_++);
    *node = TMFT_RECORD{};
    return node;
}

void TNodeStore::Clear() {
    blocks_.clear();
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
        blocks_.insert(blocks_.empty() ? blocks_.end() : blocks_.end() - 1, std::move(block));
        reserved_ += needed;
        return stored;
    }
    if (used_ + needed > kBlockBytes) {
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
    used_ = kBlockBytes;
    other.Clear();
}

void TNameStore::Clear() {
    blocks_.clear();
    used_ = kBlockBytes;
    reserved_ = 0;
}

} // namespace duskmap
