// SPDX-License-Identifier: MIT
#include <map>
#include <set>

#include <gtest/gtest.h>

#include "filetypes/file_type_stats.h"
#include "scan_helpers.h"
#include "temp_dir.h"
#include "treemap/colors.h"
#include "treemap/palette.h"
#include "treemap/treemap.h"

namespace duskmap {
namespace {

TEST(Colors, HlsConversions) {
    // TColor keeps red in the low byte, so 0x0000FF is pure red. On the 0 to 240 HLS scale that is
    // hue 0, luminance 120 and full saturation 240.
    const THls red = ColorRGBToHLS(0x0000FF);
    EXPECT_EQ(red.hue, 0);
    EXPECT_EQ(red.luminance, 120);
    EXPECT_EQ(red.saturation, 240);
    EXPECT_EQ(ColorHLSToRGB(red), 0x0000FFu);
    // A grey has saturation 0 and is reported with hue 160. Its luminance, 68, is 72 (0x48) scaled
    // from 255 to 240: 67.76, rounded.
    const THls grey = ColorRGBToHLS(0x484848);
    EXPECT_EQ(grey.hue, 160);
    EXPECT_EQ(grey.saturation, 0);
    EXPECT_EQ(grey.luminance, 68);
    // Doubling luminance 68 gives 136, and 136 × 255 / 240 = 144.5, which rounds to 145 (0x91) in
    // each channel.
    EXPECT_EQ(ScaleLuminance(0x484848, 2.0), 0x919191u); // the free-space colour
    EXPECT_EQ(ScaleLuminance(0x123456, 0.0), 0u);
    // The weights are 0.3, 0.6 and 0.1, so 100 × 0.3 + 200 × 0.6 + 50 × 0.1 = 155 in every
    // channel.
    EXPECT_EQ(GrayscaleColor(MakeColor(100, 200, 50)), MakeColor(155, 155, 155)); // 30 + 120 + 5
    // Black and white are fixed points of LightenColor.
    EXPECT_EQ(LightenColor(0x000000), 0u);
    EXPECT_EQ(LightenColor(0xFFFFFF), 0xFFFFFFu);
    // Round trips of ordinary colours stay within one step per channel.
    for (const TColor c : {0x1272DCu, 0x27931Bu, 0xA5286Du, 0x153E60u}) {
        // HLS components are whole steps from 0 to 240, so a round trip may move a channel. The
        // test allows at most 2.
        const TColor back = ColorHLSToRGB(ColorRGBToHLS(c));
        EXPECT_LE(std::abs(RedOf(back) - RedOf(c)), 2);
        EXPECT_LE(std::abs(GreenOf(back) - GreenOf(c)), 2);
        EXPECT_LE(std::abs(BlueOf(back) - BlueOf(c)), 2);
    }
}

TEST(Colors, BySize) {
    TTreemapColors colors;
    // The list is ranked, and its position gives the palette slot. "" stands for files without an
    // extension. The "*" entries only pad the list to twelve entries.
    std::vector<std::string> top{".iso", ".exe", ""};
    top.resize(12, "*");
    colors.SetExtSizesTop12(top);
    // Matching ignores case, so debian.ISO takes the slot of ".iso".
    EXPECT_EQ(colors.GetFileColor("debian.ISO"), colors.tm_pallete[0]);
    EXPECT_EQ(colors.GetFileColor("setup.exe"), colors.tm_pallete[1]);
    EXPECT_EQ(colors.GetFileColor("README"), colors.tm_pallete[2]); // untyped files are ranked too
    // An extension outside the list falls to slot 12, the thirteenth colour.
    EXPECT_EQ(colors.GetFileColor("x.zip"), colors.tm_pallete[12]);
    EXPECT_EQ(colors.GetFileColor(".iso"), colors.tm_pallete[0]); // a bare extension works
}

TEST(Colors, ByExtensionGroups) {
    TTreemapColors colors;
    colors.bColorBySize = false;
    // Each entry is trimmed and lower-cased, and empty entries are skipped. So exactly .txt and
    // .log result, and there is no bare "." key.
    colors.tm_fileextensions[7] = " Txt , , LOG, ";
    colors.tm_fileextensions[0] = "mp3,bin";
    colors.RebuildExtensionColors();
    EXPECT_EQ(colors.ExtColorsFixed().count(".txt"), 1u);
    EXPECT_EQ(colors.ExtColorsFixed().count(".log"), 1u);
    EXPECT_EQ(colors.ExtColorsFixed().count("."), 0u);
    // Only groups 0 and 7 were replaced, so .mkv still finds its shipped group, video, at slot 1.
    EXPECT_EQ(colors.GetFileColor("movie.MKV"), colors.tm_pallete[1]);
    EXPECT_EQ(colors.GetFileColor("notes.txt"), colors.tm_pallete[7]);
    EXPECT_EQ(colors.GetFileColor("app.log"), colors.tm_pallete[7]);
    EXPECT_EQ(colors.GetFileColor("data.xyz"), colors.tm_pallete[12]);
    // .bin is also in the shipped programs group at slot 4. The lowest group listing it wins.
    EXPECT_EQ(colors.GetFileColor("disk.bin"), colors.tm_pallete[0]); // the first group listing it
    // Unlike size ranking, grouping gives a name with no extension no group, so it gets slot 12.
    EXPECT_EQ(colors.GetFileColor("README"), colors.tm_pallete[12]);

    // A new palette shows at once, also for the extension looked up last.
    colors.tm_pallete[0] = 0x010203;
    colors.RebuildExtensionColors();
    EXPECT_EQ(colors.GetFileColor("disk.bin"), 0x010203u);
    // Slot 12 of the default palette is the grey 0x484848, whose doubled luminance HlsConversions
    // checks as the free-space colour.
    EXPECT_EQ(DefaultPalette()[12], 0x484848u);
    EXPECT_EQ(ColorBlindPalette()[0], 0xEECC88u);
}

// The shipped groups are the types of a Linux system, in twelve groups, the larger groups
// among the nine that the colour-blind palette tells apart.
TEST(Colors, DefaultGroupsAreLinuxTypes) {
    // The enumerators run from 0 to 11 and so equal the group indices. 12 is the slot of names
    // that no group lists.
    enum {
        audio,
        video,
        pictures,
        archives,
        programs,
        packages,
        source,
        documents,
        images,
        logs,
        caches,
        other
    };
    // Expectations go through GetFileColorSlot rather than colours, because the colour-blind
    // palette repeats 0x202020 in slots 9 to 12, so a misplaced type could still show the expected
    // colour. Names such as libc.so.6 and libfoo.so.13 must reach programs although their last
    // suffix is a number, while man.1.gz must reach archives.
    const std::map<std::string, int> kIntended = {{"song.mp3", audio},
                                                  {"song.flac", audio},
                                                  {"song.opus", audio},
                                                  {"film.mkv", video},
                                                  {"film.mp4", video},
                                                  {"icon.png", pictures},
                                                  {"icon.svg", pictures},
                                                  {"photo.jpg", pictures},
                                                  {"man.1.gz", archives},
                                                  {"a.tar.xz", archives},
                                                  {"a.zst", archives},
                                                  {"a.zip", archives},
                                                  {"libc.so.6", programs},
                                                  {"libfoo.so.13", programs},
                                                  {"libm.so", programs},
                                                  {"libx.a", programs},
                                                  {"x.o", programs},
                                                  {"ext4.ko", programs},
                                                  {"setup.run", programs},
                                                  {"app.AppImage", programs},
                                                  {"fw.bin", programs},
                                                  {"setup.exe", programs},
                                                  {"a.deb", packages},
                                                  {"a.rpm", packages},
                                                  {"a.snap", packages},
                                                  {"a.msi", packages},
                                                  {"main.c", source},
                                                  {"stdio.h", source},
                                                  {"x.py", source},
                                                  {"x.rs", source},
                                                  {"x.sh", source},
                                                  {"a.pdf", documents},
                                                  {"a.odt", documents},
                                                  {"a.txt", documents},
                                                  {"index.html", documents},
                                                  {"disk.iso", images},
                                                  {"vm.qcow2", images},
                                                  {"vm.vdi", images},
                                                  {"disk.img", images},
                                                  {"syslog.log", logs},
                                                  {"system.journal", logs},
                                                  {"x.pyc", caches},
                                                  {"x.cache", caches},
                                                  {"font.ttf", other},
                                                  {"de.mo", other},
                                                  {"x.sqlite", other},
                                                  {"README", 12},
                                                  {"x.unknown", 12}};
    TTreemapColors colors;
    colors.bColorBySize = false;
    colors.RebuildExtensionColors();
    for (const auto& [name, group] : kIntended)
        EXPECT_EQ(colors.GetFileColorSlot(name), static_cast<size_t>(group)) << name;

    // Twelve groups and the empty thirteenth; no extension listed twice.
    const TTM_FILEEXTENSIONS groups = DefaultExtensionGroups();
    std::set<std::string> seen;
    size_t listed = 0;
    for (size_t i = 0; i < 12; ++i) {
        EXPECT_FALSE(groups[i].empty()) << i;
        // The loop splits on commas. find gives npos after the last comma, which is clamped to the
        // size, and "<=" lets the last piece be read. For "a,b" the pieces are "a" (0 to 1) and
        // "b" (2 to 3); then from is 4 and the loop ends.
        for (size_t from = 0; from <= groups[i].size();) {
            const size_t comma = std::min(groups[i].find(',', from), groups[i].size());
            seen.insert(groups[i].substr(from, comma - from));
            ++listed;
            from = comma + 1;
        }
    }
    EXPECT_TRUE(groups[12].empty());
    // A duplicate would be counted in listed but merged in seen, so equal sizes mean each
    // extension appears once. The fixed map must then hold one entry per listed extension.
    EXPECT_EQ(seen.size(), listed);
    EXPECT_EQ(colors.ExtColorsFixed().size(), listed);

    // The palettes are as they were.
    EXPECT_EQ(ColorBlindPalette(),
              TTM_PALLETE({0xEECC88, 0x99AA44, 0x882233, 0x337711, 0x339999, 0x77CCDD, 0x7766CC,
                           0x9944AA, 0x552288, 0x202020, 0x202020, 0x202020, 0x202020}));
    EXPECT_EQ(DefaultPalette()[12], 0x484848u);
    // The nine larger groups must each get one of the colour-blind palette's distinct colours, not
    // the shared dark 0x202020.
    for (const int big :
         {audio, video, pictures, archives, programs, packages, source, documents, images})
        EXPECT_NE(ColorBlindPalette()[static_cast<size_t>(big)], 0x202020u) << big;
}

// A /usr-like tree coloured by the shipped groups is mostly coloured, not the grey of the
// types that belong to no group: libraries, sources, pictures, compressed manual pages.
TEST(Colors, AUsrTreeIsColouredByTheDefaultGroups) {
    test::TempDir dir;
    // The files total 166000 bytes. Only README and ls, 3000 bytes together, have no extension, so
    // they alone fall to slot 12.
    const std::map<std::string, size_t> files = {
        {"usr/lib/x86_64-linux-gnu/libc.so.6", 40000},
        {"usr/lib/x86_64-linux-gnu/libstdc++.so.6.0.30", 50000},
        {"usr/lib/x86_64-linux-gnu/libz.so.1.2.13", 20000},
        {"usr/lib/x86_64-linux-gnu/libfoo.a", 8000},
        {"usr/lib/python3/dist-packages/mod.py", 9000},
        {"usr/lib/python3/dist-packages/__pycache__/mod.cpython-312.pyc", 7000},
        {"usr/include/stdio.h", 6000},
        {"usr/share/man/man1/ls.1.gz", 3000},
        {"usr/share/icons/hicolor/app.png", 5000},
        {"usr/share/locale/de/LC_MESSAGES/coreutils.mo", 6000},
        {"usr/share/fonts/truetype/DejaVuSans.ttf", 9000},
        {"usr/share/doc/bash/README", 1000},
        {"usr/bin/ls", 2000}};
    for (const auto& [path, size] : files)
        test::WriteFile(dir / path, std::string(size, 'x'));
    auto scan = test::ScanAndTotal((dir / "usr").string());
    TTreeRows rows(*scan);
    rows.SetSort(colSize, true);
    TTreemapColors colors;
    // Extension groups, not size ranking, decide the colours here. The groups are rebuilt before
    // the drawer is made.
    colors.bColorBySize = false;
    colors.RebuildExtensionColors();
    TTreemapOptions options;
    options.width = 400;
    options.height = 300;
    TTreemapDrawer drawer(rows, colors);
    const TBitmap24 image = drawer.DrawTreemap(rows.TopRow(), options);
    // Every grey of the relief keeps red, green and blue equal; a type's colour does not.
    size_t grey = 0;
    for (int y = 0; y < image.height; ++y) {
        for (int x = 0; x < image.width; ++x) {
            const TColor c = image.Pixel(x, y);
            if (RedOf(c) == GreenOf(c) && GreenOf(c) == BlueOf(c)) ++grey;
        }
    }
    const size_t all = static_cast<size_t>(image.width) * static_cast<size_t>(image.height);
    // This is the integer form of grey / all < 5 %. At 400 × 300 it allows at most 5999 of the
    // 120000 pixels.
    EXPECT_LT(grey * 100, all * 5) << grey << " of " << all << " pixels grey";
}

} // namespace
} // namespace duskmap
