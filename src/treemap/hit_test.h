#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "treemap/treemap.h"

namespace duskmap {

// The rectangles of a drawn treemap, kept for pointing at them: which row lies under a pixel,
// and where a row was drawn. Built once per drawing from the drawer's layout.
class TTreemapLayout {
  public:
    TTreemapLayout() = default;
    // layout: the drawer's rows in drawing order (each row before the rows inside it);
    // freeSpace: the free-space block of that drawing, when one was drawn; width and height:
    // the drawing's size. Answers for every pixel are worked out here, once, so that a hit
    // test costs the same whatever the number of rows.
    TTreemapLayout(const TTreeRows& rows, std::vector<TLaidOutRow> layout,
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
    bool Empty() const { return entries_.empty(); }

  private:
    struct TEntry {
        TRowRef row;
        TTreemapRect rect;
        size_t end = 0; // one past the last entry inside this row
    };
    void paintAnswers(std::optional<TctRectangle> freeSpace);

    static constexpr uint32_t kNothing = UINT32_MAX;
    static constexpr uint32_t kFreeSpace = UINT32_MAX - 1;

    const TTreeRows* rows_ = nullptr;
    std::vector<TEntry> entries_;
    int width_ = 0, height_ = 0;
    std::vector<uint32_t> answers_; // per pixel: an entry, kNothing or kFreeSpace
};

} // namespace duskmap
