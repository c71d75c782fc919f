// SPDX-License-Identifier: MIT
#pragma once

#include <map>
#include <string>
#include <unordered_map>
#include <vector>

#include <QAbstractItemModel>
#include <QIcon>
#include <QTimer>

#include "views/format.h"
#include "views/tree_rows.h"

namespace duskmap {

// The text with each line break shown as "↵", for names shown on one line.
QString OneLine(QString text);

// Whether a scan walked the folders through the file system (a folder, or a drive read that
// way) rather than reading an MFT or a CSV file.
bool IsFolderWalk(const TScanResult& scan);

// What the "Attributes" columns show. A folder walk has no Windows attributes: it sets them
// from the file's mode and name, and the archive bit on every regular file, which says
// nothing. So such a scan shows the Linux meaning: R no write permission, H a name beginning
// with ".", S a device, pipe or socket, L a symbolic link or mount point; the column's header
// tip explains the letters. Other scans show AttributesToStr. The columns stay where the user
// put them: the settings keep their widths and places for every kind of scan alike.
QString AttributeLetters(bool folderWalk, uint32_t attributes);
// The header tip of an "Attributes" column; empty unless for a folder walk.
QString AttributesHeaderTip(bool folderWalk);

// The folder tree's rows for a QTreeView: made on demand from the scan (TTreeRows), nothing
// copied per node; only the folders that are opened keep a list of their rows.
class TTreeModel : public QAbstractItemModel {
    Q_OBJECT
  public:
    enum { RowRefRole = Qt::UserRole + 1, PercentRole, DepthRole };

    explicit TTreeModel(QObject* parent = nullptr);

    // Shows a new scan (nullptr: nothing), compared with an earlier one when comparison is
    // given (the change columns and the filter). The rows keep a reference to both.
    void SetScan(const TScanResult* scan, const TScanComparison* comparison = nullptr);
    // With a comparison: only rows where something changed at or below (the model is reset).
    void SetOnlyChanges(bool on);
    bool OnlyChanges() const { return onlyChanges_; }
    const TTreeRows* Rows() const { return rows_.get(); }
    TRowRef RowOf(const QModelIndex& index) const;
    QModelIndex IndexOf(TRowRef row) const;
    TSizeFormat& Format() { return format_; }

    QModelIndex index(int row, int column, const QModelIndex& parent = {}) const override;
    QModelIndex parent(const QModelIndex& child) const override;
    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    bool hasChildren(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;
    void sort(int column, Qt::SortOrder order) override;

    // Percentage of the parent row's size (allocated size when sorted by "Allocated").
    double Percent(TRowRef row) const;
    QString Caption(TRowRef row) const;

  private:
    static quintptr key(TRowRef row) {
        return reinterpret_cast<quintptr>(row.rec) | (row.group ? 1 : 0);
    }
    static TRowRef fromKey(quintptr k) {
        return {reinterpret_cast<const TMFT_RECORD*>(k & ~quintptr{1}), (k & 1) != 0};
    }
    const std::vector<TRowRef>& children(TRowRef row) const;
    QIcon icon(TRowRef row) const;
    void fetchIcons();
    int positionOf(TRowRef row) const;

    const TScanResult* scan_ = nullptr;
    bool folderWalk_ = false; // IsFolderWalk of scan_
    std::unique_ptr<TTreeRows> rows_;
    TSizeFormat format_;
    bool onlyChanges_ = false;
    mutable std::unordered_map<quintptr, std::vector<TRowRef>> children_;
    mutable std::map<std::string, QIcon> icons_; // by extension, fetched once
    mutable std::vector<std::string> pendingIcons_;
    mutable QTimer iconTimer_;
};

} // namespace duskmap
