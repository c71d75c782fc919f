// SPDX-License-Identifier: MIT
#include "treemap/treemap_paint.h"

#include <algorithm>
#include <atomic>
#include <thread>

namespace duskmap {

// Shading 0 is a default TShading, and the list starts with one empty chunk whose rows are
// unbounded, so Add always has a back chunk to append to.
TTreemapPaint::TTreemapPaint(int width, int height, int border, TColor background)
    : width_(std::max(width, 0)), height_(std::max(height, 0)), border_(border),
      background_(background), shadings_{TShading()}, chunks_(1), chunkRows_{{INT_MIN, INT_MAX}} {}

void TTreemapPaint::AddChunk(std::vector<TCushionItem> items, int top, int bottom) {
    // An empty last chunk, as after construction or TakeChunks, is replaced along with its row
    // bounds rather than left before the new one; otherwise the new chunk follows, which keeps
    // list order.
    if (chunks_.back().empty()) {
        chunks_.back() = std::move(items);
        chunkRows_.back() = {top, bottom};
    } else {
        chunks_.push_back(std::move(items));
        chunkRows_.emplace_back(top, bottom);
    }
}

size_t TTreemapPaint::Size() const {
    size_t size = 0;
    for (const auto& chunk : chunks_)
        size += chunk.size();
    return size;
}

std::vector<std::vector<TCushionItem>> TTreemapPaint::TakeChunks() {
    // Clearing keeps each vector's capacity; the paint is then reset to a single empty, unbounded
    // chunk, as the constructor leaves it.
    std::vector<std::vector<TCushionItem>> taken = std::move(chunks_);
    for (auto& chunk : taken)
        chunk.clear();
    chunks_.assign(1, {});
    chunkRows_.assign(1, {INT_MIN, INT_MAX});
    return taken;
}

uint8_t TTreemapPaint::AddShading(const TShading& shading) {
    shadings_.push_back(shading);
    // The returned index is what cushions store in their shading field to pick this shading when
    // painted.
    return static_cast<uint8_t>(shadings_.size() - 1);
}

void TTreemapPaint::MakeBands(int bandRows) {
    bandRows_ = std::max(bandRows, 1);
    // Counting sort by band: a cushion is listed in every band it reaches, in list order. For
    // example, with height 100 and 40-row bands there are 3 bands; a cushion spanning rows 30 to
    // 85 is counted in bands 0, 1 and 2.
    const auto bands = static_cast<size_t>(Bands());
    // Counting sort by band: every cushion is listed in each band it reaches, in list order.
    std::vector<uint32_t> counts(bands + 1, 0);
    const auto bandsOf = [&](const TCushionItem& item, int& first, int& last) {
        const int top = std::max(item.y0, 0), bottom = std::min(item.y1, height_ - 1);
        // Cushions wholly outside the image, or empty after clipping to its rows, go in no band.
        if (top > bottom || item.x0 > item.x1 || item.x1 < 0 || item.x0 >= width_) return false;
        first = top / bandRows_;
        last = bottom / bandRows_;
        return true;
    };
    for (const auto& chunk : chunks_) {
        for (const TCushionItem& item : chunk) {
            int first = 0, last = 0;
            if (!bandsOf(item, first, last)) continue;
            for (int b = first; b <= last; ++b)
                ++counts[static_cast<size_t>(b) + 1];
        }
    }
    // After the prefix sum, counts[b] is where band b starts; bandStart_ keeps these before the
    // second pass uses counts as write cursors.
    for (size_t b = 1; b <= bands; ++b)
        counts[b] += counts[b - 1];
    bandStart_ = counts;
    bandItems_.assign(counts[bands], nullptr);
    for (const auto& chunk : chunks_) {
        for (const TCushionItem& item : chunk) {
            int first = 0, last = 0;
            if (!bandsOf(item, first, last)) continue;
            for (int b = first; b <= last; ++b)
                bandItems_[counts[static_cast<size_t>(b)]++] = &item;
        }
    }
}

void TTreemapPaint::paintBackground(int firstRow, int lastRow, uint8_t* rows, size_t stride) const {
    const int left = std::clamp(border_, 0, width_),
              right = std::clamp(width_ - border_, 0, width_);
    const bool insideRows = left < right;
    for (int y = firstRow; y <= lastRow; ++y) {
        uint8_t* row = rows + static_cast<size_t>(y - firstRow) * stride;
        // The whole row is first zeroed, giving the black frame. The background then fills only
        // columns border to width - border on rows inside the frame; border 4 and width 10 fill
        // columns 4 and 5.
        std::fill(row, row + 3 * static_cast<size_t>(width_), 0);
        if (!insideRows || y < border_ || y >= height_ - border_) continue;
        for (uint8_t* p = row + 3 * left; p < row + 3 * right; p += 3) {
            p[0] = BlueOf(background_);
            p[1] = GreenOf(background_);
            p[2] = RedOf(background_);
        }
    }
}

void TTreemapPaint::PaintBand(int band, uint8_t* rows, size_t stride,
                              TCushionPainter& painter) const {
    const int firstRow = band * bandRows_;
    // The last band may be short: with height 100 and 40-row bands, band 2 covers rows 80 to 99.
    const int lastRow = std::min(firstRow + bandRows_, height_) - 1;
    if (firstRow > lastRow) return;
    paintBackground(firstRow, lastRow, rows, stride);
    const auto b = static_cast<size_t>(band);
    for (uint32_t k = bandStart_[b]; k < bandStart_[b + 1]; ++k) {
        const TCushionItem& item = *bandItems_[k];
        painter.Paint(item, shadings_[item.shading], rows, stride, firstRow, lastRow, width_);
    }
}

void TTreemapPaint::PaintAll(TBitmap24& bitmap, unsigned threads) const {
    // One stripe of rows a thread, each going through every cushion in list order: no sorting
    // into bands, and the stripes hold about as many pixels each.
    const size_t stride = static_cast<size_t>(bitmap.width) * 3;
    const unsigned stripes =
        std::max(1u, std::min<unsigned>(threads, static_cast<unsigned>(height_)));
    RunOnThreads(stripes, stripes, [&](size_t stripe) {
        thread_local TCushionPainter painter;
        // The 64-bit product keeps height * stripe from overflowing. Height 1000 on 3 stripes
        // gives rows 0-332, 333-665 and 666-999.
        const int firstRow = static_cast<int>(static_cast<int64_t>(height_) * stripe / stripes);
        const int lastRow =
            static_cast<int>(static_cast<int64_t>(height_) * (stripe + 1) / stripes) - 1;
        if (firstRow > lastRow) return;
        uint8_t* rows = bitmap.pixels.data() + static_cast<size_t>(firstRow) * stride;
        paintBackground(firstRow, lastRow, rows, stride);
        for (size_t c = 0; c < chunks_.size(); ++c) {
            // Chunks whose known rows miss this stripe are passed by without looking at their
            // cushions.
            if (chunkRows_[c].second < firstRow || chunkRows_[c].first > lastRow) continue;
            for (const TCushionItem& item : chunks_[c]) {
                if (item.y1 < firstRow || item.y0 > lastRow) continue;
                painter.Paint(item, shadings_[item.shading], rows, stride, firstRow, lastRow,
                              width_);
            }
        }
    });
}

void RunOnThreads(size_t count, unsigned threads, const std::function<void(size_t)>& work) {
    std::atomic<size_t> next{0};
    // Each thread claims the next unclaimed index from the shared counter until none remain, so
    // every index runs once.
    const auto run = [&] {
        for (size_t i; (i = next.fetch_add(1, std::memory_order_relaxed)) < count;)
            work(i);
    };
    std::vector<std::jthread> helpers;
    // Helpers number at most threads - 1 and count - 1. The jthreads join when the vector is
    // destroyed, so the function returns only after all work has finished.
    const size_t extra = std::min<size_t>(threads > 0 ? threads - 1 : 0, count > 0 ? count - 1 : 0);
    for (size_t t = 0; t < extra; ++t)
        helpers.emplace_back(run);
    run();
}

unsigned WorkerThreads() {
    // hardware_concurrency may report 0, which is raised to 1.
    return std::clamp(std::thread::hardware_concurrency(), 1u, 8u);
}

} // namespace duskmap
