// SPDX-License-Identifier: MIT
// An ncdu export's JSON into a scan's nodes, as RapidJSON streams its events.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace duskmap {

class TNTFS_FILES;
class TNcduInput;

// What reading the JSON leaves besides the nodes.
struct TNcduRead {
    bool parseError = false; // the reader stopped before the end, at offset
    size_t offset = 0;
    bool hasRoot = false;
    bool finished = false; // the top array was closed after the root folder
    bool wrongVersion = false;
    uint64_t version = 0;
    bool cancelled = false;
    bool outOfRange = false;
    int64_t files = 0, folders = 0;
    int64_t leftOut = 0, duplicates = 0, incomplete = 0;
    std::vector<std::string> incompletePaths;
};

// Reads input into scan's nodes. Hard links are counted once; when the reading breaks off
// (not when it was cancelled), every folder still open counts as incomplete.
TNcduRead ReadNcduJson(TNTFS_FILES& scan, TNcduInput& input, uint64_t total);

} // namespace duskmap
