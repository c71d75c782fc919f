// SPDX-License-Identifier: MIT
#pragma once

// What the folder walk's workers leave behind, and the step that turns it into the scanner's
// node list. Used only by the walk.

#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "engine/mft_record.h"
#include "engine/node_store.h"
#include "engine/scan_sink.h"
#include "engine/walk/folder_entries.h"

namespace duskmap {}

namespace duskmap::walk {

// Items in fixed blocks behind a table that never moves: a worker reaches the items it reserved
// without the walk's lock while others reserve more. Grow is called under the walk's lock.
template <typename T, size_t kBlock> class TBlockTable {
  public:
    static constexpr size_t kMaxBlocks = size_t{1} << 17; // 2^31 items with 16384 a block

    TBlockTable() : table_(std::make_unique<std::unique_ptr<T[]>[]>(kMaxBlocks)) {}
    // Makes items below count reachable; false when the table is full.
    bool Grow(size_t count) {
        while (blocks_ * kBlock < count) {
            if (blocks_ == kMaxBlocks) return false;
            table_[blocks_++] = std::make_unique<T[]>(kBlock);
        }
        return true;
    }
    T& operator[](size_t i) const { return table_[i / kBlock][i % kBlock]; }
    // The blocks in order; the table is empty afterwards.
    std::vector<std::unique_ptr<T[]>> Release() {
        std::vector<std::unique_ptr<T[]>> blocks;
        blocks.reserve(blocks_);
        for (size_t i = 0; i < blocks_; ++i)
            blocks.push_back(std::move(table_[i]));
        blocks_ = 0;
        return blocks;
    }

  private:
    std::unique_ptr<std::unique_ptr<T[]>[]> table_;
    size_t blocks_ = 0;
};

// A folder to enter. The worker that lists its parent fills the first fields before the folder
// is handed out under the walk's lock; the worker that lists it fills the rest.
struct TFolderRec {
    static constexpr uint32_t kOwned = 1;      // ours: may be opened without touching atime
    static constexpr uint32_t kMoreChunks = 2; // entries beyond the first chunk in TWalkChunk

    uint32_t node = 0;   // slot of the folder's node
    uint32_t parent = 0; // record of the folder it was listed in
    uint32_t depth = 0;
    uint32_t flags = 0;
    uint32_t firstEntry = 0; // slots of its entries, in the order listed (first chunk)
    uint32_t entryCount = 0;
    uint32_t firstSub = 0; // records of its subfolders to enter, in the order listed
    uint32_t subCount = 0;
    TIdentity id;
    // For the progress: the subfolders its link count announces and its size class.
    uint32_t linkSubs = 0;
    uint8_t sizeClass = 0;
};

using TNodeTable = TBlockTable<TMFT_RECORD, TNodeStore::kBlockNodes>;
using TInodeTable = TBlockTable<uint64_t, TNodeStore::kBlockNodes>; // by node slot
using TFolderTable = TBlockTable<TFolderRec, 16384>;

// Entries of a large folder beyond its first chunk, in the order listed.
struct TWalkChunk {
    uint32_t rec;
    uint32_t firstEntry;
    uint32_t entryCount;
};

// A regular file with more than one name.
struct TWalkLink {
    uint32_t slot;
    TIdentity id;
};

// Everything a finished (or cancelled) walk made.
struct TWalkResult {
    TNodeTable& nodes;
    TInodeTable& inodes;
    uint64_t device; // of the walked tree
    uint32_t nodeCount;
    TFolderTable& folders; // record 0 is the root, whose node is slot 0
    uint32_t folderCount;
    std::vector<TWalkChunk> chunks;
    std::vector<TWalkLink> links;
    std::span<TNameStore> names;
};

// Puts the nodes into the order of a single-threaded depth-first walk (all entries of a folder,
// then each subfolder in the order listed), numbers them (root 5, then 24, 25, ...), links them
// to their parents, marks every name of a hard-linked file after the first in that order with
// DoNotCountFlag, and hands them to scan.
void AdoptWalkResult(TScanSink& scan, TWalkResult result);

} // namespace duskmap::walk
