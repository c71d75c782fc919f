#include <gtest/gtest.h>

#include "treemap/colors.h"
#include "treemap/palette.h"

namespace duskmap {
namespace {

TEST(Colors, HlsConversions) {
    const THls red = ColorRGBToHLS(0x0000FF);
    EXPECT_EQ(red.hue, 0);
    EXPECT_EQ(red.luminance, 120);
    EXPECT_EQ(red.saturation, 240);
    EXPECT_EQ(ColorHLSToRGB(red), 0x0000FFu);
    const THls grey = ColorRGBToHLS(0x484848);
    EXPECT_EQ(grey.hue, 160);
    EXPECT_EQ(grey.saturation, 0);
    EXPECT_EQ(grey.luminance, 68);
    EXPECT_EQ(ScaleLuminance(0x484848, 2.0), 0x919191u); // the free-space colour
    EXPECT_EQ(ScaleLuminance(0x123456, 0.0), 0u);
    EXPECT_EQ(GrayscaleColor(MakeColor(100, 200, 50)), MakeColor(155, 155, 155)); // 30 + 120 + 5
    EXPECT_EQ(LightenColor(0x000000), 0u);
    EXPECT_EQ(LightenColor(0xFFFFFF), 0xFFFFFFu);
    // Round trips of ordinary colours stay within one step per channel.
    for (const TColor c : {0x1272DCu, 0x27931Bu, 0xA5286Du, 0x153E60u}) {
        const TColor back = ColorHLSToRGB(ColorRGBToHLS(c));
        EXPECT_LE(std::abs(RedOf(back) - RedOf(c)), 2);
        EXPECT_LE(std::abs(GreenOf(back) - GreenOf(c)), 2);
        EXPECT_LE(std::abs(BlueOf(back) - BlueOf(c)), 2);
    }
}

TEST(Colors, BySize) {
    TTreemapColors colors;
    std::vector<std::string> top{".iso", ".exe", ""};
    top.resize(12, "*");
    colors.SetExtSizesTop12(top);
    EXPECT_EQ(colors.GetFileColor("debian.ISO"), colors.tm_pallete[0]);
    EXPECT_EQ(colors.GetFileColor("setup.exe"), colors.tm_pallete[1]);
    EXPECT_EQ(colors.GetFileColor("README"), colors.tm_pallete[2]); // untyped files are ranked too
    EXPECT_EQ(colors.GetFileColor("x.zip"), colors.tm_pallete[12]);
    EXPECT_EQ(colors.GetFileColor(".iso"), colors.tm_pallete[0]); // a bare extension works
}

TEST(Colors, ByExtensionGroups) {
    TTreemapColors colors;
    colors.bColorBySize = false;
    colors.tm_fileextensions[7] = " Txt , , LOG, ";
    colors.tm_fileextensions[0] = "mp3,bin";
    colors.RebuildExtensionColors();
    EXPECT_EQ(colors.ExtColorsFixed().count(".txt"), 1u);
    EXPECT_EQ(colors.ExtColorsFixed().count(".log"), 1u);
    EXPECT_EQ(colors.ExtColorsFixed().count("."), 0u);
    EXPECT_EQ(colors.GetFileColor("movie.MKV"), colors.tm_pallete[1]);
    EXPECT_EQ(colors.GetFileColor("notes.txt"), colors.tm_pallete[7]);
    EXPECT_EQ(colors.GetFileColor("app.log"), colors.tm_pallete[7]);
    EXPECT_EQ(colors.GetFileColor("data.xyz"), colors.tm_pallete[12]);
    EXPECT_EQ(colors.GetFileColor("disk.bin"), colors.tm_pallete[0]); // the first group listing it
    EXPECT_EQ(colors.GetFileColor("README"), colors.tm_pallete[12]);

    // A new palette shows at once, also for the extension looked up last.
    colors.tm_pallete[0] = 0x010203;
    colors.RebuildExtensionColors();
    EXPECT_EQ(colors.GetFileColor("disk.bin"), 0x010203u);
    EXPECT_EQ(DefaultPalette()[12], 0x484848u);
    EXPECT_EQ(ColorBlindPalette()[0], 0xEECC88u);
}

} // namespace
} // namespace duskmap
