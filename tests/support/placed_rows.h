// SPDX-License-Identifier: MIT
#pragma once

#include <cstdint>
#include <vector>

#include "treemap/treemap_tree.h"
#include "views/tree_rows.h"

namespace duskmap {

// Where a drawing placed a row.
struct TLaidOutRow {
    TRowRef row;
    TTreemapRect rect;
};

namespace test {

// The rows the last drawing of root that placed them (DrawTreemap with place) kept in tree, each
// with its rectangle, in the order the drawing visits them: each row followed by the rows below
// it, siblings in display order, root itself last.
inline std::vector<TLaidOutRow> PlacedRows(const TTreeRows& rows, const TTreemapTree& tree,
                                           TRowRef root) {
    size_t top = tree.IndexOf(rows, root);
    if (top == SIZE_MAX) top = 0; // a root not below the top row: the tree was made from it
    std::vector<TLaidOutRow> placed;
    std::vector<size_t> pending;
    const auto pendChildren = [&](size_t index) {
        const TTreemapTree::TNode& node = tree[index];
        for (size_t k = node.first + node.count; k-- > node.first;)
            pending.push_back(k);
    };
    pendChildren(top);
    while (!pending.empty()) {
        const size_t index = pending.back();
        pending.pop_back();
        if (!tree.IsPlaced(index)) continue;
        placed.push_back({tree.RowOf(tree[index]), tree.PlacedRect(index)});
        pendChildren(index);
    }
    if (tree.IsPlaced(top)) placed.push_back({root, tree.PlacedRect(top)});
    return placed;
}

} // namespace test
} // namespace duskmap
