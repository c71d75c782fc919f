// SPDX-License-Identifier: MIT
// The live tree's commands: Refresh Selected reads one folder again, in place.
#include <atomic>

#include <QAction>
#include <QMenu>
#include <QMenuBar>

#include "engine/live_update.h"
#include "gui/elided_label.h"
#include "gui/folder_tree.h"
#include "gui/main_window.h"
#include "gui/modal_work.h"
#include "gui/removal_watch.h"
#include "views/qt/tree_model.h"

namespace duskmap {

void TfrmDuskmapMain::buildLiveActions(QMenu* file) {
    // The file menu has no letter left: the tree's own commands get a menu of their own.
    QMenu* tree = menuBar()->addMenu(tr("T&ree"));
    tree->setObjectName("mnuTree");
    actRefreshSelected_ = addAction(
        tree, "actRefreshSelected", tr("&Refresh Selected"), Qt::CTRL | Qt::Key_F5,
        [this] { refreshSelected(); }, false);
    tree->setToolTipsVisible(true);
    connect(vst_->selectionModel(), &QItemSelectionModel::selectionChanged, this,
            &TfrmDuskmapMain::updateRefreshSelected);
    connect(tree, &QMenu::aboutToShow, this, &TfrmDuskmapMain::updateRefreshSelected);
    connect(file, &QMenu::aboutToShow, this, &TfrmDuskmapMain::updateRefreshSelected);
}

namespace {

// The one folder selected in the tree (a files-group row stands for its folder).
const TMFT_RECORD* selectedFolder(const std::vector<TRowRef>& rows) {
    if (rows.size() != 1 || !rows[0] || rows[0].rec->Deleted()) return nullptr;
    const TMFT_RECORD* rec = rows[0].rec;
    return rec->IsFolder() && !rec->Has(kReparsePoint) ? rec : nullptr;
}

} // namespace

void TfrmDuskmapMain::updateRefreshSelected() {
    if (!actRefreshSelected_) return;
    const bool walk = m_ && IsFolderWalk(*m_) && !comparison_ && !ScanInProgress_;
    actRefreshSelected_->setEnabled(walk && selectedFolder(vst_->SelectedRows()));
    actRefreshSelected_->setToolTip(
        !m_ || walk ? tr("Read the selected folder again from the disk")
        : comparison_
            ? tr("Not while scans are compared: the comparison holds what the scan found")
            : tr("Only a scan of a folder or a mounted drive can read a folder again: this "
                 "scan came from a file (CSV, MFT or another program's export) whose items "
                 "need not be on this machine"));
}

void TfrmDuskmapMain::refreshSelected() {
    updateRefreshSelected();
    if (!actRefreshSelected_->isEnabled()) return;
    const TMFT_RECORD* folder = selectedFolder(vst_->SelectedRows());
    const std::string path = m_->GetFullPath(folder);
    std::atomic<int64_t> read{0};
    std::atomic<bool> cancel{false};
    TSubtreeWalk walk;
    TModalNotice notice;
    notice.label = tr("Reading %1 again...").arg(QString::fromStdString(path));
    notice.cancelCaption = tr("Cancel");
    notice.minimumDuration = 300;
    notice.progress = [&] {
        return tr("Reading %1 again: %2 items").arg(QString::fromStdString(path)).arg(read.load());
    };
    notice.cancel = [&] { cancel = true; };
    RunModalWork(this, notice, [&] { walk = WalkSubtree(path, &read, &cancel); });
    if (cancel || !walk.scan) {
        static_cast<TElidedLabel*>(Status())->SetFullText(
            cancel ? tr("Refresh cancelled: the folder is shown as it was")
                   : tr("%1 could not be read again").arg(QString::fromStdString(path)));
        return;
    }
    if (!watch_->ReplaceFolder(folder, std::move(walk)))
        static_cast<TElidedLabel*>(Status())->SetFullText(
            tr("%1 is no longer the folder that was scanned").arg(QString::fromStdString(path)));
}

} // namespace duskmap
