// SPDX-License-Identifier: MIT
#pragma once

#include <map>
#include <string>
#include <vector>

#include <QAbstractTableModel>
#include <QIcon>
#include <QTimer>

#include "engine/mft_record.h"
#include "views/format.h"

namespace duskmap {

class TScanComparison;
class TScanResult;

// Columns of the file list.
enum TFileColumn : int {
    fcolName = 0,
    fcolPercent = 1,
    fcolSize = 2,
    fcolModified = 3,
    fcolAttributes = 4,
    fcolAllocated = 5,
    fcolChange = 6, // size now minus size in the baseline, while a comparison is shown
    fcolCount = 7,
};

// The file list's rows for a QTreeView in report style: pointers to the scan's own records,
// nothing copied; paths and texts are made when a cell is painted.
class TFileListModel : public QAbstractTableModel {
    Q_OBJECT
  public:
    enum { PercentRole = Qt::UserRole + 1 };

    explicit TFileListModel(QObject* parent = nullptr);

    // The scan the rows come from (nullptr: none); empties the list.
    void SetScan(const TScanResult* scan);
    const TScanResult* Scan() const { return scan_; }
    // The comparison the "Change" column shows and sorts by (nullptr: none, the column empty).
    void SetComparison(const TScanComparison* comparison);
    // Replaces every row.
    void SetRows(std::vector<const TMFT_RECORD*> rows);
    void Clear() { SetRows({}); }
    const std::vector<const TMFT_RECORD*>& Rows() const { return rows_; }
    const TMFT_RECORD* RecordOf(const QModelIndex& index) const;
    QString PathOf(const TMFT_RECORD* record) const;
    TSizeFormat& Format() { return format_; }
    // Every size is written again (after a unit change).
    void Redisplay();

    // Share of the whole scan: of its allocated size when the list is sorted by "Allocated".
    // The column says "Percent of Drive", or "Percent of Folder" for a folder walk, whose whole
    // is the folder chosen; its header tip names what was scanned.
    double Percent(const TMFT_RECORD* record) const;

    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;
    // Orders the rows by a column (CompareFileRows); selections follow their rows.
    void sort(int column, Qt::SortOrder order) override;
    int SortColumn() const { return sortColumn_; }

  private:
    QIcon icon(const TMFT_RECORD* record) const;
    void fetchIcons();

    const TScanResult* scan_ = nullptr;
    const TScanComparison* comparison_ = nullptr;
    const TMFT_RECORD* root_ = nullptr;
    bool folderWalk_ = false; // IsFolderWalk of scan_
    std::vector<const TMFT_RECORD*> rows_;
    TSizeFormat format_;
    int sortColumn_ = fcolSize;
    mutable std::map<std::string, QIcon> icons_; // by extension, fetched once
    mutable std::vector<std::string> pendingIcons_;
    mutable QTimer iconTimer_;
};

} // namespace duskmap
