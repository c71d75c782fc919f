// SPDX-License-Identifier: MIT
// The walk's mapping from what it learned of an entry to the attribute bits NTFS would keep.
#include <cstdint>
#include <dirent.h>
#include <string_view>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include "engine/walk/folder_entries.h"

namespace duskmap::walk {
namespace {

// Builds a kind the walk reached with a stat: mode holds the type and permission bits, entered
// tells whether it went inside, and linkToFolder marks a link whose target is a folder.
TEntryKind reached(uint32_t mode, bool entered = false, bool linkToFolder = false) {
    TEntryKind kind;
    kind.reached = true;
    kind.mode = mode;
    kind.entered = entered;
    kind.linkToFolder = linkToFolder;
    return kind;
}

// Builds a kind known only from the listing's d_type, for an entry that could not be reached.
TEntryKind listed(unsigned char type) {
    TEntryKind kind;
    kind.listedType = type;
    return kind;
}

// One entry's name and kind, with the attribute bits EntryAttributes must give for them.
struct TCase {
    const char* what;
    std::string_view name;
    TEntryKind kind;
    uint32_t bits;
};

// A leading dot adds kHidden. A mode with no write bit at all (0444, 0400, 0555, 0440) adds
// kReadOnly, while 0644 and 0755 do not. A folder that was not entered gains kReparsePoint. FIFOs,
// sockets and devices get kSystem instead of kArchive, and an unknown listed type is treated as a
// file.
TEST(EntryAttributes, EveryKindOfEntry) {
    const TCase cases[] = {
        {"regular file", "a.txt", reached(S_IFREG | 0644), kArchive},
        {"dot file", ".profile", reached(S_IFREG | 0644), kHidden | kArchive},
        {"file nobody may write", "r.txt", reached(S_IFREG | 0444), kReadOnly | kArchive},
        {"dot file nobody may write", ".r", reached(S_IFREG | 0400),
         kHidden | kReadOnly | kArchive},
        {"entered folder", "sub", reached(S_IFDIR | 0755, true), kDirectory},
        {"folder not entered (mount point, met before)", "mnt", reached(S_IFDIR | 0755, false),
         kDirectory | kReparsePoint},
        {"hidden folder without write permission", ".cache", reached(S_IFDIR | 0555, true),
         kHidden | kReadOnly | kDirectory},
        {"link to a file", "l", reached(S_IFLNK | 0777), kReparsePoint},
        {"link to a folder", "ld", reached(S_IFLNK | 0777, false, true),
         kReparsePoint | kDirectory},
        {"FIFO", "pipe", reached(S_IFIFO | 0644), kSystem},
        {"socket", "sock", reached(S_IFSOCK | 0755), kSystem},
        {"character device", "null", reached(S_IFCHR | 0666), kSystem},
        {"block device without write permission", "sda", reached(S_IFBLK | 0440),
         kReadOnly | kSystem},
        {"listed folder, not reachable", "locked", listed(DT_DIR), kDirectory},
        {"listed link, not reachable", "l", listed(DT_LNK), kReparsePoint},
        {"listed file, not reachable", ".f", listed(DT_REG), kHidden | kArchive},
        {"listed entry of unknown type", "u", listed(DT_UNKNOWN), kArchive},
        {"listed FIFO, not reachable", "p", listed(DT_FIFO), kSystem},
    };
    for (const TCase& c : cases)
        EXPECT_EQ(EntryAttributes(c.name, c.kind), c.bits) << c.what;
}

} // namespace
} // namespace duskmap::walk
