// SPDX-License-Identifier: MIT
#pragma once

#include <atomic>
#include <climits>
#include <cstdint>
#include <deque>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "engine/scan_compare.h"
#include "treemap/cushion.h"
#include "treemap/layout.h"
#include "treemap/palette.h"
#include "treemap/treemap_paint.h"
#include "treemap/treemap_tree.h"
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
    // Threads that make the rows, lay out and paint; 0: as many as worth it.
    unsigned threads = 0;
    // Above this many records the drawing reports progress (percent) from time to time.
    size_t progressAbove = 1000000;
    std::function<void(int percent)> progress;
};

// The colour of a change: grown warm (orange to red), shrunk cool (light to deep blue), new
// bright green, unchanged and removed grey. amount: the change as a share of the baseline
// size, 0 to 1 (more counts as 1).
TColor ChangeColour(TChangeState state, double amount);

// Draws the rows below a root as nested cushions whose areas are their sizes.
class TTreemapDrawer {
  public:
    // tree: where the rows laid out flat are kept from one drawing to the next (made from the
    // top row); without it each drawing makes them again.
    TTreemapDrawer(const TTreeRows& rows, TTreemapColors& colors, TTreemapTree* tree = nullptr)
        : rows_(rows), colors_(colors), tree_(tree ? *tree : ownTree_) {}

    // The bitmap of root and everything below it. place: the tree given to the drawer keeps
    // where each row went (IsPlaced, PlacedRect), for a TTreemapLayout made from it.
    TBitmap24 DrawTreemap(TRowRef root, const TTreemapOptions& options, bool place = false);

    // Lays the rows out and lists what the drawing paints, without painting it: for images
    // painted and written a band of rows at a time. Progress as in DrawTreemap.
    TTreemapPaint Layout(TRowRef root, const TTreemapOptions& options, bool place = false);

    // The free-space block of the last drawing (zeros when there was none).
    TctRectangle FreeSpaceRect;
    uint64_t tm_totalspace = 0;
    uint64_t tm_freespace = 0;

  private:
    // A row whose children are being drawn: the surface they share, their cushions' height, and
    // the next of them.
    struct TLevel {
        TSurface surface;
        float childH = 0;
        size_t next = 0;
    };
    // Where one piece of the layout goes, and the lists it reuses per depth (the children with
    // an area and their rectangles), so that a drawing allocates once per level.
    struct TRun {
        std::vector<TCushionItem>* items = nullptr;
        std::vector<std::vector<uint32_t>> children;
        std::vector<std::vector<TLayoutItem>> rects;
        std::vector<TLevel> levels; // the rows being drawn, top first
        uint64_t progress = 0;      // rows passed and not yet counted
    };
    // Consecutive children of one row laid out on some thread into a piece of their own.
    struct TPiece {
        std::vector<std::pair<uint32_t, TTreemapRect>> children; // empty: the planner's own
        float cushionH = 0;
        TSurface surface;
        size_t depth = 0;
        uint64_t rows = 0; // rows below them, for the share of work
        std::vector<TCushionItem> items;
        int top = INT_MAX, bottom = INT_MIN; // the pixel rows its cushions reach
    };

    void DrawTreemapNode(TRun& run, bool isRoot, size_t index, const TctRectangle& r,
                         float cushionH, TSurface surface, size_t depth);
    // Keeps where a child went and paints it when it is a file; true, with its rounded
    // rectangle, when it is a row whose own children are to be laid out.
    bool placeChild(TRun& run, uint32_t index, const TTreemapRect& c, float cushionH,
                    const TSurface& surface, TctRectangle& rect);
    // Lays out the children of the row at index on `depth`, filling the run's lists; false when
    // the row is drawn as a leaf (or not at all).
    bool layChildren(TRun& run, bool isRoot, size_t index, const TctRectangle& r, float cushionH,
                     TSurface& surface, size_t depth);
    // Splits the drawing of a large tree into pieces for the threads: descends into rows with
    // more rows below them than a piece takes, and hands runs of smaller siblings to pieces.
    void plan(TRun& run, bool isRoot, size_t index, const TctRectangle& r, float cushionH,
              TSurface surface, size_t depth, uint64_t pieceRows);
    TPiece& ownPiece();
    void layOutInPieces(TTreemapPaint& paint, size_t root, const TctRectangle& r, unsigned threads);
    // An emptied list of cushions from an earlier drawing, or a new one.
    std::vector<TCushionItem> spareItems();
    TColor leafColour(const TTreemapTree::TNode& node);
    void countProgress(TRun& run, uint64_t rows);

    const TTreeRows& rows_;
    TTreemapColors& colors_;
    TTreemapTree ownTree_;
    TTreemapTree& tree_;
    const TTreemapTree* drawn_ = nullptr; // the tree of this drawing: tree_ or ownTree_
    uint8_t leafShading_ = 0;
    const TTreemapOptions* options_ = nullptr;
    TTreemapRect* placed_ = nullptr; // by row index, when asked to place; each thread its rows
    std::deque<TPiece> pieces_;      // stays in place as it grows
    bool withProgress_ = false;
    std::atomic<uint64_t> progressCount_{0}; // rows passed, from all threads
    uint64_t progressTotal_ = 0;
    std::thread::id caller_;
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
