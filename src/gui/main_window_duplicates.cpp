// SPDX-License-Identifier: MIT
// The main window's Duplicates page: the search command, the file actions on its selection,
// removals kept in step, and the treemap framing the selected group.
#include <QAction>
#include <QMenu>
#include <QMenuBar>
#include <QTabWidget>

#include "gui/duplicates_panel.h"
#include "gui/file_actions.h"
#include "gui/main_window.h"
#include "gui/removal_watch.h"

namespace duskmap {

void TfrmDuskmapMain::buildDuplicates() {
    duplicates_ = new TDuplicatesPanel(PageControl1_);
    PageControl1_->addTab(duplicates_, tr("Duplicates"));
    connect(duplicates_, &TDuplicatesPanel::highlightChanged, this,
            &TfrmDuskmapMain::treemapSelectionChanged);
    connect(PageControl1_, &QTabWidget::currentChanged, this,
            &TfrmDuskmapMain::treemapSelectionChanged);
    connect(duplicates_, &TDuplicatesPanel::itemMenuRequested, this,
            &TfrmDuskmapMain::showItemMenu);
    // What was removed leaves its group; a group with one copy left goes.
    connect(watch_, &TRemovalWatch::totalsChanged, duplicates_, &TDuplicatesPanel::Refresh);
    // Removing from the page keeps a copy of every group unless the user says otherwise.
    actions_->OnConfirmRemoval = [this](const TFileActions::TSelection& list) {
        return PageControl1_->currentWidget() != duplicates_ ||
               duplicates_->ConfirmKeepsCopies(list);
    };
}

} // namespace duskmap
