// SPDX-License-Identifier: MIT
// The treemap of a million files beside the floor of what it cannot avoid: one pass over all
// nodes adding up their sizes and one square root per pixel written into a bitmap. Beside it the
// same with the pass made over the tree's rows in the order they are shown, which is the order
// a drawing must take them in (every folder's children sorted by size, siblings anywhere in
// memory). Best of five, wall seconds, on all processors: "first" makes the rows a drawing reads
// and draws, "make" only makes them, "layout" and "redraw" draw again from rows kept.
//   treemap_bench [FILES] [--no-png]
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <png.h>
#include <string>
#include <sys/resource.h>
#include <sys/stat.h>
#include <thread>
#include <vector>

#include "export/png_writer.h"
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
    TScanItem top;
    top.facts.SetRecNo(5);
    top.facts.SetFileRecFlags(2);
    top.name = "/flat";
    PMFT_RECORD root = scan.AddItem(top);
    char name[32];
    for (size_t i = 1; i < count; ++i) {
        TScanItem item;
        item.facts.SetRecNo(23 + i);
        item.facts.SetParentRec(5);
        item.facts.FileSize = (i * 7919 % 1000) * (i % 97 == 0 ? 100000 : 1) + 1;
        item.facts.AllocSize = item.facts.FileSize;
        std::snprintf(name, sizeof name, "f%zu.%c", i, static_cast<char>('a' + i % 20));
        item.parent = root;
        item.name = name;
        scan.AddItem(item);
    }
}

// count files as bench::synthesize lays them out, with sizes from a few bytes to a gigabyte
// (cubes of a hash): large cushions beside tiny ones, as real disks show.
void heavyTailed(TNTFS_FILES& scan, size_t count) {
    bench::synthesize(scan, count, [](size_t i, uint64_t) {
        const uint64_t h = (i * 2654435761u) % 1000;
        return 1 + h * h * h;
    });
}

struct TTimes {
    double first, make, layout, draw, floor, rowsFloor;
};

// The floors' pixel pass: one square root per pixel written into a bitmap; a pixel of it.
uint8_t rootPerPixel(int width, int height) {
    TBitmap24 bitmap(width, height);
    for (int y = 0; y < height; ++y) {
        uint8_t* row = bitmap.Row(y);
        for (int x = 0; x < width; ++x) {
            const auto v = static_cast<uint8_t>(std::sqrt(static_cast<double>(x * y + 1)));
            row[3 * x] = row[3 * x + 1] = row[3 * x + 2] = v;
        }
    }
    return bitmap.pixels[bitmap.pixels.size() / 2];
}

TTimes measure(const TNTFS_FILES& scan, const TTreeRows& rows, TTreemapColors& colors, int width,
               int height) {
    volatile uint64_t sink = 0;
    TTimes t{};
    t.floor = best([&] {
        uint64_t total = 0;
        for (size_t i = 0; i < scan.FFileList.size(); ++i)
            total += scan.FFileList[i]->FileSize;
        sink = sink + total + rootPerPixel(width, height);
    });
    t.rowsFloor = best([&] {
        uint64_t total = 0;
        std::vector<std::vector<TRowRef>> levels;
        const auto visit = [&](auto&& self, TRowRef row, size_t depth) -> void {
            if (levels.size() <= depth) levels.resize(depth + 1);
            rows.ChildRows(row, levels[depth]);
            for (size_t i = 0; i < levels[depth].size(); ++i) {
                const TRowRef child = levels[depth][i];
                total += rows.RowSize(child, false);
                if (child.group || child.rec->IsFolder()) self(self, child, depth + 1);
            }
        };
        visit(visit, rows.TopRow(), 0);
        sink = sink + total + rootPerPixel(width, height);
    });
    TTreemapOptions options;
    options.width = width;
    options.height = height;
    t.first = best([&] {
        TTreemapDrawer drawer(rows, colors);
        const TBitmap24 bitmap = drawer.DrawTreemap(rows.TopRow(), options);
        sink = sink + bitmap.pixels[0];
    });
    t.make = best([&] {
        TTreemapTree fresh;
        fresh.Update(rows, rows.TopRow(), false, colors, WorkerThreads());
        sink = sink + fresh.size();
    });
    // Drawing again from the rows laid out flat, as a window does when resized or zoomed.
    TTreemapTree tree;
    t.layout = best([&] {
        TTreemapDrawer drawer(rows, colors, &tree);
        sink = sink + drawer.Layout(rows.TopRow(), options).Size();
    });
    t.draw = best([&] {
        TTreemapDrawer drawer(rows, colors, &tree);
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
    std::printf("%-30s %5dx%-5d %9.3f %7.2f %9.3f %9.3f %9.3f %9.3f %7.2f %9.3f %7.2f\n", tree,
                width, height, t.first, t.first / t.floor, t.make, t.layout, t.draw, t.floor,
                t.draw / t.floor, t.rowsFloor, t.draw / t.rowsFloor);
}

double cpuSeconds() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    const auto s = [](timeval t) { return static_cast<double>(t.tv_sec) + t.tv_usec / 1e6; };
    return s(usage.ru_utime) + s(usage.ru_stime);
}

// The writer the program had before: libpng's defaults (zlib level 6, every filter tried on
// every row), the whole bitmap at once.
void libpngDefaults(const TBitmap24& bitmap, const std::string& path) {
    FILE* file = std::fopen(path.c_str(), "wb");
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    if (setjmp(png_jmpbuf(png))) std::abort();
    png_init_io(png, file);
    png_set_IHDR(png, info, static_cast<png_uint_32>(bitmap.width),
                 static_cast<png_uint_32>(bitmap.height), 8, PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    png_set_bgr(png);
    for (int y = 0; y < bitmap.height; ++y)
        png_write_row(png, const_cast<png_bytep>(bitmap.Row(y)));
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    std::fclose(file);
}

// PNG writers side by side on one treemap image: wall and CPU seconds (best of three) and size.
void pngTable(const TNTFS_FILES& scan, int width, int height) {
    TTreeRows rows(scan);
    rows.SetSort(colSize, true);
    TFileTypeStats stats;
    stats.UpdateFileTypeStats(scan, nullptr);
    TTreemapColors colors;
    colors.SetExtSizesTop12(stats.ExtSizesTop12());
    TTreemapOptions options;
    options.width = width;
    options.height = height;
    TTreemapDrawer drawer(rows, colors);
    const TBitmap24 bitmap = drawer.DrawTreemap(rows.TopRow(), options);
    const std::string path = "/tmp/duskmap-treemap-bench.png";
    std::printf("\nPNG of the %dx%d treemap of %zu files of 1 byte to 1 GB, best of three\n"
                "%-36s %8s %8s %8s\n",
                width, height, scan.FFileList.size(), "writer", "wall s", "cpu s", "MB");
    const auto row = [&](const char* name, auto&& write) {
        double wall = 1e9, cpu = 1e9;
        for (int i = 0; i < 3; ++i) {
            const double c0 = cpuSeconds();
            const auto t0 = Clock::now();
            write();
            wall = std::min(wall, seconds(t0));
            cpu = std::min(cpu, cpuSeconds() - c0);
        }
        struct stat st {};
        ::stat(path.c_str(), &st);
        std::printf("%-36s %8.3f %8.3f %8.2f\n", name, wall, cpu, st.st_size / 1048576.0);
    };
    row("libpng level 6, adaptive filters", [&] { libpngDefaults(bitmap, path); });
    struct TSetting {
        const char* name;
        int level;
        TPngFilter filter;
        unsigned threads;
    };
    const unsigned all = WorkerThreads();
    for (const TSetting& s : {TSetting{"level 1, Paeth, 1 thread", 1, TPngFilter::Paeth, 1},
                              TSetting{"level 1, no filter, 1 thread", 1, TPngFilter::None, 1},
                              TSetting{"level 1, Up, 1 thread", 1, TPngFilter::Up, 1},
                              TSetting{"level 2, Up, 1 thread", 2, TPngFilter::Up, 1},
                              TSetting{"level 3, Up, 1 thread", 3, TPngFilter::Up, 1},
                              TSetting{"level 6, Up, 1 thread", 6, TPngFilter::Up, 1},
                              TSetting{"level 2, Up, all threads", 2, TPngFilter::Up, all}}) {
        TPngOptions png;
        png.level = s.level;
        png.filter = s.filter;
        png.threads = s.threads;
        const size_t rowBytes = static_cast<size_t>(width) * 3;
        row(s.name, [&] {
            WritePngFile(
                path, width, height,
                [&](int first, int count, uint8_t* out, size_t stride) {
                    for (int r = 0; r < count; ++r)
                        std::memcpy(out + static_cast<size_t>(r) * stride, bitmap.Row(first + r),
                                    rowBytes);
                },
                png);
        });
    }
    row("chosen, painted band by band", [&] {
        TTreemapDrawer banded(rows, colors);
        TTreemapPaint paint = banded.Layout(rows.TopRow(), options);
        WriteTreemapPng(paint, path);
    });
    std::printf("(the last row lays out, paints and writes without the %.1f MB bitmap)\n",
                static_cast<double>(width) * height * 3 / 1048576.0);
    std::remove(path.c_str());
}

} // namespace

int main(int argc, char** argv) {
    const size_t count = argc > 1 ? std::stoull(argv[1]) : 1000000;
    const bool png = !(argc > 2 && std::string(argv[2]) == "--no-png");
    std::printf("%u threads; best of five, wall seconds\n", WorkerThreads());
    std::printf("%-30s %-11s %9s %7s %9s %9s %9s %9s %7s %9s %7s\n", "tree", "size", "first",
                "ratio", "make", "layout", "redraw", "floor", "ratio", "rowsfloor", "ratio");
    auto nested = TNTFS_FILES::CreateSlow("/synthetic");
    bench::synthesize(*nested, count);
    const std::string name = std::to_string(count) + " files, 10 a folder";
    table(name.c_str(), *nested, 1920, 1080);
    table(name.c_str(), *nested, 7680, 4320);
    nested.reset();
    auto flat = TNTFS_FILES::CreateSlow("/flat");
    flatFolder(*flat, count);
    table((std::to_string(count) + " files in one folder").c_str(), *flat, 1920, 1080);
    flat.reset();
    if (!png) return 0;
    auto mixed = TNTFS_FILES::CreateSlow("/mixed");
    heavyTailed(*mixed, count / 10);
    mixed->CalculateDirSizes(true, false);
    pngTable(*mixed, 7680, 4320);
    return 0;
}
