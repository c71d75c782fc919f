// SPDX-License-Identifier: MIT
// The main window's treemap: drawing, zoom, pointing and clicking, selection frames.
#include <QApplication>
#include <QCursor>
#include <QMenu>
#include <QStatusBar>
#include <QToolTip>

#include "engine/scan_compare.h"
#include "gui/drive_bar.h"
#include "gui/duplicates_panel.h"
#include "gui/elided_label.h"
#include "gui/file_view.h"
#include "gui/folder_tree.h"
#include "gui/main_window.h"
#include "gui/message_box.h"
#include "gui/treemap_panel.h"
#include "views/qt/tree_model.h"

namespace duskmap {

TTreemapOptions TfrmDuskmapMain::treemapOptions() const {
    TTreemapOptions options;
    options.border = 4;
    options.fastDraw = true;
    options.allocated = actShowAllocatedSize_ && actShowAllocatedSize_->isChecked();
    if (actColourByChange_ && actColourByChange_->isChecked()) options.changes = comparison_.get();
    if (actShowFreeSpace_ && actShowFreeSpace_->isChecked() && hasFreeSpace()) {
        options.showFreeSpace = true;
        options.totalSpace = driveBar_->TotalSpace();
        options.freeSpace = driveBar_->FreeSpace();
    }
    return options;
}

bool TfrmDuskmapMain::hasFreeSpace() const {
    // Only a drive has free space to show; a folder, CSV or MFT file has no capacity. Before
    // anything is shown, the entry chosen in the box decides.
    const int kind = m_ ? currentKind_ : driveBar_->CurrentKind();
    return driveBar_->TotalSpace() != 0 && (kind == DT_DRIVE || kind == DT_NTFS);
}

void TfrmDuskmapMain::updateFreeSpaceAction() {
    if (!actShowFreeSpace_) return;
    // Off, not unchecked: the choice is kept for the next drive.
    const bool available = hasFreeSpace();
    actShowFreeSpace_->setEnabled(available);
    actShowFreeSpace_->setToolTip(
        available ? QString()
                  : tr("Only a drive has free space: a folder, a CSV file or an MFT file has no "
                       "capacity of its own"));
}

void TfrmDuskmapMain::DrawTreemap() {
    if (!m_ || ScanInProgress_ || ClosingFlag_ || drawing_ || !Model()->Rows()) return;
    TTreemapOptions options = treemapOptions();
    options.progress = [](int) {
        QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
    };
    drawing_ = true;
    try {
        // The tree's own rows: already in its display order, which the layout follows.
        const TTreeRows& rows = *Model()->Rows();
        treemap_->Draw(rows, TreemapRoot_ ? TreemapRoot_ : rows.TopRow(), colors_, options);
        treemapSelectionChanged();
    } catch (const std::exception& e) {
        ShowMessageBox(this, tr("Error creating treemap") + ": " + QString::fromUtf8(e.what()),
                       mkError, mbOK);
    }
    drawing_ = false;
}

void TfrmDuskmapMain::actResetTreeExpansionExecute() {
    vst_->ResetExpansion();
    if (TreemapRoot_) {
        TreemapRoot_ = {};
        DrawTreemap();
    }
}

void TfrmDuskmapMain::updateZoomActions() {
    const bool on = actShowTreemap_->isChecked() && Model()->Rows() && !ScanInProgress_;
    actZoom_->setEnabled(on);
    actUnzoom_->setEnabled(on);
}

void TfrmDuskmapMain::actZoomExecute() {
    if (!Model()->Rows()) return;
    actZoom_->setEnabled(false);
    const auto list = Model()->Rows()->CollectSelection(vst_->SelectedRows(), true, true, false);
    if (!list.empty()) {
        TreemapRoot_ = list.front().second;
        DrawTreemap();
    }
    updateZoomActions();
}

void TfrmDuskmapMain::actUnzoomExecute() {
    const TTreeRows* rows = Model()->Rows();
    if (!rows) return;
    actUnzoom_->setEnabled(false);
    if (TreemapRoot_) {
        TreemapRoot_ = rows->ParentRow(TreemapRoot_);
        if (TreemapRoot_.group) TreemapRoot_ = rows->ParentRow(TreemapRoot_);
    }
    DrawTreemap();
    updateZoomActions();
}

void TfrmDuskmapMain::treemapHovered(const TTreemapLayout::THit& hit) {
    QString text;
    if (hit.row) {
        const TMFT_RECORD& rec = *hit.row.rec;
        text = QString::fromStdString(Model()->Rows()->RowPath(hit.row));
        if (text == LastPBHint_) return sbTreeHot_->SetFullText(text);
        LastPBHint_ = text;
        const QString allocated = QString::fromStdString(FormatSize(rec.AllocSize, Format()));
        pendingHint_ = OneLine(text) + "\n" + tr("Size") + ": " +
                       QString::fromStdString(FormatSize(rec.FileSize, Format())) + "\n" +
                       tr("Allocated") + ": " +
                       (rec.DoNotCountFlag() ? "(" + allocated + ")" : allocated);
        // The picture keeps a removed item's rectangle until it is drawn again.
        if (rec.Deleted()) pendingHint_ += "\n" + tr("Removed since the scan");
        timMapHint_.start();
    } else if (hit.overFreeSpace) {
        text = tr("Free Space") + " " +
               QString::fromStdString(FormatSize(treemap_->FreeSpace(), Format()));
        if (text != LastPBHint_) {
            LastPBHint_ = text;
            pendingHint_ = text;
            timMapHint_.start();
        }
    } else {
        QToolTip::hideText();
    }
    sbTreeHot_->SetFullText(text);
}

void TfrmDuskmapMain::treemapClicked(TRowRef row, Qt::KeyboardModifiers modifiers) {
    QItemSelectionModel* selection = vst_->selectionModel();
    // A plain click starts over; Ctrl or Shift adds to the selection and leaves the folders the
    // user opened (the earlier picks among them) as they are.
    if (!(modifiers & (Qt::ControlModifier | Qt::ShiftModifier))) {
        selection->clearSelection();
        vst_->collapseAll();
    }
    // A rectangle the tree hides (only changes shown) selects the nearest row it shows above.
    QModelIndex index = Model()->IndexOf(row);
    for (TRowRef up = row; !index.isValid() && up && Model()->Rows();) {
        up = Model()->Rows()->ParentRow(up);
        index = Model()->IndexOf(up);
    }
    if (!index.isValid()) return;
    for (QModelIndex up = index.parent(); up.isValid(); up = up.parent())
        vst_->expand(up);
    selection->setCurrentIndex(index, QItemSelectionModel::Toggle | QItemSelectionModel::Rows);
    vst_->scrollTo(index, QAbstractItemView::EnsureVisible);
}

void TfrmDuskmapMain::treemapContextMenu(TRowRef row, QPoint globalPos) {
    const QModelIndex index = Model()->IndexOf(row);
    if (!index.isValid()) return;
    QItemSelectionModel* selection = vst_->selectionModel();
    if (!selection->isRowSelected(index.row(), index.parent())) selection->clearSelection();
    if (!selection->hasSelection())
        selection->setCurrentIndex(index, QItemSelectionModel::Select | QItemSelectionModel::Rows);
    showItemMenu(globalPos);
}

void TfrmDuskmapMain::treemapSelectionChanged() {
    if (PageControl1_->currentWidget() == duplicates_)
        return treemap_->SetSelection(duplicates_->HighlightRows());
    const TTreeRows* rows = Model()->Rows();
    std::vector<TRowRef> framed;
    if (rows) {
        // The page that shows decides: the file list's rows are rows of the tree too.
        const std::vector<TRowRef> selected = PageControl1_->currentWidget() == files_
                                                  ? files_->SelectedRows()
                                                  : vst_->SelectedRows();
        for (const auto& [path, row] : rows->CollectSelection(selected, false, false, true))
            framed.push_back(row);
    }
    treemap_->SetSelection(std::move(framed));
}

} // namespace duskmap
