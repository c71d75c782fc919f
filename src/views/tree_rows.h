// SPDX-License-Identifier: MIT
#pragma once

#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "engine/mft_record.h"

namespace duskmap {

class TScanResult;
class TScanComparison;

// A row of the folder tree. A folder with four or more files of its own shows them under one
// files-group row, which stands for the folder's record: it is named like the folder, and its
// sizes and counts are the folder's direct ones.
struct TRowRef {
    const TMFT_RECORD* rec = nullptr;
    bool group = false;
    bool operator==(const TRowRef&) const = default;
    explicit operator bool() const { return rec != nullptr; }
};

// Columns of the folder tree, as the sort uses them.
enum TTreeColumn : int {
    colName = 0,
    colPercent = 1,
    colSize = 2,
    colFiles = 3,
    colModified = 4,
    colAttributes = 5,
    colFolders = 6,
    colItems = 7,
    colAllocated = 8,
    colChange = 9,    // with a comparison: size now minus size in the baseline
    colBaseline = 10, // with a comparison: size in the baseline
};
constexpr int kTreeColumns = 11;

// The rows of the folder tree over a finished scan, made on demand from the scan's children
// lists: nothing is copied per row, so a tree of millions of records costs nothing until shown.
class TTreeRows {
  public:
    explicit TTreeRows(const TScanResult& scan);

    // The top row: the root folder (record 5). Empty when the scan has no root.
    TRowRef TopRow() const;

    // Sort column and direction; descending reverses every comparison. The children of every
    // folder are put in that order once, on first use.
    void SetSort(int column, bool descending) {
        sortColumn_ = column;
        descending_ = descending;
        orderChanged();
    }
    int SortColumn() const { return sortColumn_; }
    // Changes with the sort and the comparison; never the same for two orders of any two trees,
    // so a value kept from a drawing tells whether its order is stale.
    uint64_t OrderRevision() const { return orderRevision_; }
    bool SortDescending() const { return descending_; }

    // The comparison with an earlier scan the change columns and the filter use (nullptr:
    // none). It must belong to this scan.
    void SetComparison(const TScanComparison* comparison);
    const TScanComparison* Comparison() const { return comparison_; }
    // With a comparison: ChildRows leaves out the rows where nothing changed at or below.
    void SetOnlyChanges(bool on);
    bool OnlyChanges() const { return onlyChanges_ && comparison_; }
    // Size now minus size in the baseline, and the size in the baseline (a group row: of its
    // files); 0 without a comparison.
    int64_t RowChange(TRowRef row) const;
    uint64_t RowBaseline(TRowRef row) const;
    // Whether something changed at the row or below it (always, without a comparison).
    bool RowChanged(TRowRef row) const;

    // Child rows in display order: subfolders and files, or subfolders and one group row; a
    // group row's children are its folder's files. Written into out (cleared first).
    void ChildRows(TRowRef row, std::vector<TRowRef>& out) const;
    // The same, unchanged rows included while only changes are shown: the treemap's areas are
    // the sizes of everything there.
    void AllChildRows(TRowRef row, std::vector<TRowRef>& out) const;
    // The same with each row's place in the scan (a group row: its folder's).
    void AllChildRows(TRowRef row, std::vector<TRowRef>& out,
                      std::vector<uint32_t>& positions) const;
    // The places in the scan of a row's child rows in display order, read without visiting the
    // records, when its folder's children are all of them (no group row, or the group row of a
    // folder without subfolders); empty otherwise.
    std::span<const uint32_t> AllChildPositions(TRowRef row) const;
    TRowRef ParentRow(TRowRef row) const;
    // 1 for the top row; a file inside a group row has its folder's depth + 2.
    int Depth(TRowRef row) const;
    bool HasFilesGroup(const TMFT_RECORD* folder) const;

    // The row's own sizes and counts (the folder's direct ones for a group row).
    TFolderTotals RowTotals(TRowRef row) const;
    // The row's size (allocated: its allocated size) without the rest of its totals.
    uint64_t RowSize(TRowRef row, bool allocated) const;
    // A group row's newest file date; the record's date for other rows.
    TDateTime NewestDate(TRowRef row) const;
    std::string RowPath(TRowRef row) const;

    // Whether a comes before b among siblings in the current sort.
    bool RowBefore(TRowRef a, TRowRef b) const { return less(a, b); }
    // The tree's comparison of two sibling rows for a column, ascending.
    int CompareRows(TRowRef a, TRowRef b, int column) const;

    // The row of a full path below start (the top row's path included in path). Names compare
    // as the source's filesystem does. A file inside a group row is found too.
    TRowRef FindNodeByPath(std::string_view path) const;

    // Paths of the selected rows with their rows, in selection order; rows of deleted records are
    // left out. foldersOfFiles: a file gives its folder, and each folder is listed once;
    // skipNested: rows below an already listed row are dropped; groupAsRow: a group row stays one
    // entry instead of its files.
    std::vector<std::pair<std::string, TRowRef>> CollectSelection(std::span<const TRowRef> selected,
                                                                  bool foldersOfFiles,
                                                                  bool skipNested,
                                                                  bool groupAsRow) const;

    const TScanResult& Scan() const { return scan_; }

  private:
    void childRows(TRowRef row, std::vector<TRowRef>& out, bool onlyChanges,
                   std::vector<uint32_t>* positions = nullptr) const;
    bool sameName(std::string_view a, const TMFT_RECORD* b) const;
    bool less(TRowRef a, TRowRef b) const;
    void orderChanged();
    // The scan's children positions, each folder's run in display order.
    const std::vector<uint32_t>& sorted() const;

    const TScanResult& scan_;
    const TScanComparison* comparison_ = nullptr;
    bool onlyChanges_ = false;
    std::vector<bool> changedBelow_; // by the scan's node position, made when the filter is on
    mutable std::vector<uint32_t> sorted_;
    uint64_t orderRevision_ = 0;
    int sortColumn_ = colSize;
    bool descending_ = true;
};

} // namespace duskmap
