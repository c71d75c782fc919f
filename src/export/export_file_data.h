// SPDX-License-Identifier: MIT
#pragma once

#include <span>
#include <string>
#include <string_view>

#include "engine/csv_source.h"
#include "views/tree_rows.h"

namespace duskmap {

class TPathFilter;
class TScanComparison;

struct TFileDataExportOptions {
    bool headless = false; // the option columns, the filter and the row kinds apply only here
    const TPathFilter* filter = nullptr;
    bool exportFolders = true;
    bool exportFiles = true;
    bool mftRecNo = false;
    bool allDates = false;
    bool allSizes = false;
    bool splitFilename = false;
    bool driveCapacity = false;
    // Adds the columns BASELINESIZE and CHANGE (before DRIVECAPACITY); headless only.
    const TScanComparison* comparison = nullptr;
    // Leaves out rows of deleted records (removed since the scan, or a comparison's
    // placeholders): what a baseline needs, as they are no longer on disk.
    bool skipDeleted = false;
    // Leaves out the rows of what was removed since the scan, keeping a comparison's
    // placeholders: what the window exports, so that rows and folder totals agree.
    bool skipRemoved = false;
};

// Writes the file-data CSV: a header, then one row per folder and file in the tree's display
// order, depth first, files of a group row at its place. With a selection only the selected
// rows (and everything below selected folders) are written. Throws std::system_error when the
// file cannot be written.
void ExportFileData(const TTreeRows& rows, const std::string& file,
                    const TFileDataExportOptions& options, std::span<const TRowRef> selection = {});

// The rows of the comparison's changed nodes (grown, shrunk, new, removed), largest absolute
// change first (then by path), in the file-data format with the comparison's columns; the
// options' filter and row kinds apply.
void ExportChanges(const TScanResult& scan, const TScanComparison& comparison,
                   const std::string& file, const TFileDataExportOptions& options);

} // namespace duskmap
