// SPDX-License-Identifier: MIT
// The main window's comparison with an earlier scan, and saving a scan as such a baseline.

#include <QDateTime>
#include <QFileDialog>
#include <QFileInfo>

#include "engine/scan_compare.h"
#include "export/export_file_data.h"
#include "gui/elided_label.h"
#include "gui/file_view.h"
#include "gui/folder_tree.h"
#include "gui/main_window.h"
#include "gui/message_box.h"
#include "gui/modal_work.h"
#include "gui/removal_watch.h"
#include "gui/treemap_panel.h"
#include "views/qt/tree_model.h"

namespace duskmap {

void TfrmDuskmapMain::chooseBaseline() {
    if (!m_ || ScanInProgress_) return;
    // Both spellings: a name filter may be matched with its letter case on some dialogs.
    const QString file =
        QFileDialog::getOpenFileName(this, tr("Compare with Earlier Scan"), {},
                                     tr("Scans (*.csv *.CSV *.mft *.MFT);;All files (*)"));
    if (!file.isEmpty()) CompareWith(file);
}

void TfrmDuskmapMain::chooseBaselineTarget() {
    if (!m_ || ScanInProgress_) return;
    const QString file = QFileDialog::getSaveFileName(
        this, tr("Save Scan as Baseline"),
        "Duskmap_" + QDateTime::currentDateTime().toString("yyyyMMddHHmmss") + ".csv",
        "CSV (*.csv *.CSV)");
    if (!file.isEmpty()) SaveBaseline(file);
}

bool TfrmDuskmapMain::CompareWith(const QString& baselineFile) {
    if (!m_ || ScanInProgress_ || baselineFile.isEmpty()) return false;
    // The placeholders of an earlier comparison are part of the scan now: start from a fresh one.
    if (comparison_ && !ScanSource(currentKind_, CurrentDrive_)) return false;
    vst_->SaveViewState();
    // The views let go of the scan while the comparison adds its placeholder nodes to it.
    watch_->Stop();
    files_->SetScan(nullptr);
    TreemapRoot_ = {};
    Model()->SetScan(nullptr);
    treemap_->Clear();
    // A baseline of millions of rows takes seconds to read: on a worker, the window painting
    // meanwhile behind a modal notice, as with a scan no command reaches the scan.
    QString error;
    std::unique_ptr<TScanComparison> loaded;
    const std::string path = QFileInfo(baselineFile).absoluteFilePath().toStdString();
    const bool scanWasCsv = currentKind_ == DT_CSVFILE;
    ScanInProgress_ = true;
    TModalNotice notice;
    notice.label = tr("Comparing with %1...").arg(QFileInfo(baselineFile).fileName());
    notice.minimumDuration = 300;
    RunModalWork(this, notice, [&] {
        try {
            loaded = TScanComparison::Load(*m_, scanWasCsv, path);
        } catch (const std::exception& e) { // never thrown across the thread
            error = QString::fromUtf8(e.what());
        }
    });
    ScanInProgress_ = false;
    comparison_ = std::move(loaded);
    showScan();
    vst_->RestoreViewState();
    updateZoomActions();
    DrawTreemap();
    startWatch();
    if (!error.isEmpty()) {
        ShowMessageBox(this, tr("Error") + ": " + error, mkError, mbOK);
        return false;
    }
    QString text = tr("Compared with %1: %n item(s) removed", "",
                      static_cast<int>(std::min<size_t>(comparison_->RemovedNodes(), INT32_MAX)))
                       .arg(QFileInfo(baselineFile).fileName());
    if (comparison_->SkippedLines() > 0) {
        text +=
            "; " + tr("%n line(s) of the baseline could not be read (the first: line %1)", "",
                      static_cast<int>(std::min<int64_t>(comparison_->SkippedLines(), INT32_MAX)))
                       .arg(comparison_->FirstSkippedLine());
    }
    static_cast<TElidedLabel*>(Status())->SetFullText(text);
    return true;
}

void TfrmDuskmapMain::setOnlyChanges(bool on) {
    if (Model()->OnlyChanges() == on) return;
    vst_->SaveViewState();
    TreemapRoot_ = {}; // the zoomed row may be hidden now
    Model()->SetOnlyChanges(on);
    vst_->ShowChangeColumns(comparison_ != nullptr);
    vst_->RestoreViewState();
    updateZoomActions();
    DrawTreemap();
}

bool TfrmDuskmapMain::SaveBaseline(const QString& file) {
    if (!m_ || file.isEmpty()) return false;
    try {
        // The whole tree, unfiltered and without the rows of what is no longer on disk; the
        // file-data CSV holds sizes in bytes, so it reads back exactly.
        TFileDataExportOptions options;
        options.skipDeleted = true;
        ExportFileData(TTreeRows(*m_), file.toStdString(), options);
        ShowMessageBox(this, tr("Baseline saved."), mkInformation, mbOK);
        return true;
    } catch (const std::exception& e) {
        ShowMessageBox(this, tr("Error") + ": " + QString::fromUtf8(e.what()), mkError, mbOK);
        return false;
    }
}

} // namespace duskmap
