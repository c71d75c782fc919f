// SPDX-License-Identifier: MIT
#include "treemap/hit_test.h"

#include <algorithm>
#include <cmath>

namespace duskmap {

TTreemapLayout::TTreemapLayout(const TTreeRows& rows, const TTreemapTree& tree, TRowRef root,
                               std::optional<TctRectangle> freeSpace, int width, int height)
    : rows_(&rows), width_(std::max(width, 0)), height_(std::max(height, 0)) {
    const size_t at = tree.IndexOf(rows, root);
    if (at != SIZE_MAX && tree.IsPlaced(at) && tree.size() < kFreeSpace) {
        tree_ = &tree;
        root_ = at;
        generation_ = tree.Generation();
    }
    paintAnswers(freeSpace);
}

// The answer of every pixel, as a walk down from the root would give it: the first sibling whose
// rectangle (edges included) holds the pixel is entered, and a pixel that none of the rows inside
// it holds is nothing. Painting each row's subtree after those of its later siblings, and a row
// with rows inside it as "nothing" beneath them, gives exactly that.
void TTreemapLayout::paintAnswers(std::optional<TctRectangle> freeSpace) {
    answers_.assign(static_cast<size_t>(width_) * static_cast<size_t>(height_), kNothing);
    // Pixels a rectangle holds, edges included, within a box (a row's rows never reach past
    // it, even where rounding made a child's edge stick out of its parent's).
    struct TBox {
        int x0, y0, x1, y1;
    };
    const auto boxOf = [](float left, float top, float right, float bottom, const TBox& within) {
        return TBox{std::max(static_cast<int>(std::trunc(left)), within.x0),
                    std::max(static_cast<int>(std::trunc(top)), within.y0),
                    std::min(static_cast<int>(std::trunc(right)), within.x1),
                    std::min(static_cast<int>(std::trunc(bottom)), within.y1)};
    };
    const auto fill = [this](const TBox& box, uint32_t value) {
        for (int y = box.y0; y <= box.y1; ++y) {
            uint32_t* row = answers_.data() + static_cast<size_t>(y) * static_cast<size_t>(width_);
            if (box.x1 >= box.x0) std::fill(row + box.x0, row + box.x1 + 1, value);
        }
    };
    const TBox picture{0, 0, width_ - 1, height_ - 1};
    std::vector<std::pair<uint32_t, TBox>> stack;
    if (tree_) stack.push_back({static_cast<uint32_t>(root_), picture});
    while (!stack.empty()) {
        const auto [at, within] = stack.back();
        stack.pop_back();
        const TTreemapRect& r = tree_->PlacedRect(at);
        const TBox box = boxOf(r.x, r.y, r.x + r.w, r.y + r.h, within);
        const TTreemapTree::TNode& node = (*tree_)[at];
        const size_t end = size_t{node.first} + node.count;
        // Children pushed first to last: the last is painted first, the first wins its edges.
        const size_t pushed = stack.size();
        for (size_t child = node.first; child < end; ++child) {
            if (tree_->IsPlaced(child)) stack.push_back({static_cast<uint32_t>(child), box});
        }
        fill(box, stack.size() == pushed ? at : kNothing);
    }
    if (freeSpace)
        fill(boxOf(freeSpace->left, freeSpace->top, freeSpace->right, freeSpace->bottom, picture),
             kFreeSpace);
}

TTreemapLayout::THit TTreemapLayout::HitTest(int x, int y) const {
    if (x < 0 || y < 0 || x >= width_ || y >= height_ || Empty()) return {};
    const uint32_t answer =
        answers_[static_cast<size_t>(y) * static_cast<size_t>(width_) + static_cast<size_t>(x)];
    if (answer == kFreeSpace) return {{}, true};
    if (answer == kNothing) return {};
    return {tree_->RowOf((*tree_)[answer]), false};
}

std::optional<TTreemapRect> TTreemapLayout::RectOf(TRowRef row) const {
    if (Empty() || !row) return std::nullopt;
    const size_t at = tree_->IndexOf(*rows_, row, root_);
    if (!tree_->IsPlaced(at)) return std::nullopt;
    return tree_->PlacedRect(at);
}

} // namespace duskmap
