#include "treemap/hit_test.h"

#include <algorithm>
#include <cmath>

namespace duskmap {

TTreemapLayout::TTreemapLayout(const TTreeRows& rows, std::vector<TLaidOutRow> layout,
                               std::optional<TctRectangle> freeSpace, int width, int height)
    : rows_(&rows), width_(std::max(width, 0)), height_(std::max(height, 0)) {
    // The drawer may list the drawn root last: it goes first, before the rows inside it.
    if (layout.size() > 1 && rows.ParentRow(layout.front().row) == layout.back().row)
        std::rotate(layout.rbegin(), layout.rbegin() + 1, layout.rend());
    entries_.reserve(layout.size());
    // Each row comes before the rows inside it: a stack of open rows finds where each ends.
    std::vector<size_t> open;
    for (const TLaidOutRow& laid : layout) {
        const size_t at = entries_.size();
        const TRowRef parent = rows.ParentRow(laid.row);
        while (!open.empty() && !(entries_[open.back()].row == parent)) {
            entries_[open.back()].end = at;
            open.pop_back();
        }
        entries_.push_back({laid.row, laid.rect, at + 1});
        open.push_back(at);
    }
    for (const size_t at : open)
        entries_[at].end = entries_.size();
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
    if (!entries_.empty()) stack.push_back({0, picture});
    while (!stack.empty()) {
        const auto [at, within] = stack.back();
        stack.pop_back();
        const TEntry& entry = entries_[at];
        const TTreemapRect& r = entry.rect;
        const TBox box = boxOf(r.x, r.y, r.x + r.w, r.y + r.h, within);
        const bool leaf = entry.end == at + 1;
        fill(box, leaf ? at : kNothing);
        // Children pushed first to last: the last is painted first, the first wins its edges.
        for (size_t child = at + 1; child < entry.end; child = entries_[child].end)
            stack.push_back({static_cast<uint32_t>(child), box});
    }
    if (freeSpace)
        fill(boxOf(freeSpace->left, freeSpace->top, freeSpace->right, freeSpace->bottom, picture),
             kFreeSpace);
}

TTreemapLayout::THit TTreemapLayout::HitTest(int x, int y) const {
    if (x < 0 || y < 0 || x >= width_ || y >= height_) return {};
    const uint32_t answer =
        answers_[static_cast<size_t>(y) * static_cast<size_t>(width_) + static_cast<size_t>(x)];
    if (answer == kFreeSpace) return {{}, true};
    if (answer == kNothing) return {};
    return {entries_[answer].row, false};
}

std::optional<TTreemapRect> TTreemapLayout::RectOf(TRowRef row) const {
    if (entries_.empty() || !row) return std::nullopt;
    // The path from the drawn root down to the row, then one walk down through the siblings.
    std::vector<TRowRef> path;
    for (TRowRef r = row; r && !(r == entries_[0].row); r = rows_->ParentRow(r))
        path.push_back(r);
    if (path.empty()) return entries_[0].rect;
    if (!rows_->ParentRow(path.back()) || !(rows_->ParentRow(path.back()) == entries_[0].row))
        return std::nullopt; // not below the drawn root
    size_t at = 0;
    for (auto it = path.rbegin(); it != path.rend(); ++it) {
        size_t child = at + 1;
        while (child < entries_[at].end && !(entries_[child].row == *it))
            child = entries_[child].end;
        if (child >= entries_[at].end) return std::nullopt;
        at = child;
    }
    return entries_[at].rect;
}

} // namespace duskmap
