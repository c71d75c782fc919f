// SPDX-License-Identifier: MIT
#pragma once

#include <cstdint>
#include <string>

#include "engine/ntfs_files.h"
#include "scan_helpers.h"

namespace duskmap::test {

// A fixed tree of about 6,000 nodes for comparing the file-data CSV with a golden copy: names
// with quotes, commas, line breaks, no dot, trailing and leading dots; folders with and without
// a files-group row; hard-link second names; sizes up to 2^40; dates spread over ten thousand
// years, dense around daylight-saving changes, unset, and between two milliseconds.
inline void BuildGoldenTree(TNTFS_FILES& scan) {
    uint64_t state = 0x2545F4914F6CDD1DULL;
    const auto next = [&state] {
        state ^= state << 13;
        state ^= state >> 7;
        state ^= state << 17;
        return state;
    };
    const auto date = [&next]() -> double {
        switch (next() % 8) {
        case 0:
            return 0.0;
        case 1:
            return -693600.0 + static_cast<double>(next() % 3660000); // years 0 to 10020
        case 2: { // within a few hours of the 2024 changes in Europe and Australia
            const double changes[] = {45382.041666666664, 45592.041666666664, 45389.625, 45570.625};
            return changes[next() % 4] + (static_cast<double>(next() % 14401) - 7200.0) / 86400.0;
        }
        case 3:
            return 45000.0 + static_cast<double>(next() % 1000) + 0.49999 / 86400.0;
        default:
            return 36526.0 + static_cast<double>(next() % 900000000) / 86400.0 * 10.0;
        }
    };
    const char* names[] = {"plain.txt",    "Makefile",        "a.",           "quote\"in.x",
                           "comma,in.csv", "line\nbreak.txt", "crlf\r\nname", ".gitignore",
                           "x.tar.gz",     "caf\xc3\xa9.doc", " spaced ",     "trailing..",
                           "noext"};
    PMFT_RECORD root = AddNode(scan, nullptr, "/duskmap-golden-root", true);
    root->ModifiedDate = date();
    PMFT_RECORD folders[64] = {root};
    size_t folderCount = 1;
    for (int i = 0; i < 6000; ++i) {
        PMFT_RECORD parent = folders[next() % folderCount];
        const bool folder = next() % 9 == 0;
        const std::string name = std::string(names[next() % std::size(names)]) + "_" +
                                 std::to_string(i) + (folder ? "" : names[next() % 3]);
        const uint64_t size = folder ? 0 : (next() >> (24 + next() % 40));
        PMFT_RECORD n = AddNode(scan, parent, name, folder, size, (size + 4095) / 4096 * 4096);
        n->ModifiedDate = date();
        n->LastAccessDate = date();
        n->CreatedDate = date();
        n->DOSAttrib = folder ? 16 : static_cast<uint32_t>(next() % 64);
        if (!folder && i % 37 == 0) n->SetDoNotCountFlag(true);
        if (folder && folderCount < std::size(folders)) folders[folderCount++] = n;
    }
    scan.CalculateDirSizes(true, false);
}

} // namespace duskmap::test
