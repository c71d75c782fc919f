// SPDX-License-Identifier: MIT
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include <QTimer>
#include <QWidget>

#include "engine/mft_record.h"
#include "gui/file_list_load.h"
#include "views/file_search.h"
#include "views/format.h"
#include "views/tree_rows.h"

class QCheckBox;
class QComboBox;
class QHBoxLayout;
class QLineEdit;
class QPushButton;
class QRadioButton;
class QTreeView;

namespace duskmap {

class TColumnFit;
class TElidedLabel;
class TFileListModel;
class TScanComparison;
class TScanResult;

// The "File View" page: the search panel over the list of the scan's largest files, and the
// list's status line (selection summary, path under the pointer, totals). A load runs in the
// background (TFileListLoad): short steps on the window thread, or a full-path search on worker
// threads whose end is handed back to the window thread; a change of the search settings during
// a load cancels it, and the list is loaded again half a second after the last change.
class TFileView : public QWidget {
    Q_OBJECT
  public:
    explicit TFileView(QWidget* parent = nullptr);
    ~TFileView() override;

    // The scan to list, or nullptr when the results are cleared: stops a running load (waiting
    // for its workers), empties the list and forgets the size order. The scan must outlive the
    // view or be replaced here first.
    void SetScan(const TScanResult* scan);
    // The change since a baseline as a column the list can be sorted by; nullptr hides it.
    void SetComparison(const TScanComparison* comparison);
    // The page is shown, or a scan finished while it is: loads the list unless it has been
    // since the scan started, and puts the focus in the search box.
    void Activate();
    // Starts a load with the current search settings; nothing without a scan or while a load
    // runs.
    void LoadFileList();
    // The debounce timer's step: stops without a loaded list, cancels a running load (firing
    // again later), or loads.
    void timFilterTimer();
    // The search panel is off while a scan runs.
    void SetSearchEnabled(bool enabled);
    void SetFormat(const TSizeFormat& format);
    void UpdateFileTotals();
    void UpdateFileSelectionSummary();
    // The same column flips the direction; a new column starts ascending for the name and the
    // attributes, descending for the numbers.
    void HeaderClick(int column);
    // The "Max files to display" number (0 for all); a value that no item has selects 1,000.
    int MaxFiles() const;
    void SelectMaxFiles(int value);
    // Full paths of the selected rows whose records are not deleted, in selection order.
    QStringList SelectedPaths() const;
    // Stops a load under way before the scan's records change (removals): its workers read them.
    // True when one was stopped; LoadFileList starts it again once the change is done.
    bool StopLoadForChange();
    // The selected rows whose records are not deleted, as rows of the tree, in selection order.
    std::vector<TRowRef> SelectedRows() const;
    // Every row of the list whose record is not deleted, in list order.
    std::vector<TRowRef> ListedRows() const;

    bool Loaded() const { return Got100Files_; }
    bool Loading() const { return Get100Busy_; }
    // Loads that have ended since the view was made, cancelled ones included.
    int LoadsEnded() const { return loadsEnded_; }
    bool ReloadPending() const { return timFilter_.isActive(); }

    QLineEdit* SearchBox() const { return edFileSearch_; }
    QComboBox* MaxFilesBox() const { return cbMaxFiles_; }
    QCheckBox* ShowFolders() const { return cbShowFolders_; }
    QRadioButton* MatchPath() const { return rbMatchPath_; }
    QRadioButton* MatchFilename() const { return rbMatchFilename_; }
    QTreeView* List() const { return vstFiles_; }
    // The list's column widths: fitted to the rows after each load.
    TColumnFit* Columns() const { return columns_; }
    TFileListModel* Model() const { return model_; }
    TElidedLabel* Summary() const { return sbSummary_; }
    TElidedLabel* HotPath() const { return sbHot_; }
    TElidedLabel* Totals() const { return sbTotals_; }

  signals:
    void loadingChanged(bool loading);
    // A context menu over the selected rows is asked for at globalPos.
    void itemMenuRequested(const QPoint& globalPos);

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

  private:
    void buildSearchPanel();
    void buildList();
    void edFileSearchChange();
    TFileSearchQuery currentQuery() const;
    void finishLoad(std::vector<const TMFT_RECORD*> rows, bool cancelled);
    void stopLoad();
    bool typeAhead(const QKeyEvent& key);
    void showContextMenu(const QPoint& at);

    QWidget* panSearch_ = nullptr;
    QLineEdit* edFileSearch_ = nullptr;
    QPushButton* btnClear_ = nullptr;
    QRadioButton* rbMatchFilename_ = nullptr;
    QRadioButton* rbMatchPath_ = nullptr;
    QComboBox* cbMaxFiles_ = nullptr;
    QCheckBox* cbShowFolders_ = nullptr;
    QTreeView* vstFiles_ = nullptr;
    TFileListModel* model_ = nullptr;
    TColumnFit* columns_ = nullptr;
    QHBoxLayout* sbFiles_ = nullptr;
    TElidedLabel* sbSummary_ = nullptr;
    TElidedLabel* sbHot_ = nullptr;
    TElidedLabel* sbTotals_ = nullptr;
    QTimer timFilter_;
    QTimer selectionDelay_;

    TFileListLoad load_;
    bool busyCursor_ = false;

    bool Got100Files_ = false;
    bool Get100Busy_ = false;
    int64_t TotFilesNum_ = 0;
    uint64_t TotFilesSize_ = 0;
    int loadsEnded_ = 0;
    int sortColumn_ = 2;
    Qt::SortOrder sortOrder_ = Qt::DescendingOrder;
};

} // namespace duskmap
