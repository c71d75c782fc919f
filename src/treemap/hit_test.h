// SPDX-License-Identifier: MIT
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "treemap/treemap.h"

namespace duskmap {

// The rectangles of a drawn treemap, kept for pointing at them: which row lies under a pixel,
// and where a row was drawn. Made once per drawing from the rows it placed in its tree.
class TTreemapLayout {
  public:
    TTreemapLayout() = default;
    // tree: the drawer's kept tree of a drawing of root asked to place the rows; it must outlive
    // this. Once the tree's rows or places change (the next drawing, also one that fails or is
    // still going on), this answers nothing. freeSpace: the free-space block of that drawing,
    // when one was drawn; width and height: the drawing's size. Answers for every pixel are
    // worked out here, once, so that a hit test costs the same whatever the number of rows.
    TTreemapLayout(const TTreeRows& rows, const TTreemapTree& tree, TRowRef root,
                   std::optional<TctRectangle> freeSpace, int width, int height);

    struct THit {
        TRowRef row; // the deepest row whose rectangle holds the point; empty if none
        bool overFreeSpace = false;
    };
    // Pixel (x, y) of the drawing. Edges belong to a rectangle: at an edge two siblings share,
    // the earlier one wins; the free block wins over the used area at their boundary.
    THit HitTest(int x, int y) const;
    // Where row was drawn; nothing when it lies outside the drawn root or was too small to
    // get a rectangle.
    std::optional<TTreemapRect> RectOf(TRowRef row) const;
    // Nothing to answer: nothing drawn, or the tree changed since.
    bool Empty() const { return tree_ == nullptr || tree_->Generation() != generation_; }

  private:
    void paintAnswers(std::optional<TctRectangle> freeSpace);

    static constexpr uint32_t kNothing = UINT32_MAX;
    static constexpr uint32_t kFreeSpace = UINT32_MAX - 1;

    const TTreeRows* rows_ = nullptr;
    const TTreemapTree* tree_ = nullptr; // nullptr: nothing drawn
    size_t root_ = 0;                    // the drawn root's index in the tree
    uint64_t generation_ = 0;            // the tree's when this was made
    int width_ = 0, height_ = 0;
    std::vector<uint32_t> answers_; // per pixel: a row's index, kNothing or kFreeSpace
};

} // namespace duskmap
