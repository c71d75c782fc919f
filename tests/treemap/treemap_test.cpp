// SPDX-License-Identifier: MIT
#include <png.h>
#include <set>
#include <sys/mount.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "deep_chain.h"
#include "engine/ntfs_files.h"
#include "placed_rows.h"
#include "run_process.h"
#include "scan_helpers.h"
#include "temp_dir.h"
#include "treemap/treemap.h"

namespace duskmap {
namespace {

// Decodes a PNG written by the program, as RGB rows.
TBitmap24 readPng(const std::string& path) {
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    EXPECT_TRUE(png_image_begin_read_from_file(&image, path.c_str())) << image.message;
    image.format = PNG_FORMAT_BGR;
    TBitmap24 bitmap(static_cast<int>(image.width), static_cast<int>(image.height));
    EXPECT_TRUE(png_image_finish_read(&image, nullptr, bitmap.pixels.data(), 0, nullptr))
        << image.message;
    return bitmap;
}

class Treemap : public ::testing::Test {
  protected:
    PMFT_RECORD add(PMFT_RECORD parent, std::string_view name, bool folder, uint64_t size = 0) {
        return test::AddNode(*scan, parent, name, folder, size);
    }
    TBitmap24 draw(const TTreemapOptions& options, std::vector<TLaidOutRow>* layout = nullptr) {
        scan->CalculateDirSizes(true, false);
        rows.SetSort(colSize, true);
        TTreemapTree tree;
        TTreemapDrawer drawer(rows, colors, &tree);
        TBitmap24 bitmap = drawer.DrawTreemap(rows.TopRow(), options, layout != nullptr);
        if (layout) *layout = test::PlacedRows(rows, tree, rows.TopRow());
        freeSpace = drawer.FreeSpaceRect;
        return bitmap;
    }
    std::unique_ptr<TNTFS_FILES> scan = TNTFS_FILES::CreateSlow("/r");
    TTreeRows rows{*scan};
    TTreemapColors colors;
    TctRectangle freeSpace;
};

TEST_F(Treemap, AreasFollowSizesAndEmptyFoldersStayFlat) {
    PMFT_RECORD root = add(nullptr, "/r", true);
    add(root, "big.iso", false, 3000);
    PMFT_RECORD empty = add(root, "empty", true);
    add(empty, "a", false, 0);
    add(empty, "b", false, 0);
    add(root, "small.txt", false, 1000);
    std::vector<std::string> top{".iso", ".txt"};
    top.resize(12, "*");
    colors.SetExtSizesTop12(top);
    TTreemapOptions options;
    options.width = 400;
    options.height = 100;
    std::vector<TLaidOutRow> layout;
    const TBitmap24 image = draw(options, &layout);

    // big.iso takes the left three quarters, small.txt the rest; the empty folder no area.
    ASSERT_EQ(layout.size(), 3u);
    EXPECT_EQ(layout[0].row.rec->Name(), "big.iso");
    EXPECT_FLOAT_EQ(layout[0].rect.w, 300);
    EXPECT_FLOAT_EQ(layout[1].rect.x, 300);
    const auto dominant = [](TColor c) { return RedOf(c) > BlueOf(c) ? 'r' : 'b'; };
    EXPECT_EQ(dominant(image.Pixel(150, 50)), dominant(colors.tm_pallete[0]));
    EXPECT_EQ(dominant(image.Pixel(350, 50)), dominant(colors.tm_pallete[1]));
    // Cushions: the middle of a rectangle is lit differently from its lower right corner.
    EXPECT_NE(image.Pixel(150, 50), image.Pixel(296, 96));
}

TEST_F(Treemap, FrameFreeSpaceAndGrey) {
    PMFT_RECORD root = add(nullptr, "/r", true);
    add(root, "f.bin", false, 10);
    TTreemapOptions options;
    options.width = 408;
    options.height = 108;
    options.border = 4;
    options.showFreeSpace = true;
    options.totalSpace = 1000;
    options.freeSpace = 500;
    const TBitmap24 image = draw(options);
    EXPECT_FLOAT_EQ(freeSpace.left, 204); // Border + (Width - 8) / 2 for a half-full drive
    EXPECT_FLOAT_EQ(freeSpace.right, 404);
    EXPECT_EQ(image.Pixel(0, 0), 0u); // the black frame on screen
    EXPECT_EQ(image.Pixel(3, 50), 0u);
    EXPECT_GT(RedOf(image.Pixel(300, 54)), RedOf(colors.tm_pallete[12])); // the lighter free block

    options = {};
    options.width = 50;
    options.height = 40;
    options.shadesOfGray = true;
    const TBitmap24 grey = draw(options);
    const TColor c = grey.Pixel(25, 20);
    EXPECT_EQ(RedOf(c), GreenOf(c));
    EXPECT_EQ(GreenOf(c), BlueOf(c));
    EXPECT_NE(grey.Pixel(0, 0), 0u); // no frame in images
}

TEST_F(Treemap, AFileZoomedIntoHasItsTypesColourAtAnySize) {
    PMFT_RECORD root = add(nullptr, "/r", true);
    PMFT_RECORD folder = add(root, "d", true);
    add(folder, "big.txt", false, 100);
    PMFT_RECORD empty = add(folder, "empty.txt", false, 0);
    PMFT_RECORD gone = add(folder, "gone.txt", false, 50);
    std::vector<std::string> top{".txt"};
    top.resize(12, "*");
    colors.SetExtSizesTop12(top);
    TTreemapOptions options;
    options.width = 60;
    options.height = 40;
    scan->CalculateDirSizes(true, false);
    scan->MarkDeleted(gone);
    scan->RecalculateTotals();
    rows.SetSort(colSize, true);
    // The whole picture is the file, lit in the colour of its type (red-dominant entry 0, not
    // the grey background entry 12), whether or not it has bytes or is still there.
    ASSERT_GT(RedOf(colors.tm_pallete[0]), BlueOf(colors.tm_pallete[0]) + 100);
    for (PMFT_RECORD file : {empty, gone}) {
        TTreemapDrawer drawer(rows, colors);
        const TBitmap24 image = drawer.DrawTreemap({file, false}, options);
        const TColor middle = image.Pixel(30, 20);
        EXPECT_GT(RedOf(middle), BlueOf(middle) + 40) << file->Name();
    }
}

TEST_F(Treemap, PngRoundTrip) {
    PMFT_RECORD root = add(nullptr, "/r", true);
    for (int i = 1; i <= 30; ++i)
        add(root, "f" + std::to_string(i) + (i % 3 ? ".a" : ".b"), false,
            static_cast<uint64_t>(i * 37));
    TTreemapOptions options;
    options.width = 123;
    options.height = 77;
    const TBitmap24 image = draw(options);
    test::TempDir dir;
    const std::string path = (dir / "t.png").string();
    WritePng(image, path);
    const TBitmap24 back = readPng(path);
    ASSERT_EQ(back.width, 123);
    ASSERT_EQ(back.height, 77);
    EXPECT_EQ(back.pixels, image.pixels);
    EXPECT_THROW(WritePng(image, (dir / "missing" / "t.png").string()), std::runtime_error);

    // Painted band by band straight into the file: the same pixels as the whole bitmap, also
    // where the bands meet.
    options.width = 3000;
    options.height = 300;
    options.showFreeSpace = true;
    options.totalSpace = 100000;
    options.freeSpace = 30000;
    const TBitmap24 whole = draw(options);
    TTreemapDrawer drawer(rows, colors);
    TTreemapPaint paint = drawer.Layout(rows.TopRow(), options);
    int shown = 0;
    WriteTreemapPng(paint, path, [&](int percent) { shown = percent; });
    EXPECT_EQ(shown, 100);
    EXPECT_EQ(readPng(path).pixels, whole.pixels);
}

TEST(TreemapHeadless, WritesTheImageOfAScan) {
    test::TempDir dir;
    for (int i = 0; i < 40; ++i)
        test::WriteFile(dir / "data" / ("d" + std::to_string(i % 5)) /
                            ("f" + std::to_string(i) + (i % 2 ? ".jpg" : ".txt")),
                        std::string(100 + i * 50, 'x'));
    const auto result =
        test::RunProcess(DUSKMAP_BINARY, {"--exporttreemap=" + (dir / "out" / "map.png").string(),
                                          "--treemapsize=160x90", (dir / "data").string()});
    ASSERT_EQ(result.exitCode, 0) << result.err;
    const TBitmap24 image = readPng((dir / "out" / "map.png").string());
    EXPECT_EQ(image.width, 160);
    EXPECT_EQ(image.height, 90);
    std::set<TColor> colours;
    for (int y = 0; y < image.height; ++y) {
        for (int x = 0; x < image.width; ++x)
            colours.insert(image.Pixel(x, y));
    }
    EXPECT_GT(colours.size(), 50u); // shaded cushions, not flat fills
}

// A chain of 100,000 folders is drawn level by level, not by a call per level, on one thread and
// on several. Below a few hundred levels a cushion's ridges are too low to change a pixel, so
// the picture is that of a chain of a thousand.
TEST(TreemapDeepTree, AHundredThousandLevelsDrawAsAThousand) {
    test::TempDir dir;
    constexpr int kDepth = 100000;
    std::filesystem::create_directory(dir / "deep");
    std::filesystem::create_directory(dir / "thousand");
    const test::DeepChain deep(dir / "deep", kDepth);
    const test::DeepChain thousand(dir / "thousand", 1000);
    ASSERT_TRUE(deep.Made());
    ASSERT_TRUE(thousand.Made());

    auto scan = test::ScanAndTotal((dir / "deep").string());
    ASSERT_EQ(scan->FFileList.size(), size_t{kDepth} + 2);
    TTreeRows rows(*scan);
    rows.SetSort(colSize, true);
    TTreemapColors colors;
    TTreemapOptions options;
    options.width = 64;
    options.height = 48;
    std::vector<TBitmap24> drawn;
    for (const unsigned threads : {1u, 2u}) {
        SCOPED_TRACE(threads);
        options.threads = threads;
        TTreemapTree tree;
        TTreemapDrawer drawer(rows, colors, &tree);
        drawn.push_back(drawer.DrawTreemap(rows.TopRow(), options, true));
        const std::vector<TLaidOutRow> layout = test::PlacedRows(rows, tree, rows.TopRow());
        // Every row laid out, each over the whole picture.
        ASSERT_EQ(layout.size(), size_t{kDepth} + 2);
        for (const TLaidOutRow& placed : layout) {
            ASSERT_EQ(placed.rect.w, 64);
            ASSERT_EQ(placed.rect.h, 48);
        }
    }
    EXPECT_EQ(drawn[0].pixels, drawn[1].pixels);

    const auto image = [&](const std::string& folder) {
        const std::string png = (dir / (folder + ".png")).string();
        const auto result =
            test::RunProcess(DUSKMAP_BINARY, {"--exporttreemap=" + png, "--treemapsize=64x48",
                                              (dir / folder).string()});
        EXPECT_EQ(result.exitCode, 0) << result.err;
        return readPng(png);
    };
    const TBitmap24 deepImage = image("deep");
    EXPECT_EQ(deepImage.pixels, image("thousand").pixels);
    std::set<TColor> colours;
    for (int y = 0; y < deepImage.height; ++y) {
        for (int x = 0; x < deepImage.width; ++x)
            colours.insert(deepImage.Pixel(x, y));
    }
    EXPECT_GT(colours.size(), 20u); // a shaded cushion, not an empty picture
}

// Only a source with a capacity of its own gets a free-space block: a folder inside a
// filesystem and a CSV file draw the same picture with and without it.
TEST(TreemapHeadless, FreeSpaceOnlyWhereTheSourceHasACapacity) {
    test::TempDir dir;
    for (int i = 0; i < 12; ++i)
        test::WriteFile(dir / "data" / ("f" + std::to_string(i) + ".txt"),
                        std::string(500 + i, 'x'));
    const auto draw = [&](const std::string& source, const std::string& name, bool free) {
        std::vector<std::string> args = {"--exporttreemap=" + (dir / name).string(),
                                         "--treemapsize=120x60", source};
        if (free) args.insert(args.begin(), "--treemapfreespace=1");
        const auto result = test::RunProcess(DUSKMAP_BINARY, args);
        EXPECT_EQ(result.exitCode, 0) << result.err;
        return test::ReadFile(dir / name);
    };
    const std::string folder = (dir / "data").string();
    EXPECT_EQ(draw(folder, "plain.png", false), draw(folder, "free.png", true));
    ASSERT_EQ(test::RunProcess(DUSKMAP_BINARY, {"--export=" + (dir / "scan.csv").string(), folder})
                  .exitCode,
              0);
    const std::string csv = (dir / "scan.csv").string();
    EXPECT_EQ(draw(csv, "csv-plain.png", false), draw(csv, "csv-free.png", true));
    if (::geteuid() != 0) GTEST_SKIP() << "mounting needs root";
    std::filesystem::create_directory(dir / "mnt");
    if (::mount("duskmaptest", (dir / "mnt").c_str(), "tmpfs", 0, "size=4m") != 0)
        GTEST_SKIP() << "cannot mount tmpfs here";
    test::WriteFile(dir / "mnt" / "file", std::string(100000, 'm'));
    const std::string mounted = (dir / "mnt").string();
    const bool differs = draw(mounted, "m-plain.png", false) != draw(mounted, "m-free.png", true);
    ::umount((dir / "mnt").c_str());
    EXPECT_TRUE(differs); // a mount point has free space to show
}

} // namespace
} // namespace duskmap
