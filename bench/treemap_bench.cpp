// Layout and shading of a million-file treemap beside the floor of what it cannot avoid: one pass
// over all rows adding up their sizes and one square root per pixel written into a bitmap.
#include <chrono>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <string>

#include "filetypes/file_type_stats.h"
#include "synthetic_scan.h"
#include "treemap/treemap.h"

namespace {

using Clock = std::chrono::steady_clock;

double seconds(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// Best of three.
template <typename F> double best(F&& work) {
    double fastest = 1e9;
    for (int i = 0; i < 3; ++i) {
        const auto start = Clock::now();
        work();
        fastest = std::min(fastest, seconds(start));
    }
    return fastest;
}

} // namespace

int main(int argc, char** argv) {
    using namespace duskmap;
    const size_t count = argc > 1 ? std::stoull(argv[1]) : 1000000;
    auto scan = TNTFS_FILES::CreateSlow("/synthetic");
    bench::synthesize(*scan, count);
    scan->CalculateDirSizes(true, false);
    TTreeRows rows(*scan);
    rows.SetSort(colSize, true);
    std::vector<TRowRef> first;
    auto start = Clock::now();
    rows.ChildRows(rows.TopRow(), first); // sorts every folder once, as the tree does after a scan
    std::printf("%zu nodes; tree sorted once in %.3f s (the tree's work, not the drawing's)\n",
                count, seconds(start));

    TFileTypeStats stats;
    stats.UpdateFileTypeStats(*scan, nullptr);
    TTreemapColors colors;
    colors.SetExtSizesTop12(stats.ExtSizesTop12());
    std::printf("%-11s %10s %10s %7s %12s %12s\n", "size", "draw s", "floor s", "ratio",
                "bitmap MB", "added MB");
    for (const auto& [width, height] : {std::pair{1920, 1080}, std::pair{7680, 4320}}) {
        volatile uint64_t sink = 0;
        const double floor = best([&] {
            uint64_t total = 0;
            for (size_t i = 0; i < scan->FFileList.size(); ++i)
                total += scan->FFileList[i]->FileSize;
            TBitmap24 bitmap(width, height);
            for (int y = 0; y < height; ++y) {
                uint8_t* row = bitmap.Row(y);
                for (int x = 0; x < width; ++x) {
                    const auto v = static_cast<uint8_t>(std::sqrt(static_cast<double>(x * y + 1)));
                    row[3 * x] = row[3 * x + 1] = row[3 * x + 2] = v;
                }
            }
            sink = sink + total + bitmap.pixels[bitmap.pixels.size() / 2];
        });
        TTreemapOptions options;
        options.width = width;
        options.height = height;
        size_t added = 0;
        const double draw = best([&] {
            const size_t before = duskmap::bench::residentBytes();
            TTreemapDrawer drawer(rows, colors);
            const TBitmap24 bitmap = drawer.DrawTreemap(rows.TopRow(), options);
            added = std::max(added, duskmap::bench::residentBytes() - before);
            sink = sink + bitmap.pixels[0];
        });
        std::printf("%5dx%-5d %10.3f %10.3f %7.2f %12.1f %12.1f\n", width, height, draw, floor,
                    draw / floor, width * height * 3 / 1048576.0, added / 1048576.0);
    }
    return 0;
}
