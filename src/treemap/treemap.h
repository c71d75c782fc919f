#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "engine/scan_compare.h"
#include "treemap/cushion.h"
#include "treemap/layout.h"
#include "treemap/palette.h"
#include "treemap/treemap_paint.h"
#include "views/tree_rows.h"

namespace duskmap {

struct TTreemapOptions {
    int width = 1920;
    int height = 1080;
    int border = 0;             // 4 on screen (a black frame), 0 in images
    bool allocated = false;     // weights are allocated sizes; hard-link names take no area
    bool shadesOfGray = false;  // single-colour relief
    bool fastDraw = false;      // on screen: every other column copied
    bool showFreeSpace = false; // the drive's free space as a block on the right
    uint64_t totalSpace = 0;
    uint64_t freeSpace = 0;
    // Colour by change: each file in the colour of its change against this comparison's
    // baseline (ChangeColour) instead of its type's colour.
    const TScanComparison* changes = nullptr;
    // Above this many records the drawing reports progress (percent) from time to time.
    size_t progressAbove = 1000000;
    std::function<void(int percent)> progress;
};

// The colour of a change: grown warm (orange to red), shrunk cool (light to deep blue), new
// bright green, unchanged and removed grey. amount: the change as a share of the baseline
// size, 0 to 1 (more counts as 1).
TColor ChangeColour(TChangeState state, double amount);

// Where a row was placed, for hit tests and selection frames.
struct TLaidOutRow {
    TRowRef row;
    TTreemapRect rect;
};

// Draws the rows below a root as nested cushions whose areas are their sizes.
class TTreemapDrawer {
  public:
    TTreemapDrawer(const TTreeRows& rows, TTreemapColors& colors) : rows_(rows), colors_(colors) {}

    // The bitmap of root and everything below it; with layout, every placed row's rectangle.
    TBitmap24 DrawTreemap(TRowRef root, const TTreemapOptions& options,
                          std::vector<TLaidOutRow>* layout = nullptr);

    // Lays the rows out and lists what the drawing paints, without painting it: for images
    // painted and written a band of rows at a time. Progress as in DrawTreemap.
    TTreemapPaint Layout(TRowRef root, const TTreemapOptions& options,
                         std::vector<TLaidOutRow>* layout = nullptr);

    // The free-space block of the last drawing (zeros when there was none).
    TctRectangle FreeSpaceRect;
    uint64_t tm_totalspace = 0;
    uint64_t tm_freespace = 0;

  private:
    void DrawTreemapNode(bool isRoot, TRowRef row, const TctRectangle& r, float cushionH,
                         float cushionF, TSurface surface, size_t depth);
    uint64_t weightOf(TRowRef row) const;
    TColor fileColour(std::string_view name);
    TColor leafColour(const TMFT_RECORD& rec);
    void countProgress(uint64_t amount);

    const TTreeRows& rows_;
    TTreemapColors& colors_;
    TTreemapPaint* paint_ = nullptr;
    uint8_t leafShading_ = 0;
    std::string_view lastExtension_; // of the last colour looked up, in a node's name
    TColor lastColour_ = 0;
    const TTreemapOptions* options_ = nullptr;
    std::vector<TLaidOutRow>* layout_ = nullptr;
    // Per depth, reused so that the drawing allocates once per level.
    std::vector<std::vector<TRowRef>> childRows_;
    std::vector<std::vector<TLayoutItem>> items_;
    bool withProgress_ = false;
    uint64_t progressCount_ = 0;
    int lastPercent_ = 0;
    int64_t startMs_ = 0;
};

// Writes a 24-bit image as PNG (truecolour, 8 bits a channel, no alpha). Throws
// std::runtime_error when the file cannot be written.
void WritePng(const TBitmap24& bitmap, const std::string& path);

// Paints a laid-out treemap into a PNG file a band of rows at a time, on all processors: the
// same pixels as DrawTreemap, without ever holding the whole bitmap. progress gets the share of
// rows written (0-100) on the calling thread. Throws std::runtime_error as WritePng.
void WriteTreemapPng(TTreemapPaint& paint, const std::string& path,
                     const std::function<void(int percent)>& progress = {});

} // namespace duskmap
