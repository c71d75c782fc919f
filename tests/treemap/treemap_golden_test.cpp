// SPDX-License-Identifier: MIT
// The treemap's pixels, byte for byte, against images kept in tests/fixtures/treemap. Any change
// of layout, shading, colours or rounding shows here. After a deliberate change of the drawing,
// rewrite them with DUSKMAP_UPDATE_GOLDEN=1 and look at the new images before committing.
#include <cstdlib>
#include <png.h>

#include <gtest/gtest.h>

#include "engine/ntfs_files.h"
#include "filetypes/file_type_stats.h"
#include "png_pixels.h"
#include "scan_helpers.h"
#include "treemap/treemap.h"

namespace duskmap {
namespace {

const std::string kGoldenFolder = std::string(DUSKMAP_SOURCE_DIR) + "/tests/fixtures/treemap/";

// The pixels of a PNG file as blue, green, red rows; empty when it cannot be read.

// A small scan with what a treemap meets: nested folders, a folder with enough files for a
// files-group row, an empty folder, files of size 0, files without extension, many types.
std::unique_ptr<TNTFS_FILES> goldenScan() {
    auto scan = TNTFS_FILES::CreateSlow("/golden");
    TNTFS_FILES& s = *scan;
    const auto add = [&](PMFT_RECORD parent, std::string_view name, bool folder,
                         uint64_t size = 0) {
        return test::AddNode(s, parent, name, folder, size);
    };
    PMFT_RECORD root = add(nullptr, "/golden", true);
    PMFT_RECORD photos = add(root, "photos", true);
    for (int i = 0; i < 7; ++i)
        add(photos, "img" + std::to_string(i) + ".jpg", false, 90000 + 23000 * uint64_t(i % 4));
    add(photos, "raw.png", false, 410000);
    PMFT_RECORD music = add(root, "music", true);
    add(music, "a.mp3", false, 520000);
    add(music, "b.mp3", false, 310000);
    add(music, "c.MP3", false, 120000);
    PMFT_RECORD live = add(music, "live", true);
    for (int i = 0; i < 5; ++i)
        add(live, "track" + std::to_string(i) + ".ogg", false, 40000 + 15000 * uint64_t(i));
    PMFT_RECORD docs = add(root, "docs", true);
    add(docs, "notes.txt", false, 18000);
    add(docs, "NOTES.TXT", false, 9000);
    add(docs, "build.log", false, 64000);
    add(docs, "README", false, 7000);
    add(docs, "empty.txt", false, 0);
    add(docs, "paper.pdf", false, 230000);
    PMFT_RECORD deep = add(add(add(docs, "a", true), "b", true), "c", true);
    add(deep, "deep.dat", false, 150000);
    add(deep, "deeper.dat", false, 35000);
    PMFT_RECORD empty = add(root, "empty", true);
    add(empty, "zero1", false, 0);
    add(empty, "zero2.bin", false, 0);
    add(root, "disk.iso", false, 1300000);
    add(root, "setup.exe", false, 260000);
    add(root, "archive.tar.gz", false, 190000);
    add(root, "library.dll", false, 47000);
    add(root, "tiny.c", false, 300);
    add(root, "x.verylongextension", false, 52000);
    add(root, "movie.mkv", false, 700000);
    add(root, "sheet.xlsx", false, 33000);
    scan->CalculateDirSizes(true, false);
    return scan;
}

struct TGoldenCase {
    const char* file;
    bool grey;
    bool screen; // the window's frame and fast mode
    bool freeSpace;
};

class TreemapGolden : public ::testing::TestWithParam<TGoldenCase> {};

TEST_P(TreemapGolden, PixelsAsKept) {
    const TGoldenCase& c = GetParam();
    auto scan = goldenScan();
    TTreeRows rows(*scan);
    rows.SetSort(colSize, true);
    TFileTypeStats stats;
    stats.UpdateFileTypeStats(*scan, nullptr);
    TTreemapColors colors;
    colors.SetExtSizesTop12(stats.ExtSizesTop12());
    TTreemapOptions options;
    options.width = 200;
    options.height = 120;
    options.shadesOfGray = c.grey;
    options.border = c.screen ? 4 : 0;
    options.fastDraw = c.screen;
    options.showFreeSpace = c.freeSpace;
    options.totalSpace = 9000000;
    options.freeSpace = 3700000;
    TTreemapDrawer drawer(rows, colors);
    const TBitmap24 image = drawer.DrawTreemap(rows.TopRow(), options);

    const std::string path = kGoldenFolder + c.file;
    if (std::getenv("DUSKMAP_UPDATE_GOLDEN")) {
        WritePng(image, path);
        GTEST_SKIP() << "rewrote " << path;
    }
    int width = 0, height = 0;
    const std::vector<uint8_t> kept = test::ReadPngBgr(path, width, height);
    ASSERT_FALSE(kept.empty()) << "cannot read " << path;
    ASSERT_EQ(width, image.width);
    ASSERT_EQ(height, image.height);
    ASSERT_EQ(kept.size(), image.pixels.size());
    size_t differing = 0, first = kept.size();
    for (size_t i = 0; i < kept.size(); ++i) {
        if (kept[i] != image.pixels[i]) {
            ++differing;
            first = std::min(first, i);
        }
    }
    EXPECT_EQ(differing, 0u) << "first differing pixel at x " << first / 3 % 200 << ", y "
                             << first / 3 / 200;
}

INSTANTIATE_TEST_SUITE_P(Images, TreemapGolden,
                         ::testing::Values(TGoldenCase{"colour_free_space.png", false, false, true},
                                           TGoldenCase{"grey_free_space.png", true, false, true},
                                           TGoldenCase{"screen.png", false, true, false}),
                         [](const auto& param) {
                             std::string name = param.param.file;
                             return name.substr(0, name.find('.'));
                         });

// The colours every treemap starts with; the golden images depend on them too.
TEST(TreemapGoldenPalette, DefaultColours) {
    const TTM_PALLETE expected{0x0D5099, 0x048C89, 0x1F7515, 0xA4286C, 0x4D2686, 0xC56F10, 0xFA5256,
                               0x951EA2, 0x0C0CAF, 0x1C684B, 0x7C9C10, 0x153F60, 0x484848};
    const TTM_PALLETE palette = DefaultPalette();
    for (size_t i = 0; i < palette.size(); ++i)
        EXPECT_EQ(palette[i], expected[i]) << "entry " << i << std::hex << " is 0x" << palette[i];
}

} // namespace
} // namespace duskmap
