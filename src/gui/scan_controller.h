// SPDX-License-Identifier: MIT
#pragma once

#include <functional>
#include <memory>

#include <QString>

#include "engine/scan_session.h"
#include "platform/drives.h"

namespace duskmap {

// Runs one scan session of a source on the window thread. The caller keeps the window alive
// from the progress callback.
class TScanController {
  public:
    struct TResult {
        std::unique_ptr<TScan> scan; // nullptr when the scan failed
        QString error;               // why it failed, for the status line
        bool cancelled = false;
        double seconds = 0;      // the reading alone, without totals and views
        bool fromTables = false; // read from an ext2/3/4 file system's inode tables
        TWalkReason walkReason;  // why a mounted ext2/3/4 file system was walked instead
    };

    // drive: the mount of a drive entry (kinds DT_DRIVE and DT_NTFS), else nullptr.
    TResult Run(TDriveKind kind, const QString& source, const TDrive* drive);
    // The same for a source already planned (an MFT dump the helper wrote for a drive).
    TResult Run(const TScanSource& source);
    // Asks the running scan to stop; what it read so far is kept.
    void Cancel();
    bool Running() const { return running_ != nullptr; }

    std::function<void(int32_t percent, int64_t files, int64_t folders)> OnProgress;
    // A step after the reading begins.
    std::function<void(TScanPhase phase)> OnPhase;
    // Folders carry the newest date found below them (the stored option ShowMaxModifiedDate).
    bool ShowMaxModifiedDate = false;
    // Mounted file systems are walked, never read from their tables (--walk, the drive box's
    // item menu).
    bool ForceWalk = false;

  private:
    TScanSession* running_ = nullptr;
};

} // namespace duskmap
