// SPDX-License-Identifier: MIT
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include <QTimer>
#include <QWidget>

#include "platform/drives.h"
#include "views/format.h"

class QComboBox;
class QLabel;
class QProgressBar;
class QPushButton;

namespace duskmap {

// The top of the window: the source chooser with the scan and cancel buttons, the status block
// describing the chosen source (its space), and the progress line of a scan. It follows mounts
// appearing and disappearing.
class TDriveBar : public QWidget {
    Q_OBJECT
  public:
    explicit TDriveBar(QWidget* parent = nullptr);
    ~TDriveBar() override;

    QComboBox* DriveBox() const { return cbDrive_; }
    QPushButton* ScanButton() const { return btnScan_; }
    QPushButton* CancelButton() const { return btnCancel_; }
    QLabel* Status() const { return lblStatus_; }

    // Rebuilds the list: the mounts, then the folder, MFT file and CSV file entries.
    void FillDriveList();
    // Rebuilds the list and keeps the selected entry when it is still there. Returns false when
    // an entry was selected and is gone now.
    bool RefreshDriveList();

    // The selected entry's kind; -1 when nothing is selected.
    int CurrentKind() const;
    // The mount of the selected entry; nullptr for the folder and file entries and for none.
    const TDrive* CurrentDrive() const;
    // Selects the first entry of a kind (the folder, MFT file or CSV file entry).
    void SelectKind(TDriveKind kind);
    // Selects the entry of a mount point; false when none is mounted there.
    bool SelectMountPoint(const QString& path);

    // Fills the status block for the selected entry. source: what was scanned last;
    // scannedAllocated: the scan's allocated total, shown as the space used of a source that
    // has no capacity of its own (a folder, a CSV or MFT file).
    void UpdateStatusPanel(const QString& source, std::optional<uint64_t> scannedAllocated,
                           const TSizeFormat& format);
    // The chosen drive's capacity and free bytes; zeros when the source has none.
    uint64_t TotalSpace() const { return totalspace_; }
    uint64_t FreeSpace() const { return freespace_; }

    // Scanning: the chooser off, the cancel button in place of the scan button.
    void SetScanning(bool scanning);
    void ShowProgress(int percent); // below 0: busy, for how long is not known

  signals:
    void scanRequested();
    void cancelRequested();
    // The user picked an entry.
    void driveActivated();
    // The mounts changed; selectionLost: the selected entry is gone.
    void drivesChanged(bool selectionLost);

  private:
    void setSpaceLabels(const QString& total, const QString& used, const QString& free);

    std::vector<TDrive> drives_;
    uint64_t totalspace_ = 0, freespace_ = 0;
    QComboBox* cbDrive_ = nullptr;
    QPushButton* btnScan_ = nullptr;
    QPushButton* btnCancel_ = nullptr;
    QProgressBar* ProgressBar1_ = nullptr;
    QLabel* lblStatus_ = nullptr;
    QLabel* lblDrive_ = nullptr;
    QLabel* lblTotalSpace_ = nullptr;
    QLabel* lblSpaceUsed_ = nullptr;
    QLabel* lblSpaceFree_ = nullptr;
    QTimer timNewDrive_;
    int mountInfo_ = -1;
};

} // namespace duskmap
