// SPDX-License-Identifier: MIT
#include <gtest/gtest.h>

#include "platform/mounts.h"

namespace duskmap {
namespace {

// Lines as the kernel writes them: mount ID, parent ID, major:minor, root, mount point, options,
// optional fields up to "-", then type, source and super options.
TEST(Mounts, ParsesMountInfoLines) {
    struct Case {
        const char* line;
        const char* mountPoint; // nullptr: the line is skipped
        const char* fsType;
        const char* source;
    };
    const Case cases[] = {
        {"29 1 259:3 / / rw,relatime shared:1 - ext4 /dev/nvme0n1p3 rw", "/", "ext4",
         "/dev/nvme0n1p3"},
        // Blanks, tabs and backslashes in names are octal escapes.
        {"40 29 8:17 / /media/My\\040Disk rw,nosuid shared:20 - fuseblk /dev/sdb1 "
         "rw,user_id=0,allow_other",
         "/media/My Disk", "fuseblk", "/dev/sdb1"},
        {"41 29 0:50 / /mnt/tab\\011and\\134slash rw - ntfs3 /dev/sdc1 rw", "/mnt/tab\tand\\slash",
         "ntfs3", "/dev/sdc1"},
        {"42 29 7:0 / /mnt/img rw - fuse /srv/vol\\040one.img rw", "/mnt/img", "fuse",
         "/srv/vol one.img"},
        // A bind mount: the root field names the folder inside the source's filesystem.
        {"43 29 259:3 /home/ann/data /srv/data rw,relatime shared:1 - ext4 /dev/nvme0n1p3 rw",
         "/srv/data", "ext4", "/dev/nvme0n1p3"},
        // No optional fields, and several of them.
        {"44 29 0:22 / /run rw,nosuid - tmpfs tmpfs rw,size=1000k", "/run", "tmpfs", "tmpfs"},
        {"45 29 0:23 / /opt rw shared:5 master:2 propagate_from:1 unbindable - xfs /dev/vg/opt rw",
         "/opt", "xfs", "/dev/vg/opt"},
        // An escape cut short at the end of a field stays as it is.
        {"46 29 0:24 / /mnt/odd\\04 rw - ext4 /dev/sdd1 rw", "/mnt/odd\\04", "ext4", "/dev/sdd1"},
        // Damaged lines are left out rather than half read.
        {"47 29 0:25 / /no/separator rw ext4 /dev/sde1 rw", nullptr, nullptr, nullptr},
        {"48 29 0:26 / /mnt/short rw - ext4", nullptr, nullptr, nullptr},
        {"", nullptr, nullptr, nullptr},
        {"49 29", nullptr, nullptr, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        const std::vector<TMount> mounts = ParseMountInfo(c.line);
        if (!c.mountPoint) {
            EXPECT_TRUE(mounts.empty());
            continue;
        }
        ASSERT_EQ(mounts.size(), 1u);
        EXPECT_EQ(mounts[0].mountPoint, c.mountPoint);
        EXPECT_EQ(mounts[0].fsType, c.fsType);
        EXPECT_EQ(mounts[0].source, c.source);
    }
}

TEST(Mounts, FindsStackedMountsAndSources) {
    const std::vector<TMount> mounts =
        ParseMountInfo("29 1 259:3 / / rw - ext4 /dev/nvme0n1p3 rw\n"
                       "50 29 8:17 / /mnt/win rw - ext4 /dev/sdb1 rw\n"
                       "51 50 8:17 / /mnt/win rw - fuseblk /dev/sdb2 rw\n"
                       "52 29 8:17 /sub /srv/bind rw - fuseblk /dev/sdb2 rw\n");
    ASSERT_EQ(mounts.size(), 4u);
    // The last mount stacked on a point is the one that shows.
    const auto top = MountAt(mounts, "/mnt/win");
    ASSERT_TRUE(top);
    EXPECT_EQ(top->source, "/dev/sdb2");
    EXPECT_FALSE(MountAt(mounts, "/mnt/win/"));
    EXPECT_FALSE(MountAt(mounts, "/mnt"));
    // A device mounted twice is found at its first mount point.
    const auto where = MountOfSource(mounts, "/dev/sdb2");
    ASSERT_TRUE(where);
    EXPECT_EQ(where->mountPoint, "/mnt/win");
    EXPECT_TRUE(MayBeNtfs(*top));
    EXPECT_FALSE(MayBeNtfs(mounts[0]));
}

} // namespace
} // namespace duskmap
