// SPDX-License-Identifier: MIT
#pragma once

#include <algorithm>
#include <cstdint>
#include <vector>

#include "engine/node_store.h"
#include "engine/record_index.h"

namespace duskmap {

// Nodes of one scan looked up by a record number: the first node registered under a number
// stays. Kept as positions in the node store, so that registering allocates nothing per node.
class TNodeByNumber {
  public:
    explicit TNodeByNumber(const TNodeStore& store) : store_(store) {}
    TMFT_RECORD* Find(uint64_t recNo) const {
        const int32_t entry = recNo < index_.size() ? index_.Get(recNo) : 0;
        return entry ? store_.At(static_cast<size_t>(entry - 1)) : nullptr;
    }
    // The node at store position under recNo, unless the number has one already.
    void Add(uint64_t recNo, size_t position) {
        if (index_.size() < recNo + 1) index_.Grow(recNo + 10000);
        if (index_.Get(recNo) == 0) index_.Set(recNo, static_cast<int32_t>(position + 1));
    }
    void Reserve(uint64_t count) { index_.Reserve(count); }
    void clear() { index_.clear(); }

  private:
    const TNodeStore& store_;
    TRecordIndex index_;
};

// Every node registered under a number, the last registered first.
class TNodesByNumber {
  public:
    explicit TNodesByNumber(const TNodeStore& store) : store_(store) {}
    void Add(uint64_t recNo, size_t position) {
        if (index_.size() < recNo + 1) index_.Grow(recNo + 10000);
        if (next_.size() < position + 1) next_.resize(std::max(position + 1, next_.size() * 2));
        next_[position] = static_cast<uint32_t>(index_.Get(recNo));
        index_.Set(recNo, static_cast<int32_t>(position + 1));
    }
    template <typename F> void ForEach(uint64_t recNo, F&& visit) const {
        uint32_t entry = recNo < index_.size() ? static_cast<uint32_t>(index_.Get(recNo)) : 0;
        while (entry) {
            visit(store_.At(entry - 1));
            entry = next_[entry - 1];
        }
    }
    void clear() {
        index_.clear();
        next_ = {};
    }

  private:
    const TNodeStore& store_;
    TRecordIndex index_;
    std::vector<uint32_t> next_; // by store position: the position + 1 registered before, or 0
};

} // namespace duskmap
