// SPDX-License-Identifier: MIT
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "engine/mapped_reader.h"
#include "temp_dir.h"

namespace duskmap {
namespace {

TEST(MappedReader, ViewsHoldTheFileBytes) {
    test::TempDir dir;
    // The extra 123 bytes keep the size off any page or megabyte boundary, so the last view ends
    // mid-page.
    std::string content(3 * 1024 * 1024 + 123, '\0');
    for (size_t i = 0; i < content.size(); ++i)
        content[i] = static_cast<char>(i * 7 + i / 4096);
    test::WriteFile(dir / "data", content);
    const int fd = ::open((dir / "data").c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    {
        TMappedReader reader(fd);
        struct TCase {
            uint64_t offset;
            size_t length;
            bool readable;
        };
        // Unaligned starts, a view reaching the last byte, and views past the end.
        for (const TCase& c :
             {TCase{0, 4096, true}, TCase{1000, 70000, true}, TCase{content.size() - 10, 10, true},
              TCase{content.size() - 10, 11, false}, TCase{content.size() + 1, 1, false},
              TCase{5, 0, false}}) {
            SCOPED_TRACE(c.offset);
            const uint8_t* view = reader.View(c.offset, c.length, 0);
            ASSERT_EQ(view != nullptr, c.readable);
            if (view) {
                EXPECT_EQ(std::memcmp(view, content.data() + c.offset, c.length), 0);
            }
        }
        // Views of later users survive the release of earlier ones.
        const uint8_t* kept = reader.View(2 * 1024 * 1024, 512, 5);
        // The last argument of View names the user; releasing user 4 must not unmap the view user
        // 5 still holds.
        reader.Release(4);
        ASSERT_NE(kept, nullptr);
        EXPECT_EQ(std::memcmp(kept, content.data() + 2 * 1024 * 1024, 512), 0);
    }
    ::close(fd);
    // A reader built on an invalid descriptor gives no views at all.
    TMappedReader none(-1);
    EXPECT_EQ(none.View(0, 1, 0), nullptr);
}

} // namespace
} // namespace duskmap
