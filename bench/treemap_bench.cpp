// The treemap of a million files beside the floor of what it cannot avoid: one pass over all
// nodes adding up their sizes and one square root per pixel written into a bitmap. Best of five,
// wall seconds; the drawing lays out on one thread and paints on all of them.
//   treemap_bench [FILES]
#include <chrono>
#include <cmath>
#include <cstdio>
#include <string>
#include <thread>

#include "filetypes/file_type_stats.h"
#include "synthetic_scan.h"
#include "treemap/treemap.h"

namespace {

using namespace duskmap;
using Clock = std::chrono::steady_clock;

double seconds(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

template <typename F> double best(F&& work) {
    double fastest = 1e9;
    for (int i = 0; i < 5; ++i) {
        const auto start = Clock::now();
        work();
        fastest = std::min(fastest, seconds(start));
    }
    return fastest;
}

// count files in one folder, sizes spread over six orders of magnitude.
void flatFolder(TNTFS_FILES& scan, size_t count) {
    PMFT_RECORD root = scan.NewNode();
    root->SetRecNo(5);
    root->SetFileRecFlags(2);
    scan.SetName(root, "/flat");
    scan.AddFileRec(root);
    scan.AddDirRec(root);
    char name[32];
    for (size_t i = 1; i < count; ++i) {
        PMFT_RECORD n = scan.NewNode();
        n->SetRecNo(23 + i);
        n->ParentMFTRec = root;
        n->SetParentRec(5);
        n->FileSize = (i * 7919 % 1000) * (i % 97 == 0 ? 100000 : 1) + 1;
        n->AllocSize = n->FileSize;
        std::snprintf(name, sizeof name, "f%zu.%c", i, static_cast<char>('a' + i % 20));
        scan.SetName(n, name);
        scan.AddFileRec(n);
    }
}

struct TTimes {
    double layout, draw, floor;
};

TTimes measure(const TNTFS_FILES& scan, const TTreeRows& rows, TTreemapColors& colors, int width,
               int height) {
    volatile uint64_t sink = 0;
    TTimes t{};
    t.floor = best([&] {
        uint64_t total = 0;
        for (size_t i = 0; i < scan.FFileList.size(); ++i)
            total += scan.FFileList[i]->FileSize;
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
    t.layout = best([&] {
        TTreemapDrawer drawer(rows, colors);
        sink = sink + drawer.Layout(rows.TopRow(), options).Size();
    });
    t.draw = best([&] {
        TTreemapDrawer drawer(rows, colors);
        const TBitmap24 bitmap = drawer.DrawTreemap(rows.TopRow(), options);
        sink = sink + bitmap.pixels[0];
    });
    return t;
}

void table(const char* tree, TNTFS_FILES& scan, int width, int height) {
    scan.CalculateDirSizes(true, false);
    TTreeRows rows(scan);
    rows.SetSort(colSize, true);
    std::vector<TRowRef> first;
    rows.ChildRows(rows.TopRow(), first); // sorts every folder once, as the tree does after a scan
    TFileTypeStats stats;
    stats.UpdateFileTypeStats(scan, nullptr);
    TTreemapColors colors;
    colors.SetExtSizesTop12(stats.ExtSizesTop12());
    const TTimes t = measure(scan, rows, colors, width, height);
    std::printf("%-30s %5dx%-5d %9.3f %9.3f %9.3f %7.2f\n", tree, width, height, t.layout, t.draw,
                t.floor, t.draw / t.floor);
}

} // namespace

int main(int argc, char** argv) {
    const size_t count = argc > 1 ? std::stoull(argv[1]) : 1000000;
    std::printf("%u threads; best of five, wall seconds\n", WorkerThreads());
    std::printf("%-30s %-11s %9s %9s %9s %7s\n", "tree", "size", "layout", "draw", "floor",
                "ratio");
    auto nested = TNTFS_FILES::CreateSlow("/synthetic");
    bench::synthesize(*nested, count);
    const std::string name = std::to_string(count) + " files, 10 a folder";
    table(name.c_str(), *nested, 1920, 1080);
    table(name.c_str(), *nested, 7680, 4320);
    nested.reset();
    auto flat = TNTFS_FILES::CreateSlow("/flat");
    flatFolder(*flat, count);
    table((std::to_string(count) + " files in one folder").c_str(), *flat, 1920, 1080);
    return 0;
}
