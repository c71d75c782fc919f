// SPDX-License-Identifier: MIT
#pragma once

#include <climits>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

#include "treemap/cushion.h"

namespace duskmap {

// Everything one treemap drawing paints, in order: a black frame of border pixels, the
// background colour inside it, then the cushions in list order (a later one wins where two
// share a pixel). Any band of rows can be painted alone, so an image is painted a band at a time
// and on several threads, with the same pixels as painting it whole in one go.
class TTreemapPaint {
  public:
    TTreemapPaint(int width, int height, int border, TColor background);

    int Width() const { return width_; }
    int Height() const { return height_; }
    // 0: the normal light; others as added.
    uint8_t AddShading(const TShading& shading);
    void Add(const TCushionItem& item) { chunks_.back().push_back(item); }
    // Appends cushions laid out elsewhere after those added so far; with the first and last
    // row they reach (if known) a painter of other rows passes them by without a look.
    void AddChunk(std::vector<TCushionItem> items, int top = INT_MIN, int bottom = INT_MAX);
    size_t Size() const;
    // Takes the cushions out, each list emptied with its memory kept, for another drawing to
    // fill without asking the system for fresh pages.
    std::vector<std::vector<TCushionItem>> TakeChunks();

    // Sorts the cushions into bands of bandRows rows; call once before painting.
    void MakeBands(int bandRows);
    int BandRows() const { return bandRows_; }
    int Bands() const { return bandRows_ ? (height_ + bandRows_ - 1) / bandRows_ : 0; }
    // Paints band b (rows b * BandRows() on, as many as the image has) into rows, stride bytes
    // from one row to the next, three bytes a pixel in the order blue, green, red.
    void PaintBand(int band, uint8_t* rows, size_t stride, TCushionPainter& painter) const;

    // Paints the whole image into a bitmap of Width() x Height(), on up to threads threads; needs
    // no bands.
    void PaintAll(TBitmap24& bitmap, unsigned threads) const;

  private:
    void paintBackground(int firstRow, int lastRow, uint8_t* rows, size_t stride) const;

    int width_, height_, border_;
    TColor background_;
    std::vector<TShading> shadings_;
    // The cushions in list order, in pieces laid out apart, each with the rows it may reach;
    // never without a piece.
    std::vector<std::vector<TCushionItem>> chunks_;
    std::vector<std::pair<int, int>> chunkRows_;
    int bandRows_ = 0;
    std::vector<uint32_t> bandStart_;            // per band, where its cushions start
    std::vector<const TCushionItem*> bandItems_; // the cushions, band by band, in list order
};

// Runs work(0) .. work(count - 1) on up to threads threads (the calling thread among them), each
// index once. work must not throw.
void RunOnThreads(size_t count, unsigned threads, const std::function<void(size_t)>& work);

// Threads worth using for work that scales with the processors: their number, at most 8.
unsigned WorkerThreads();

} // namespace duskmap
