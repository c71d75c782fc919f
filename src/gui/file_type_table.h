// SPDX-License-Identifier: MIT
#pragma once

#include <string>
#include <vector>

#include <QTableWidget>

#include "filetypes/file_type_stats.h"
#include "treemap/palette.h"
#include "views/format.h"

namespace duskmap {

class TColumnFit;

// The totals per file type beside the folder tree: description, colour sample, extension,
// percentage bar, sizes and counts. Sorts by numbers, not by their display text.
class TFileTypeTable : public QTableWidget {
    Q_OBJECT
  public:
    enum Column {
        colType = 0,
        colSize,
        colFiles,
        colPercent,
        colExtension,
        colColor,
        colAllocated
    };

    explicit TFileTypeTable(QWidget* parent = nullptr);

    // Refills the rows in size order. total: the size the percentages are of.
    void Fill(const TFileTypeStats& stats, TTreemapColors& colors, TFileAssociationDetails& details,
              uint64_t total, const TSizeFormat& format);
    // Paints the colour samples again after the palette, groups or colour mode changed.
    void Recolor(TTreemapColors& colors);
    // Shows the sizes again in another unit.
    void SetFormat(const TSizeFormat& format);
    void Clear() { setRowCount(0); }
    // The same column flips the direction; a new column starts ascending for the description
    // and the extension, descending for the numbers; the colour samples have no order.
    void HeaderClick(int column);
    // Puts the rows back into the order last chosen by a header click (after a refill).
    void SortAgain() { sortItems(sortColumn_, sortOrder_); }
    std::string ExtensionAt(int row) const;
    // The columns' widths: fitted to the rows whenever they are filled or shown in another unit.
    TColumnFit* Columns() const { return columns_; }
    // rows (the statistics' rows the table was filled from) in the table's display order; as
    // given when they do not match the table's rows.
    std::vector<TExtRow> InDisplayOrder(std::vector<TExtRow> rows) const;

  signals:
    void selectRequested(int row);
    void exportRequested();

  private:
    TColumnFit* columns_ = nullptr;
    int sortColumn_ = colSize;
    Qt::SortOrder sortOrder_ = Qt::DescendingOrder;
};

} // namespace duskmap
