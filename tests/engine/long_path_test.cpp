/*
 * Checks that MakeLongPath adds the extended-length prefix only to Windows paths longer than 260
 * characters, drive and UNC forms alike, and leaves shorter and POSIX paths unchanged.
 */
#include <gtest/gtest.h>

#include "engine/long_path.h"

namespace duskmap {
namespace {

TEST(LongPath, PrefixesOnlyLongWindowsPaths) {
    const std::string longTail(300, 'x');
    // Three characters of drive and separator plus 257 make exactly 260, which stays unprefixed;
    // one more character tips it over.
    const std::string exactly260 = "C:\\" + std::string(257, 'y');
    struct Case {
        std::string path;
        std::string expected;
    };
    const Case cases[] = {
        {"C:\\short", "C:\\short"},
        {exactly260, exactly260},
        {exactly260 + "z", "\\\\?\\" + exactly260 + "z"},
        {"C:\\" + longTail, "\\\\?\\C:\\" + longTail},
        {"\\\\server\\share\\" + longTail, "\\\\?\\UNC\\server\\share\\" + longTail},
        {"/home/" + longTail, "/home/" + longTail}, // POSIX paths need no prefix
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path.substr(0, 20));
        EXPECT_EQ(MakeLongPath(c.path), c.expected);
    }
}

} // namespace
} // namespace duskmap
