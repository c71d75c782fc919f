// SPDX-License-Identifier: MIT
#pragma once

#include <string>
#include <vector>

#include <QTreeView>

#include "views/tree_rows.h"

namespace duskmap {

class TColumnFit;
class TTreeModel;

// The folder tree: rows of the scan with their percentage bars, the header-click rules of its
// sort, Select Parent and Reselect Child, and the view state kept across a rescan.
class TFolderTree : public QTreeView {
    Q_OBJECT
  public:
    explicit TFolderTree(QWidget* parent = nullptr);

    TTreeModel* Model() const { return model_; }
    // The columns' widths: fitted to what the tree shows a moment after each new scan.
    TColumnFit* Columns() const { return columns_; }
    std::vector<TRowRef> SelectedRows() const;

    // A click on a column header: the same column flips the direction; a new column starts
    // ascending for the name and the attributes, descending for the numbers.
    void HeaderClick(int column);
    // The columns "Change" and "Baseline", for a scan compared with an earlier one.
    void ShowChangeColumns(bool on);
    int SortColumn() const { return sortColumn_; }
    Qt::SortOrder SortOrder() const { return sortOrder_; }

    void SelectParent();
    void ReselectChild();
    void ResetExpansion();
    // Selects every file with the extension (".txt"), wherever it is in the tree.
    void SelectExtension(const std::string& extension);

    // The outline of what is shown, one line a row: the size right-aligned in 20 characters,
    // two blanks per level, and the row's text; "\n" after every line. rows: the rows to write
    // with what is expanded below them; none: the whole tree from the top row.
    QString VisibleOutline(const std::vector<TRowRef>& rows) const;

    // Expanded and selected rows by path, kept while the same source is scanned again.
    void SaveViewState();
    void RestoreViewState();

  signals:
    void reselectChildChanged(bool available);
    void hotPathChanged(const QString& path);

  protected:
    void keyPressEvent(QKeyEvent* event) override;

  private:
    TTreeModel* model_ = nullptr;
    TColumnFit* columns_ = nullptr;
    int sortColumn_ = colSize;
    Qt::SortOrder sortOrder_ = Qt::DescendingOrder;
    TRowRef LastChildNode_;
    bool reselecting_ = false;
    std::vector<std::string> savedExpanded_, savedSelected_;
};

} // namespace duskmap
