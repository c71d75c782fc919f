// SPDX-License-Identifier: MIT
#pragma once

#include <cstdint>
#include <functional>

#include "base/translation.h"

namespace duskmap {

// The steps of a scan after its source is read; each can take seconds on millions of entries,
// so the window and the command line name them.
enum class TScanPhase {
    Ordering, // the walk's nodes put into the order of a single-threaded walk
    Totals,   // the folders' sizes and counts added up
};

using TScanOnPhase = std::function<void(TScanPhase)>;

// Progress of a scan: percentage, files and folders met (bytes written and total bytes while an
// MFT dump is written). Called on the thread that runs the scan.
using TNFTS_OnProgress =
    std::function<void(int32_t percentcomplete, int64_t numfiles, int64_t numdirs)>;

// The English name of a phase, for Translate.
constexpr const char* ScanPhaseName(TScanPhase phase) {
    switch (phase) {
    case TScanPhase::Ordering:
        return N_("Sorting the entries...");
    case TScanPhase::Totals:
        return N_("Adding up the folders...");
    }
    return "";
}

} // namespace duskmap
