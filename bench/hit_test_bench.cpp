// SPDX-License-Identifier: MIT
// Pointing at a drawn treemap of a million records: how long one hit test takes (the pointer
// moves over the picture and each move asks which row lies under it), against the 1 ms that a
// pointer move may cost. Two trees: folders of about ten files, and one flat folder holding all.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <random>
#include <string>

#include "synthetic_scan.h"
#include "treemap/hit_test.h"

namespace {

using Clock = std::chrono::steady_clock;

void measure(const char* what, duskmap::TNTFS_FILES& scan) {
    using namespace duskmap;
    scan.CalculateDirSizes(true, false);
    TTreeRows rows(scan);
    rows.SetSort(colSize, true);
    TTreemapColors colors;
    TTreemapOptions options;
    options.width = 1920;
    options.height = 1080;
    options.border = 4;
    options.fastDraw = true;
    std::vector<TRowRef> first;
    rows.ChildRows(rows.TopRow(), first); // sorts every folder once, as the tree does after a scan
    TTreemapTree tree;
    TTreemapDrawer drawer(rows, colors, &tree);
    auto start = Clock::now();
    drawer.DrawTreemap(rows.TopRow(), options, true);
    const double draw = std::chrono::duration<double>(Clock::now() - start).count();
    size_t laid = 0;
    for (size_t i = 0; i < tree.size(); ++i)
        laid += tree.IsPlaced(i) ? 1 : 0;
    start = Clock::now();
    TTreemapLayout layout(rows, tree, rows.TopRow(), std::nullopt, 1920, 1080);
    const double build = std::chrono::duration<double>(Clock::now() - start).count();
    // As a window resized draws again from the rows kept: without placing them ("bare"), and
    // placing them and working out the pixels' answers anew.
    double redraw = 1e9, bare = 1e9, index = 1e9;
    for (int i = 0; i < 10; ++i) {
        TTreemapDrawer again(rows, colors, &tree);
        const bool place = i % 2 == 1;
        start = Clock::now();
        again.DrawTreemap(rows.TopRow(), options, place);
        const double took = std::chrono::duration<double>(Clock::now() - start).count();
        if (!place) {
            bare = std::min(bare, took);
            continue;
        }
        redraw = std::min(redraw, took);
        start = Clock::now();
        layout = TTreemapLayout(rows, tree, rows.TopRow(), std::nullopt, 1920, 1080);
        index = std::min(index, std::chrono::duration<double>(Clock::now() - start).count());
    }
    std::mt19937 random(42);
    std::uniform_int_distribution<int> x(0, 1919), y(0, 1079);
    constexpr int kTests = 20000;
    std::vector<double> times;
    double total = 0;
    size_t hits = 0;
    for (int i = 0; i < kTests; ++i) {
        const int px = x(random), py = y(random);
        const auto one = Clock::now();
        hits += layout.HitTest(px, py).row ? 1 : 0;
        times.push_back(std::chrono::duration<double, std::micro>(Clock::now() - one).count());
        total += times.back();
    }
    std::sort(times.begin(), times.end());
    // The slowest few are the machine taking the core away, not the lookup: the 99.9th
    // percentile is the figure to hold against 1 ms.
    const double p999 = times[times.size() * 999 / 1000];
    std::printf("%-26s %9zu %9.3f %9.3f %9.3f %9.3f %9.3f %9.2f %9.2f %9.1f %9.5f %5.1f%%\n", what,
                laid, draw, build, bare, redraw, index, total / kTests, p999, times.back(),
                p999 / 1000.0, 100.0 * hits / kTests);
}

} // namespace

int main(int argc, char** argv) {
    using namespace duskmap;
    const size_t count = argc > 1 ? std::stoull(argv[1]) : 1000000;
    std::printf("%-26s %9s %9s %9s %9s %9s %9s %9s %9s %9s %9s %6s\n", "tree", "laid out", "draw s",
                "index s", "bare", "redraw", "index", "mean us", "p99.9 us", "max us", "p99.9/1ms",
                "hits");
    {
        auto scan = TNTFS_FILES::CreateSlow("/synthetic");
        bench::synthesize(*scan, count);
        measure("folders of ten files", *scan);
    }
    {
        auto scan = TNTFS_FILES::CreateSlow("/flat");
        TScanItem top;
        top.facts.SetRecNo(5);
        top.facts.SetFileRecFlags(2);
        top.name = "/flat";
        PMFT_RECORD root = scan->AddItem(top);
        char name[32];
        for (size_t i = 1; i < count; ++i) {
            TScanItem item;
            item.facts.SetRecNo(23 + i);
            item.facts.SetParentRec(5);
            item.facts.FileSize = i * 37 % 100000 + 1;
            std::snprintf(name, sizeof name, "file_%07zu.dat", i);
            item.parent = root;
            item.name = name;
            scan->AddItem(item);
        }
        measure("one folder of all files", *scan);
    }
}
