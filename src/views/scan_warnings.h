// SPDX-License-Identifier: MIT
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "engine/scan_result.h"

namespace duskmap {

// What a finished scan warns about, kept apart from the scan so that the texts can be made again
// in another language after the scan is gone.
struct TScanWarnings {
    int64_t skippedRows = 0;     // lines of a CSV source that could not be read as rows
    size_t firstSkippedLine = 0; // the first of them
    std::string note;            // why a scan that kept what it read stopped short; empty: none
    int64_t orphans = 0;         // entries left out: no folder leads from them to the root
    int64_t incompleteFolders = 0;
};

TScanWarnings ScanWarningsOf(const TScanResult& scan);

// Where the warnings are shown: lines on the terminal, each naming the source where it needs to
// (the caller puts the program's name before each), or parts of the window's status line.
enum class TWarningForm { Terminal, Status };

// The warnings in the interface language, in the order they are shown; none for a clean scan.
// source: the scanned path, for the terminal's lines.
std::vector<std::string> ScanWarningTexts(const TScanWarnings& warnings, const std::string& source,
                                          TWarningForm form);

} // namespace duskmap
