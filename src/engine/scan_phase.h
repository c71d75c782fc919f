#pragma once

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
