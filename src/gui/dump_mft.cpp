// SPDX-License-Identifier: MIT
#include "gui/dump_mft.h"

#include <stdexcept>

#include <QCoreApplication>
#include <QDateTime>
#include <QFileDialog>
#include <QFileInfo>

#include "base/translation.h"
#include "engine/ntfs_volume.h"
#include "engine/scan_session.h"
#include "export/atomic_file.h"
#include "gui/drive_bar.h"
#include "gui/elided_label.h"
#include "gui/message_box.h"
#include "views/format.h"

namespace duskmap {

namespace {

// This free function has no QObject to call tr on, so its translations come from the DumpMftFile
// context.
QString tr(const char* text) {
    return QCoreApplication::translate("DumpMftFile", text);
}

// Shows the percentage on the bar and in the status line, with megabytes to one decimal: 52428800
// of 104857600 bytes at 50 percent becomes 50.0/100.0 MB.
void showProgress(TDriveBar& bar, int percent, int64_t done, int64_t total) {
    bar.ShowProgress(percent);
    const auto mib = [](int64_t bytes) {
        return QString::fromStdString(FormatNumber(static_cast<double>(bytes) / 1048576.0, 1));
    };
    static_cast<TElidedLabel*>(bar.Status())
        ->SetFullText(QString("%1 %2% (%3/%4 %5)")
                          .arg(tr("Dumping MFT file"))
                          .arg(percent)
                          .arg(mib(done), mib(total), tr("MB")));
}

} // namespace

QString DumpMftFile(QWidget* window, const TDrive& drive, TDriveBar& bar) {
    auto* status = static_cast<TElidedLabel*>(bar.Status());
    const QString file = QFileDialog::getSaveFileName(
        window, tr("Dump MFT File"),
        "MFT_" + QDateTime::currentDateTime().toString("yyyyMMdd") + ".mft",
        tr("MFT Files") + " (*.[mM][fF][tT]);;" + tr("All Files") + " (*)");
    // An empty name means the dialog was cancelled, and nothing is written.
    if (file.isEmpty()) return {};
    // The file dialog has asked about replacing an existing file already.
    const std::string target = file.toStdString();
    // Writing over the device the MFT is read from is refused before anything is opened.
    if (SameFile(target, drive.device)) {
        ShowMessageBox(window,
                       tr("The dump would replace the volume it is read from") + ": " + file,
                       mkError, mbOK);
        return {};
    }
    // The bar is disabled for the whole dump. processEvents lets the waiting text be painted
    // before the blocking work starts.
    bar.setEnabled(false);
    status->SetFullText(tr("Dumping MFT file, please wait..."));
    QCoreApplication::processEvents();
    try {
        std::string error;
        auto dump = TMftDump::Open({TScanSource::Volume, drive.device, drive.mountPoint}, error);
        // An open failure is thrown so that the shared handler below reports it.
        if (!dump) throw std::runtime_error(error);
        // Written under a temporary name and put in place only when complete.
        TAtomicFile out(target);
        qint64 last = 0;
        int lastPercent = -1;
        dump->OnProgress = [&](int32_t percent, int64_t done, int64_t total) {
            const qint64 now = QDateTime::currentMSecsSinceEpoch();
            // Updates are thinned: a call is skipped when the percentage has not risen and less
            // than a second has passed, but 100 always shows. After 40 is shown, another 40 after
            // 300 ms is skipped, while 41 is shown.
            if (percent != 100 && percent <= lastPercent && now - last < 1000) return;
            last = now;
            lastPercent = percent;
            showProgress(bar, percent, done, total);
            // User input is left queued, so the window repaints during the dump without taking
            // clicks or keys.
            QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
        };
        try {
            dump->Write(out.Fd());
        } catch (const std::exception& e) {
            // The engine's words name the volume or nothing; the message must name the file.
            throw std::runtime_error(Formatted(Translate("The MFT dump %s was not written: %s"),
                                               target.c_str(), e.what()));
        }
        // The dump appears under its name only here, after Write returned without throwing.
        out.Commit();
    } catch (const std::exception& e) {
        // Any failure, from opening, writing or committing, re-enables the bar and is shown both
        // in the status line and in a message box.
        bar.setEnabled(true);
        status->SetFullText(tr("Error") + ": " + QString::fromUtf8(e.what()));
        ShowMessageBox(window, tr("Error") + ": " + QString::fromUtf8(e.what()), mkError, mbOK);
        return {};
    }
    bar.setEnabled(true);
    status->SetFullText(tr("MFT data dump complete."));
    ShowMessageBox(window, tr("MFT data dumped to file") + " " + file, mkInformation, mbOK);
    return file;
}

} // namespace duskmap
