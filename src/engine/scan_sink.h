// SPDX-License-Identifier: MIT
#pragma once

#include <span>
#include <string_view>
#include <vector>

#include "engine/mft_record.h"
#include "engine/node_store.h"

namespace duskmap {

// One item a source found: its facts (record and parent numbers, flags, sizes, dates,
// attributes; the name pointer of facts is ignored), the folder holding it when the source knows
// it (nullptr for a root, or for a parent linked later by its number) and its name.
struct TScanItem {
    TMFT_RECORD facts;
    const TMFT_RECORD* parent = nullptr;
    std::string_view name;
    // Where the item is on disk (its inode number) when a live tree adds it; 0 when unknown.
    uint64_t inode = 0;
};

// Where the sources put what they read: CSV rows, MFT records and the tests' trees one item at
// a time, the folder walk its nodes in one batch made by its workers. The node store behind it
// makes, names and indexes every node the same way.
class TScanSink {
  public:
    // The item's node, owned by the sink: listed, named (at most 65535 bytes), indexed by its
    // record number when the number is new, and among the folders when it is one.
    virtual PMFT_RECORD AddItem(const TScanItem& item) = 0;
    // Nodes made elsewhere in list order with the stores of their names; indexed as AddItem
    // indexes. Replaces what the sink held.
    virtual void AddItems(TNodeStore nodes, std::span<TNameStore> names) = 0;
    // Where the nodes were on disk: the tree's device and each node's inode number in list
    // order (0 where not known). Sources that read no live tree give none.
    virtual void SetIdentities(uint64_t /*device*/, std::vector<uint64_t> /*inodes*/) {}
    // The separator of the source's paths ('/' or '\'), once the source knows it.
    virtual void SetPathSeparator(char /*separator*/) {}

    // --- What a CSV source reads besides its items ---
    // A folders-only row's own file and folder counts, for the totals.
    virtual void SetCsvFolderCounts(const TMFT_RECORD* /*folder*/, int32_t /*files*/,
                                    int32_t /*dirs*/) {}
    // Once the file is read: whether any row was a file (a folders-only file carries the folder
    // totals itself), the lines that were not empty and could not be read as rows (the header
    // excepted) and the number of the first of them (0 when none).
    virtual void SetCsvRows(bool /*hasFiles*/, int64_t /*skippedRows*/,
                            size_t /*firstSkippedLine*/) {}

    virtual ~TScanSink() = default;
};

} // namespace duskmap
