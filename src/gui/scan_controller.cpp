// SPDX-License-Identifier: MIT
#include "gui/scan_controller.h"

#include "platform/mounts.h"

namespace duskmap {

TScanController::TResult TScanController::Run(TDriveKind kind, const QString& source,
                                              const TDrive* drive) {
    TResult result;
    // A drive is planned from its mount point, as the command line plans a mount point: an NTFS
    // volume whose device can be read is read from its MFT, any other filesystem walked.
    const std::string path =
        drive && (kind == DT_NTFS || kind == DT_DRIVE) ? drive->mountPoint : source.toStdString();
    TSourcePlan plan = PlanScanSource(path, ReadMounts(), ForceWalk);
    if (!plan.source) {
        result.error = QString::fromStdString(plan.error);
        return result;
    }
    return Run(*plan.source);
}

TScanController::TResult TScanController::Run(const TScanSource& source) {
    TResult result;
    TScanSession session(source);
    session.OnProgress = [this](int32_t percent, int64_t files, int64_t folders) {
        if (OnProgress) OnProgress(percent, files, folders);
    };
    session.OnPhase = [this](TScanPhase phase) {
        if (OnPhase) OnPhase(phase);
    };
    session.ShowMaxModifiedDate = ShowMaxModifiedDate;
    running_ = &session;
    TScanSession::TOutcome outcome = session.Run();
    running_ = nullptr;
    result.scan = std::move(outcome.scan);
    result.error = QString::fromStdString(outcome.error);
    result.cancelled = outcome.cancelled;
    result.seconds = outcome.seconds;
    result.fromTables = outcome.fromTables;
    result.walkReason = outcome.walkReason;
    return result;
}

void TScanController::Cancel() {
    if (running_) running_->Cancel();
}

} // namespace duskmap
