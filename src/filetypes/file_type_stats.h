// SPDX-License-Identifier: MIT
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace duskmap {

class TScanResult;
class TPathFilter;

// Extension of a file name: lower case from the last "." on, dot included, except that a
// versioned shared library ("libc.so.6") is a ".so" (ExtensionOf); empty when the name has no dot
// or the extension is longer than 15 characters.
std::string FileExtension(std::string_view name);

// Totals of one extension.
struct TExtTotals {
    std::string Extension;
    uint64_t Size = 0;
    uint64_t Allocated = 0; // names of hard-linked files after the first left out
    int64_t Count = 0;
};

// Totals of the scanned files per extension, largest first.
class TFileTypeStats {
  public:
    // Counts every file of the scan (deleted ones too); with a filter only the files whose path
    // (with "." added when the name has no dot) passes it.
    void UpdateFileTypeStats(const TScanResult& scan, const TPathFilter* filter);

    const std::vector<TExtTotals>& ExtSizes() const { return extSizes_; }
    // The twelve largest extensions, padded with "*" to twelve entries.
    const std::vector<std::string>& ExtSizesTop12() const { return top12_; }
    void ClearFileTypeStats();

  private:
    std::vector<TExtTotals> extSizes_;
    std::vector<std::string> top12_;
};

// One row of the file-type table.
struct TExtRow {
    std::string Extension; // at most 30 UTF-16 units, cut on a character boundary
    uint64_t Size = 0;
    uint64_t Allocated = 0;
    int64_t Count = 0;
    float Percent = 0; // of the top row's size
};

// The table's columns, as the sort uses them.
enum TExtColumn : int {
    extColType = 0,
    extColSize = 1,
    extColFiles = 2,
    extColPercent = 3,
    extColExtension = 4,
    extColSample = 5,
    extColAllocated = 6
};

// Rows for the file-type table in the order of stats (size order); percent of totalSize.
std::vector<TExtRow> MakeExtRows(const TFileTypeStats& stats, uint64_t totalSize);

// Sorts rows as the headless run orders the file-types export: 1 size descending, 2 allocated
// descending, anything else extension ascending.
void SortExtRowsForExport(std::vector<TExtRow>& rows, int32_t fileTypesSortBy);

// Type descriptions per upper-cased extension, fetched in batches from a provider (the MIME
// database) and kept for the whole run.
class TFileAssociationDetails {
  public:
    using TProvider = std::function<std::string(const std::string& upperExtension)>;
    explicit TFileAssociationDetails(TProvider provider) : provider_(std::move(provider)) {}

    // Adds the upper case of extension when it is not blank and not known yet.
    void AddExtension(std::string_view extension);
    // Fetches the descriptions of every extension added since the last call.
    void GetFileIconsAndDescriptions();
    // Description of an extension (any case); empty when unknown or not fetched yet.
    std::string Description(std::string_view extension) const;
    bool Known(std::string_view extension) const;

  private:
    int indexOf(const std::string& upper) const;

    TProvider provider_;
    std::vector<std::string> FExtensions;
    std::vector<std::string> FDescriptions;
};

// "JPEG image" for ".JPG": the shared MIME database's comment for a file of that extension;
// empty when it knows none.
std::string MimeTypeDescription(const std::string& upperExtension);

} // namespace duskmap
