// SPDX-License-Identifier: MIT
#pragma once

#include <cstdint>
#include <functional>
#include <string>

namespace duskmap {

// How rows are filtered before compression. Each band's first row is always filtered by its
// left neighbours alone, so that bands can be encoded apart from each other.
enum class TPngFilter : uint8_t { None = 0, Sub = 1, Up = 2, Average = 3, Paeth = 4 };

// The defaults were chosen on treemap images (bench/treemap_bench and images of real folders):
// zlib level 2 with every row filtered by the row above costs about a sixth of the CPU time of
// libpng's defaults (level 6, every filter tried on every row) for files a fifth to a third
// larger.
// Up is the cheapest filter and, on cushions, smaller than the others.
struct TPngOptions {
    int level = 2; // zlib level, 0-9
    TPngFilter filter = TPngFilter::Up;
    int bandRows = 0;     // rows encoded together; 0: about 2 MB of pixels a band
    unsigned threads = 0; // 0: one per processor (at most 8)
    // Called on the writing thread with the share of rows written, 0-100, when it grows.
    std::function<void(int percent)> progress;
};

// Fills rows first .. first + count - 1 of the image into rows: count rows of width pixels,
// three bytes each in the order blue, green, red, stride bytes from one row to the next. Called
// on several threads at once, for different bands; must not throw.
using TPngRowSource = std::function<void(int first, int count, uint8_t* rows, size_t stride)>;

// Writes a truecolour PNG of width x height (8 bits a channel, no alpha, not interlaced) to path.
// The rows are asked for band by band and compressed on several threads; at no time is the
// whole image held, only a few bands per thread. The image takes the name only once complete
// (see TAtomicFile): a failure leaves what was there before and no partial file. Throws
// std::runtime_error naming the file when it cannot be created or written.
void WritePngFile(const std::string& path, int width, int height, const TPngRowSource& source,
                  const TPngOptions& options = {});

} // namespace duskmap
