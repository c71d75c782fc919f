// SPDX-License-Identifier: MIT
// Treemap images as PNG files, written band by band as the bands are painted.
#include <algorithm>
#include <cstring>

#include "export/png_writer.h"
#include "treemap/treemap.h"

namespace duskmap {

void WritePng(const TBitmap24& bitmap, const std::string& path) {
    const size_t rowBytes = static_cast<size_t>(bitmap.width) * 3;
    WritePngFile(path, bitmap.width, bitmap.height,
                 [&](int first, int count, uint8_t* rows, size_t stride) {
                     for (int r = 0; r < count; ++r)
                         std::memcpy(rows + static_cast<size_t>(r) * stride, bitmap.Row(first + r),
                                     rowBytes);
                 });
}

void WriteTreemapPng(TTreemapPaint& paint, const std::string& path,
                     const std::function<void(int percent)>& progress) {
    // About 2 MB of pixels a band, and never fewer rows than the painting shares out well.
    const size_t rowBytes = std::max<size_t>(static_cast<size_t>(paint.Width()) * 3, 1);
    const auto rows = static_cast<int>(std::clamp<size_t>((size_t{2} << 20) / rowBytes, 16, 1024));
    paint.MakeBands(rows);
    TPngOptions options;
    options.bandRows = rows;
    options.progress = progress;
    WritePngFile(
        path, paint.Width(), paint.Height(),
        [&](int first, int, uint8_t* band, size_t stride) {
            thread_local TCushionPainter painter;
            paint.PaintBand(first / rows, band, stride, painter);
        },
        options);
}

} // namespace duskmap
