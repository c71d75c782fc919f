#include "gui/scan_controller.h"

#include <QCoreApplication>
#include <QElapsedTimer>

#include "views/tree_rows.h"

namespace duskmap {

TScanController::TResult TScanController::Run(TDriveKind kind, const QString& source,
                                              const TDrive* drive) {
    TResult result;
    const std::string path = source.toStdString();
    try {
        if (kind == DT_NTFS && drive) {
            result.scan = TNTFS_FILES::Create(drive->device, drive->mountPoint);
        } else if (kind == DT_MFTFILE) {
            result.scan = TNTFS_FILES::Create(path);
        } else {
            result.scan = TNTFS_FILES::CreateSlow(path);
        }
    } catch (const std::exception& e) {
        result.scan.reset();
        result.error = QString::fromUtf8(e.what());
        return result;
    }
    TNTFS_FILES& scan = *result.scan;
    scan.OnProgress = [this](int32_t percent, int64_t files, int64_t folders) {
        if (OnProgress) OnProgress(percent, files, folders);
    };
    running_ = &scan;
    QElapsedTimer timer;
    timer.start();
    try {
        scan.ProcessMFTRecords(true);
    } catch (const std::exception& e) {
        scan.WasError = true;
        scan.ErrorMEssage = std::string(e.what()).substr(0, 255);
    }
    result.seconds = static_cast<double>(timer.elapsed()) / 1000.0;
    running_ = nullptr;
    scan.OnProgress = nullptr;
    result.cancelled = scan.Cancelled();
    if (scan.WasError) {
        result.error = QString::fromStdString(scan.ErrorMEssage);
        result.scan.reset();
        return result;
    }
    scan.FShowMaxModifiedDate = ShowMaxModifiedDate;
    scan.CalculateDirSizes(true, kind == DT_CSVFILE);
    if (!TTreeRows(scan).TopRow()) {
        // Nothing to show: a file that is no MFT dump, a CSV without a folder row.
        result.error = QCoreApplication::translate("TScanController", "Root folder not found");
        result.scan.reset();
    }
    return result;
}

void TScanController::Cancel() {
    if (running_) running_->CancelProcess();
}

} // namespace duskmap
