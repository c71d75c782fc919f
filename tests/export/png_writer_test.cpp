// SPDX-License-Identifier: MIT
// PNG files written band by band, read back by libpng and by ImageMagick.
#include <png.h>
#include <set>
#include <sys/mount.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "export/png_writer.h"
#include "png_pixels.h"
#include "run_process.h"
#include "temp_dir.h"

namespace duskmap {
namespace {

// A pattern with smooth gradients, edges and noise, so that every filter has work to do.
uint8_t patternAt(int x, int y, int channel) {
    // The cast to uint8_t wraps the smooth value modulo 256. The shift by 27 keeps the top five
    // bits of the hash, so the noise runs from 0 to 31.
    const auto smooth = static_cast<uint32_t>(x * 3 + y * 5 + channel * 40);
    const uint32_t noise =
        (static_cast<uint32_t>(x) * 2654435761u ^ static_cast<uint32_t>(y) * 40503u) >> 27;
    // Only blocks where (x/7 + y/5) is a multiple of 3 get noise; for example, the block holding
    // x=0, y=0 does. The borders between noisy and smooth blocks give the filters edges to handle.
    return static_cast<uint8_t>((x / 7 + y / 5) % 3 == 0 ? smooth + noise : smooth);
}

// Rows from image row first onward are filled into a buffer whose rows are stride bytes apart. The
// width is taken as stride/3, so this source assumes three bytes per pixel and no row padding.
const TPngRowSource kPattern = [](int first, int count, uint8_t* rows, size_t stride) {
    const size_t width = stride / 3;
    for (int r = 0; r < count; ++r) {
        for (size_t x = 0; x < width; ++x) {
            for (int c = 0; c < 3; ++c)
                rows[static_cast<size_t>(r) * stride + 3 * x + static_cast<size_t>(c)] =
                    patternAt(static_cast<int>(x), first + r, c);
        }
    }
};

struct TCase {
    int width, height;
    TPngFilter filter;
    int level, bandRows;
    unsigned threads;
};

class PngWriter : public ::testing::TestWithParam<TCase> {};

TEST_P(PngWriter, LibpngReadsThePixelsBack) {
    const TCase& c = GetParam();
    test::TempDir dir;
    const std::string path = (dir / "image.png").string();
    TPngOptions options;
    options.filter = c.filter;
    options.level = c.level;
    options.bandRows = c.bandRows;
    options.threads = c.threads;
    // Progress values are collected so the test can check that they never fall and end at 100.
    std::vector<int> progress;
    options.progress = [&](int percent) { progress.push_back(percent); };
    WritePngFile(path, c.width, c.height, kPattern, options);

    int width = 0, height = 0;
    const std::vector<uint8_t> pixels = test::ReadPngBgr(path, width, height);
    ASSERT_EQ(width, c.width);
    ASSERT_EQ(height, c.height);
    // Mismatches are counted rather than asserted one by one, so a bad image gives a single
    // failure line.
    size_t wrong = 0;
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            for (int ch = 0; ch < 3; ++ch)
                wrong += pixels[(static_cast<size_t>(y) * static_cast<size_t>(width) +
                                 static_cast<size_t>(x)) *
                                    3 +
                                static_cast<size_t>(ch)] != patternAt(x, y, ch);
        }
    }
    EXPECT_EQ(wrong, 0u);
    ASSERT_FALSE(progress.empty());
    EXPECT_EQ(progress.back(), 100);
    EXPECT_TRUE(std::is_sorted(progress.begin(), progress.end()));
}

// The cases cover a 1x1 image, band sizes that do not divide 77 rows (5, 13, 7), every filter, and
// levels from 0 to 9 with one to four threads.
INSTANTIATE_TEST_SUITE_P(
    Settings, PngWriter,
    ::testing::Values(TCase{1, 1, TPngFilter::Paeth, 1, 0, 0}, TCase{3, 2, TPngFilter::Up, 6, 1, 2},
                      TCase{123, 77, TPngFilter::Paeth, 1, 5, 3},
                      TCase{123, 77, TPngFilter::Sub, 9, 13, 1},
                      TCase{123, 77, TPngFilter::Average, 0, 7, 2},
                      TCase{123, 77, TPngFilter::None, 1, 0, 0},
                      TCase{640, 480, TPngFilter::Paeth, 1, 0, 0},    // one band
                      TCase{2000, 900, TPngFilter::Paeth, 2, 0, 4})); // several bands

TEST(PngWriterImageMagick, IdentifyAndCompareAgree) {
    if (::access("/usr/bin/identify", X_OK) != 0 || ::access("/usr/bin/compare", X_OK) != 0)
        GTEST_SKIP() << "ImageMagick not installed";
    test::TempDir dir;
    const std::string banded = (dir / "banded.png").string();
    const std::string whole = (dir / "whole.png").string();
    TPngOptions options;
    options.bandRows = 3;
    options.threads = 3;
    // The first image is written as 97 rows in bands of 3 on 3 threads, the second as one band
    // with no filter at level 6. Matching pixels show that banding, threads and filtering leave
    // the image unchanged.
    WritePngFile(banded, 301, 97, kPattern, options);
    options.bandRows = 97;
    options.filter = TPngFilter::None;
    options.level = 6;
    WritePngFile(whole, 301, 97, kPattern, options);

    const auto identify = test::RunProcess("/usr/bin/identify", {banded});
    ASSERT_EQ(identify.exitCode, 0) << identify.err;
    EXPECT_NE(identify.out.find("PNG 301x97"), std::string::npos) << identify.out;
    EXPECT_NE(identify.out.find("8-bit"), std::string::npos) << identify.out;
    // The absolute error count: 0 differing pixels.
    const auto compare =
        test::RunProcess("/usr/bin/compare", {"-metric", "AE", banded, whole, "null:"});
    EXPECT_EQ(compare.exitCode, 0) << compare.err;
    // With the AE metric, compare writes the number of differing pixels to standard error.
    EXPECT_EQ(compare.err, "0");
}

TEST(PngWriterErrors, UnwritablePlacesAndSizes) {
    test::TempDir dir;
    // A missing directory, a zero width and /dev/full, where every write fails, must each throw
    // runtime_error.
    EXPECT_THROW(WritePngFile((dir / "missing" / "a.png").string(), 4, 4, kPattern),
                 std::runtime_error);
    EXPECT_THROW(WritePngFile((dir / "empty.png").string(), 0, 4, kPattern), std::runtime_error);
    if (::access("/dev/full", W_OK) == 0) {
        EXPECT_THROW(WritePngFile("/dev/full", 800, 600, kPattern), std::runtime_error);
    }
}

// An image that does not fit on the disk: the file it would have replaced stays byte for byte,
// a new name stays absent, no temporary is left, and the error names the file.
TEST(PngWriterErrors, AFailedWriteLeavesTheEarlierFile) {
    // A 64 KiB tmpfs makes a 2000x900 image fail partway through the write; mounting it needs
    // root.
    if (::geteuid() != 0) GTEST_SKIP() << "mounting a small filesystem needs root";
    test::TempDir dir;
    const auto small = dir / "small";
    std::filesystem::create_directories(small);
    if (::mount("duskmaptest", small.c_str(), "tmpfs", 0, "size=64k") != 0)
        GTEST_SKIP() << "cannot mount tmpfs";
    struct Unmount {
        std::string at;
        // MNT_DETACH detaches the mount even when something still uses it.
        ~Unmount() { ::umount2(at.c_str(), MNT_DETACH); }
    } unmount{small.string()};
    const std::string earlier = (small / "earlier.png").string();
    // A 16x16 image fits in the small filesystem and gives an existing file for the failing write
    // to try to replace.
    WritePngFile(earlier, 16, 16, kPattern);
    const std::string before = test::ReadFile(earlier);
    ASSERT_FALSE(before.empty());
    // The same checks run for overwriting the existing file and for writing a new name.
    for (const std::string& path : {earlier, (small / "new.png").string()}) {
        SCOPED_TRACE(path);
        try {
            WritePngFile(path, 2000, 900, kPattern);
            ADD_FAILURE() << "an image of megabytes written to a 64 KiB filesystem";
        } catch (const std::runtime_error& e) {
            EXPECT_NE(std::string(e.what()).find("Cannot write " + path), std::string::npos)
                << e.what();
        }
        EXPECT_TRUE(test::ReadFile(earlier) == before);
        std::set<std::string> names;
        for (const auto& entry : std::filesystem::directory_iterator(small))
            names.insert(entry.path().filename().string());
        EXPECT_EQ(names, std::set<std::string>{"earlier.png"});
    }
}

} // namespace
} // namespace duskmap
