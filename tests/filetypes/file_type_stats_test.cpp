// SPDX-License-Identifier: MIT
#include <map>

#include <gtest/gtest.h>

#include "engine/file_extension.h"
#include "filetypes/file_type_stats.h"
#include "scan_helpers.h"
#include "temp_dir.h"

namespace duskmap {
namespace {

// Each case gives a name and the extension FileExtension must return. A ".so" followed by parts
// that are all digits counts as ".so", in any letter case. For example, "libfoo.so.13" gives
// ".so", while "libfoo.so.1a" gives ".1a" because "1a" is not a number. Any other name falls back
// to its last dot, and a name with no dot gives "".
TEST(FileExtension, VersionedSharedLibrariesAreSo) {
    const struct {
        const char* name;
        const char* extension;
    } kCases[] = {
        {"libfoo.so.13", ".so"},
        {"libc.so.6", ".so"},
        {"libstdc++.so.6.0.30", ".so"},
        {"LIBX.SO.1", ".so"},
        {".so.1", ".so"},
        {"foo.so", ".so"},
        {"archive.tar.gz", ".gz"}, // the last dot otherwise
        {"ls.1", ".1"},
        {".13", ".13"},
        {"so.1", ".1"},         // no ".so" before the version
        {"libfoo.so.13.", "."}, // a trailing dot: no version
        {"libfoo.so.", "."},
        {"name.", "."},
        {"libfoo.so..1", ".1"},  // an empty version part
        {"libfoo.so.1a", ".1a"}, // not a number
        {"libfoo.so.1.bak", ".bak"},
        {"libfoo.sox.1", ".1"},
        {"README", ""},
    };
    // Streaming the name makes each failure report which case broke.
    for (const auto& c : kCases)
        EXPECT_EQ(FileExtension(c.name), c.extension) << c.name;
    // ExtensionText is expected to keep the whole versioned suffix. ExtensionOf keeps the name's
    // own case (".SO"), whereas FileExtension returns ".so" even for "LIBX.SO.1".
    EXPECT_EQ(ExtensionText("libstdc++.so.6.0.30"), ".so.6.0.30");
    EXPECT_EQ(ExtensionOf("libstdc++.SO.6.0.30"), ".SO");
}

// A real folder walk: the versioned libraries count as one type, whatever order the names come
// in and however they alternate with types that are numbers.
TEST(FileTypeStats, VersionedLibrariesCountAsSo) {
    test::TempDir dir;
    // The sizes differ, so each sum shows which files were put under which type. The six .so files
    // give 1300+600+6030+10+7+3 = 7950. The files ls.6 and x.6 give 66, and ls.1.gz counts as .gz
    // only.
    const std::map<std::string, size_t> files = {{"lib/libfoo.so.13", 1300},
                                                 {"lib/libc.so.6", 600},
                                                 {"lib/libstdc++.so.6.0.30", 6030},
                                                 {"lib/libbar.so", 10},
                                                 {"lib/ls.6", 6},
                                                 {"lib/notes.13", 13},
                                                 {"lib/x.6", 60},
                                                 {"lib/liby.so.6", 7},
                                                 {"man/ls.1.gz", 100},
                                                 {"man/cat.1", 1},
                                                 {"man/libz.so.1.2.13", 3}};
    for (const auto& [path, size] : files)
        test::WriteFile(dir / path, std::string(size, 'x'));
    auto scan = test::ScanAndTotal(dir.str());
    TFileTypeStats stats;
    stats.UpdateFileTypeStats(*scan, nullptr);
    std::map<std::string, std::pair<uint64_t, int64_t>> totals;
    // A type listed twice would overwrite its first entry here, so the sums below would not match.
    for (const TExtTotals& t : stats.ExtSizes())
        totals[t.Extension] = {t.Size, t.Count};
    using T = std::pair<uint64_t, int64_t>;
    EXPECT_EQ(totals[".so"], T(1300 + 600 + 6030 + 10 + 7 + 3, 6));
    EXPECT_EQ(totals[".6"], T(66, 2));
    EXPECT_EQ(totals[".13"], T(13, 1));
    EXPECT_EQ(totals[".gz"], T(100, 1));
    EXPECT_EQ(totals[".1"], T(1, 1));
    // operator[] above inserts any type that was missing. So five keys means the scan produced
    // exactly these types and nothing extra, such as ".2" or ".30".
    EXPECT_EQ(totals.size(), 5u);
    // The top list starts with the largest type, and .so (7950 bytes) is far above the rest.
    EXPECT_EQ(stats.ExtSizesTop12().front(), ".so");
}

} // namespace
} // namespace duskmap
