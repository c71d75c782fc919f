// SPDX-License-Identifier: MIT
#pragma once

#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <QTimer>
#include <QWidget>

#include "engine/duplicates.h"
#include "views/format.h"
#include "views/tree_rows.h"

class QLabel;
class QLineEdit;
class QProgressBar;
class QPushButton;
class QTreeView;

namespace duskmap {

class TDuplicateFoldersModel;
class TDuplicateGroupsModel;
class TElidedLabel;

// The "Duplicates" page: finds duplicate files of the scan on worker threads (progress and
// Cancel, the window stays alive) and shows the groups, and a tree of the folders that hold
// them sorted by duplicated bytes. Its selection is what the file actions work on while the
// page shows; the treemap frames the files of the selected group.
class TDuplicatesPanel : public QWidget {
    Q_OBJECT
  public:
    explicit TDuplicatesPanel(QWidget* parent = nullptr);
    ~TDuplicatesPanel() override;

    // The scan to search (nullptr: none; the results go). usable: its files can be read here
    // (a folder or a mounted volume, not a CSV or MFT file). A search under way is stopped.
    void SetScan(const TScanResult* scan, bool usable);
    // Starts a search with the minimum size in the box; false when none can start.
    bool Find();
    void Cancel();
    bool Running() const { return worker_.joinable(); }
    const TDuplicateResult* Result() const { return result_.get(); }
    // Drops what was removed since (see TDuplicateResult::Refresh) and shows the rest.
    void Refresh();
    void SetFormat(const TSizeFormat& format);
    // Selects every copy but the first (by path) of the selected groups (of every group when
    // none is selected), ready to be moved to the trash.
    void SelectExtraCopies();

    // The selected rows: a group gives every name of its copies, a copy its names, a folder
    // itself.
    std::vector<TRowRef> SelectedRows() const;
    // What the treemap frames: every name of the groups selected (or of the selected copies'
    // groups), and selected folders.
    std::vector<TRowRef> HighlightRows() const;
    // Removing these paths would leave some group without any copy: asks whether to go on.
    // True when nothing would be lost that way or the user said yes.
    bool ConfirmKeepsCopies(const std::vector<std::pair<std::string, TRowRef>>& selection);

    QTreeView* Groups() const { return groups_; }
    QTreeView* Folders() const { return folders_; }
    TDuplicateGroupsModel* GroupsModel() const { return groupsModel_; }
    TDuplicateFoldersModel* FoldersModel() const { return foldersModel_; }
    QPushButton* FindButton() const { return find_; }
    QPushButton* CancelButton() const { return cancel_; }
    QPushButton* ExtraCopiesButton() const { return extra_; }
    QLineEdit* MinimumSize() const { return minimum_; }
    QLabel* Status() const;

  signals:
    void highlightChanged();
    void itemMenuRequested(QPoint globalPos);
    void finished();

  private:
    void poll();
    void stopWorker();
    void showResult();
    void updateControls();

    const TScanResult* scan_ = nullptr;
    bool usable_ = false;
    std::unique_ptr<TDuplicateFinder> finder_;
    std::unique_ptr<TDuplicateProgress> progress_;
    std::atomic<bool> done_{false};
    std::thread worker_;
    std::unique_ptr<TDuplicateResult> result_;
    QTimer poll_;
    TSizeFormat format_;

    QPushButton* find_ = nullptr;
    QPushButton* cancel_ = nullptr;
    QPushButton* extra_ = nullptr;
    QLineEdit* minimum_ = nullptr;
    QProgressBar* bar_ = nullptr;
    TElidedLabel* status_ = nullptr;
    QTreeView* groups_ = nullptr;
    QTreeView* folders_ = nullptr;
    TDuplicateGroupsModel* groupsModel_ = nullptr;
    TDuplicateFoldersModel* foldersModel_ = nullptr;
};

} // namespace duskmap
