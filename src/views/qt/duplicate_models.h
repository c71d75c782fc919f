// SPDX-License-Identifier: MIT
#pragma once

#include <vector>

#include <QAbstractItemModel>

#include "engine/duplicates.h"
#include "views/format.h"

namespace duskmap {

class TScanResult;

// The groups of duplicate files for a QTreeView: one row per group (its file name, copies,
// size, wasted bytes, hash), its copies below (their paths). Sortable by every column; wasted
// bytes, largest first, at the start. Reads the result it is given until the next SetResult.
class TDuplicateGroupsModel : public QAbstractItemModel {
    Q_OBJECT
  public:
    enum TColumn { colName, colCopies, colSize, colWasted, colHash, kColumns };
    enum { GroupRole = Qt::UserRole + 1, CopyRole }; // group number; copy number (-1: a group)

    explicit TDuplicateGroupsModel(QObject* parent = nullptr);
    // nullptr: no rows. Call again after the result changed (removed copies).
    void SetResult(const TScanResult* scan, const TDuplicateResult* result);
    void SetFormat(const TSizeFormat& format);

    QModelIndex index(int row, int column, const QModelIndex& parent = {}) const override;
    QModelIndex parent(const QModelIndex& child) const override;
    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;
    void sort(int column, Qt::SortOrder order) override;

  private:
    const TScanResult* scan_ = nullptr;
    const TDuplicateResult* result_ = nullptr;
    void numberRows();

    std::vector<int32_t> order_; // group numbers in display order
    std::vector<int32_t> rowOf_; // by group number: its row
    TSizeFormat format_;
    int sortColumn_ = colWasted;
    Qt::SortOrder sortOrder_ = Qt::DescendingOrder;
};

// The folders that hold duplicates, as a tree from the scan's top folder: duplicated bytes, the
// share of files with a copy elsewhere, and the folder each one copies whole. Sortable; most
// duplicated bytes first at the start.
class TDuplicateFoldersModel : public QAbstractItemModel {
    Q_OBJECT
  public:
    enum TColumn {
        colFolder,
        colDuplicated,
        colShare,
        colDuplicateFiles,
        colFiles,
        colCopyOf,
        kColumns
    };
    enum { FolderRole = Qt::UserRole + 1 }; // position in TDuplicateResult::Folders

    explicit TDuplicateFoldersModel(QObject* parent = nullptr);
    void SetResult(const TScanResult* scan, const TDuplicateResult* result);
    void SetFormat(const TSizeFormat& format);

    QModelIndex index(int row, int column, const QModelIndex& parent = {}) const override;
    QModelIndex parent(const QModelIndex& child) const override;
    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;
    void sort(int column, Qt::SortOrder order) override;
    // The index of a folder's entry (column 0); invalid when it holds no duplicates.
    QModelIndex IndexOfFolder(int32_t folder) const;

  private:
    double share(const TDuplicateFolder& folder) const;
    void order();

    const TScanResult* scan_ = nullptr;
    const TDuplicateResult* result_ = nullptr;
    std::vector<std::vector<int32_t>> children_; // by folder, in display order
    std::vector<int32_t> row_;                   // by folder: its row under its parent
    TSizeFormat format_;
    int sortColumn_ = colDuplicated;
    Qt::SortOrder sortOrder_ = Qt::DescendingOrder;
};

} // namespace duskmap
