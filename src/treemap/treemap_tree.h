// SPDX-License-Identifier: MIT
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "treemap/cushion.h"
#include "treemap/layout.h"
#include "treemap/palette.h"
#include "views/tree_rows.h"

namespace duskmap {

// The rows below a top row laid out for drawing: every row once with its weight, its palette
// entry and where its children are. A row's children lie next to each other in display order,
// and the rows below all but the largest rows in one run each, so that a drawing reads memory
// front to back instead of visiting records scattered over the scan. Made once for an order, the
// sizes and a colour choice, and kept between drawings: a window resized or zoomed draws again from
// it.
class TTreemapTree {
  public:
    enum class TKind : uint8_t { File, Folder, Group };
    struct TNode {
        uint64_t weight = 0;   // the area it takes; 0 for none
        uint32_t position = 0; // the record's place in the scan
        uint32_t first = 0;    // where its children start
        uint32_t count = 0;    // its children, those without area included
        TKind kind = TKind::File;
        uint8_t slot = 12; // the palette entry of a row drawn as a leaf
    };
    static_assert(sizeof(TNode) == 24, "a row costs 24 bytes; the figures say so");

    // Makes the tree below top unless it was made for the same rows in the same order, the same
    // sizes and removals, weights (allocated: allocated sizes) and colour choice; a large one on
    // up to threads threads.
    void Update(const TTreeRows& rows, TRowRef top, bool allocated, TTreemapColors& colors,
                unsigned threads = 1);
    // Below this many rows a tree is made, and a drawing laid out, on one thread.
    static constexpr uint64_t kRowsWorthThreads = 50000;
    // Where row is (0: the top row), or SIZE_MAX when it is not the row at from or below it.
    // rows: those of the last Update.
    size_t IndexOf(const TTreeRows& rows, TRowRef row, size_t from = 0) const;
    TRowRef RowOf(const TNode& node) const;
    // How many rows lie below the row at index.
    size_t RowsBelow(size_t index) const;
    const TNode& operator[](size_t i) const { return nodes_[i]; }
    size_t size() const { return nodes_.size(); }
    // Forgets the tree and gives its memory back.
    void Clear();

    // Lists of cushions the last drawing filled, emptied, for the next one to fill again.
    std::vector<std::vector<TCushionItem>> spareItems;
    // Where the last drawing asked to place the rows put each, by index: none when the rows
    // were made since.
    bool IsPlaced(size_t index) const { return index < placed_.size() && placed_[index].w >= 0; }
    const TTreemapRect& PlacedRect(size_t index) const { return placed_[index]; }
    // Forgets where the rows were placed, for a drawing to place them again (each row by one
    // thread).
    TTreemapRect* StartPlacing();
    // Changes whenever the rows or their places change, before they do: what was read from an
    // earlier state tells it is stale.
    uint64_t Generation() const { return generation_; }

  private:
    struct TKey {
        uint64_t scanRevision = 0, orderRevision = 0, slotKey = 0;
        TRowRef top;
        bool allocated = false;
        bool operator==(const TKey&) const = default;
    };

    static constexpr uint64_t kNotCounted = UINT64_MAX;

    TNode make(const TTreeRows& rows, TRowRef row, uint32_t position, bool allocated,
               TTreemapColors& colors) const;
    // Places the rows below those in nodes depth first; with pieces, a subtree of at most
    // pieceRows rows (estimated from the totals) is not placed but listed there with its
    // estimate. threads: for the children of a row with very many.
    void expand(const TTreeRows& rows, std::vector<TNode>& nodes, bool allocated,
                TTreemapColors& colors, uint64_t pieceRows,
                std::vector<std::pair<uint32_t, uint64_t>>* pieces, unsigned threads = 1) const;
    static uint64_t rowsEstimate(const TTreeRows& rows, TRowRef row);
    // The palette entry of a record's name, from the table while one is made.
    uint8_t slotOf(uint32_t position, const TMFT_RECORD& rec, TTreemapColors& colors) const;
    // Makes the table: every record's entry, by its place in the scan.
    void fillSlots(TTreemapColors& colors, unsigned threads);

    const TScanResult* scan_ = nullptr;
    TKey key_;
    std::vector<TNode> nodes_;
    // When made on several threads: the rows below each of the first rows, those made before
    // the pieces (kNotCounted for the others).
    std::vector<uint64_t> skeletonBelow_;
    // While a large tree is made: the palette entry of every record's name, by its place.
    std::vector<uint8_t> slots_;
    std::vector<TTreemapRect> placed_; // width -1: not placed
    uint64_t generation_ = 0;
};

} // namespace duskmap
