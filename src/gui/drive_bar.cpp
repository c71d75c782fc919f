// SPDX-License-Identifier: MIT
#include "gui/drive_bar.h"

#include <fcntl.h>
#include <unistd.h>

#include <QComboBox>
#include <QDir>
#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QSocketNotifier>
#include <QVBoxLayout>

#include "engine/scan_session.h"
#include "gui/elided_label.h"

namespace duskmap {

namespace {

// Makes a bold figure label that shortens its text in the middle and shows n/a until filled. It is
// returned as a QLabel, but the constructor and setLabel rely on it being a TElidedLabel.
QLabel* boldLabel(QWidget* parent, const QString& name) {
    auto* label = new TElidedLabel(parent, Qt::ElideMiddle);
    QFont bold = label->font();
    bold.setBold(true);
    label->setFont(bold);
    label->SetFullText(QObject::tr("n/a"));
    label->setAccessibleName(name);
    return label;
}

// Elided labels get the text through SetFullText, so they keep the whole text and shorten only
// what is drawn; any other label takes the text as it is.
void setLabel(QLabel* label, const QString& text) {
    if (auto* elided = qobject_cast<TElidedLabel*>(label)) {
        elided->SetFullText(text);
    } else {
        label->setText(text);
    }
}

// Writes the part as a percentage of the total with two decimals, in parentheses: 300 of 500 gives
// 60 written with two decimals. The total must not be zero; UpdateStatusPanel returns before
// calling this when it is.
QString percentText(uint64_t part, uint64_t total) {
    return QString::fromStdString(
        "(" + FormatDecimal(static_cast<double>(part) * 100.0 / total, 2) + "%)");
}

} // namespace

TDriveBar::TDriveBar(QWidget* parent) : QWidget(parent) {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    auto* top = new QHBoxLayout();
    auto* select = new QLabel(tr("&Select:"), this);
    top->addWidget(select);
    cbDrive_ = new QComboBox(this);
    // The chooser stays between 200 and 420 pixels wide and is sized for 24 characters plus an
    // icon, so a long mount caption does not push the status block aside.
    cbDrive_->setMinimumWidth(200);
    cbDrive_->setMaximumWidth(420);
    cbDrive_->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
    cbDrive_->setMinimumContentsLength(24);
    cbDrive_->setAccessibleName(tr("Source"));
    select->setBuddy(cbDrive_);
    top->addWidget(cbDrive_);
    btnScan_ = new QPushButton(tr("Scan"), this);
    btnCancel_ = new QPushButton(tr("Cancel"), this);
    // Only one of Scan and Cancel is shown at a time; SetScanning swaps them.
    btnCancel_->hide();
    top->addWidget(btnScan_);
    top->addWidget(btnCancel_);

    lblDrive_ = boldLabel(this, tr("Selection"));
    lblTotalSpace_ = boldLabel(this, tr("Total Space"));
    lblSpaceUsed_ = boldLabel(this, tr("Space Used"));
    lblSpaceFree_ = boldLabel(this, tr("Space Free"));
    // Their figures are never cut: the percentage goes first where room is short.
    for (QLabel* figure : {lblTotalSpace_, lblSpaceUsed_, lblSpaceFree_})
        static_cast<TElidedLabel*>(figure)->KeepWholeWords();
    auto* status = new QHBoxLayout();
    // Each status pair is a plain caption followed by its value label with the given stretch.
    const auto add = [&](const QString& caption, QLabel* value, int stretch) {
        status->addWidget(new QLabel(caption, this));
        status->addWidget(value, stretch);
    };
    add(tr("Selection:"), lblDrive_, 3);
    // The figures take the room they ask for; the selection what is left.
    add(tr("Total Space:"), lblTotalSpace_, 0);
    add(tr("Space Used:"), lblSpaceUsed_, 0);
    add(tr("Space Free:"), lblSpaceFree_, 0);
    top->addLayout(status, 1);
    layout->addLayout(top);

    auto* progressLine = new QHBoxLayout();
    lblStatus_ = new TElidedLabel(this, Qt::ElideRight);
    lblStatus_->setAccessibleName(tr("Status"));
    ProgressBar1_ = new QProgressBar(this);
    // 0 to 100 is the range for known progress; ShowProgress switches to 0..0 for busy and back
    // again.
    ProgressBar1_->setRange(0, 100);
    ProgressBar1_->setMaximumWidth(300);
    ProgressBar1_->setAccessibleName(tr("Scan progress"));
    progressLine->addWidget(lblStatus_, 1);
    progressLine->addWidget(ProgressBar1_);
    layout->addLayout(progressLine);

    connect(btnScan_, &QPushButton::clicked, this, &TDriveBar::scanRequested);
    connect(btnCancel_, &QPushButton::clicked, this, &TDriveBar::cancelRequested);
    // QComboBox emits activated only for the user's choice, not for the setCurrentIndex calls made
    // while rebuilding the list, so driveActivated means a pick by hand.
    connect(cbDrive_, &QComboBox::activated, this, &TDriveBar::driveActivated);

    // Mounts appearing and disappearing: mountinfo signals any change as an exceptional
    // condition; the list is rebuilt a second later, after a burst of changes has settled.
    mountInfo_ = ::open("/proc/self/mountinfo", O_RDONLY | O_CLOEXEC);
    // When mountinfo cannot be opened, no notifier exists and the list changes only through
    // explicit FillDriveList or RefreshDriveList calls.
    if (mountInfo_ >= 0) {
        auto* notifier = new QSocketNotifier(mountInfo_, QSocketNotifier::Exception, this);
        // Each notification restarts the single-shot timer, so a burst of changes ends in one
        // rebuild a second after the last of them.
        connect(notifier, &QSocketNotifier::activated, this, [this] { timNewDrive_.start(); });
    }
    timNewDrive_.setSingleShot(true);
    timNewDrive_.setInterval(1000);
    connect(&timNewDrive_, &QTimer::timeout, this, [this] {
        // drivesChanged carries true when the selected mount vanished, that is when
        // RefreshDriveList returned false.
        const bool kept = RefreshDriveList();
        emit drivesChanged(!kept);
    });
    // The list is filled once at start, choosing the entry that holds the home folder.
    FillDriveList();
}

TDriveBar::~TDriveBar() {
    if (mountInfo_ >= 0) ::close(mountInfo_);
}

void TDriveBar::FillDriveList() {
    // Entries at indexes 0 to drives_.size()-1 are the mounts in drives_ order, followed by the
    // four folder and file entries; CurrentDrive and SelectKind rely on this order.
    drives_ = ListDrives(ReadMounts(), IsNtfsVolume);
    cbDrive_->clear();
    int defaultIndex = -1;
    const std::string home = QDir::homePath().toStdString();
    size_t bestMatch = 0;
    for (const TDrive& drive : drives_) {
        cbDrive_->addItem(QIcon::fromTheme(QString::fromStdString(drive.iconName)),
                          QString::fromStdString(drive.caption), drive.kind);
        // The mount that holds the home folder is chosen first.
        const std::string& mount = drive.mountPoint;
        // The longest mount point that is home, a parent of home, or the root wins. With mounts /
        // and /home and home /home/ann, / matches with length 1, then /home replaces it with
        // length 5. Because of >=, a later mount point of equal length wins.
        const bool holdsHome = home == mount || mount == "/" || home.starts_with(mount + "/");
        if (holdsHome && mount.size() >= bestMatch) {
            bestMatch = mount.size();
            defaultIndex = cbDrive_->count() - 1;
        }
    }
    // When no mount holds the home folder, defaultIndex stays -1 and the first entry is chosen.
    cbDrive_->setCurrentIndex(std::max(defaultIndex, 0));
    cbDrive_->addItem("<" + tr("Select Folder") + "...>", DT_FOLDER);
    cbDrive_->addItem("<" + tr("MFT file") + ">", DT_MFTFILE);
    cbDrive_->addItem("<" + tr("CSV file") + ">", DT_CSVFILE);
    cbDrive_->addItem("<" + tr("Open ncdu/gdu export...") + ">", DT_NCDUFILE);
    // At least 26 rows are shown when the list opens, or every entry when there are more.
    cbDrive_->setMaxVisibleItems(std::max(cbDrive_->count(), 26));
}

bool TDriveBar::RefreshDriveList() {
    // With nothing selected, the list is rebuilt and nothing is reported as lost.
    if (cbDrive_->currentIndex() < 0) {
        FillDriveList();
        return true;
    }
    // Kept by what the entry is, not by its text, which a language switch changes.
    const TDrive* drive = CurrentDrive();
    // The mount point and kind are copied out first, because FillDriveList replaces drives_, which
    // the drive pointer points into.
    const bool mounted = drive != nullptr;
    const QString mount = mounted ? QString::fromStdString(drive->mountPoint) : QString();
    const auto kind = static_cast<TDriveKind>(CurrentKind());
    FillDriveList();
    if (!mounted) {
        // A folder or file entry is always there again after the rebuild, so it is selected again
        // by its kind.
        SelectKind(kind);
        return true;
    }
    if (SelectMountPoint(mount)) return true;
    // The mount vanished. The selection is cleared rather than left on the default that
    // FillDriveList chose, and the caller learns that it was lost.
    cbDrive_->setCurrentIndex(-1);
    return false;
}

int TDriveBar::CurrentKind() const {
    // The item data is the drive's kind for a mount and the DT_ value for a folder or file entry.
    return cbDrive_->currentIndex() < 0 ? -1 : cbDrive_->currentData().toInt();
}

const TDrive* TDriveBar::CurrentDrive() const {
    // Only indexes inside drives_ are mounts. The pointer stays valid until the next
    // FillDriveList.
    const int index = cbDrive_->currentIndex();
    return index >= 0 && static_cast<size_t>(index) < drives_.size()
               ? &drives_[static_cast<size_t>(index)]
               : nullptr;
}

void TDriveBar::SelectKind(TDriveKind kind) {
    // findData is the fallback: it gives the first entry anywhere with that kind, or -1, which
    // clears the selection.
    const int index = cbDrive_->findData(kind);
    // The mounts come first: the folder and file entries are the last of their kind.
    for (int i = cbDrive_->count() - 1; i >= 0; --i) {
        // Only indexes past the mounts count here, so a mount with the same item data is passed
        // over.
        if (cbDrive_->itemData(i).toInt() == kind && static_cast<size_t>(i) >= drives_.size()) {
            cbDrive_->setCurrentIndex(i);
            return;
        }
    }
    cbDrive_->setCurrentIndex(index);
}

bool TDriveBar::SelectMountPoint(const QString& path) {
    // The path is cleaned first, so /mnt/usb/ matches the mount point /mnt/usb. Otherwise the
    // comparison is exact and the first match wins.
    const std::string wanted = QDir::cleanPath(path).toStdString();
    for (size_t i = 0; i < drives_.size(); ++i) {
        if (drives_[i].mountPoint == wanted) {
            cbDrive_->setCurrentIndex(static_cast<int>(i));
            return true;
        }
    }
    return false;
}

void TDriveBar::setSpaceLabels(const QString& total, const QString& used, const QString& free) {
    setLabel(lblTotalSpace_, total);
    setLabel(lblSpaceUsed_, used);
    setLabel(lblSpaceFree_, free);
}

void TDriveBar::UpdateStatusPanel(const QString& source, std::optional<uint64_t> scannedAllocated,
                                  const TSizeFormat& format) {
    // Both figures are reset first, so TotalSpace and FreeSpace read zero after every early return
    // and for a source without a capacity.
    totalspace_ = freespace_ = 0;
    const int kind = CurrentKind();
    const auto size = [&format](uint64_t bytes) {
        return QString::fromStdString(FormatSize(bytes, format));
    };
    if (kind < 0) {
        setLabel(lblDrive_, tr("n/a"));
        setSpaceLabels(tr("n/a"), tr("n/a"), tr("n/a"));
        return;
    }
    if (const TDrive* drive = CurrentDrive()) {
        setLabel(lblDrive_, cbDrive_->currentText());
        std::tie(totalspace_, freespace_) = DriveSpace(drive->mountPoint);
        // Free space is clamped to the capacity so that the subtraction below cannot wrap: a
        // reported 1200 free of 1000 becomes 1000 free and 0 used.
        freespace_ = std::min(freespace_, totalspace_);
        // A zero capacity shows n/a everywhere, which also keeps percentText from dividing by
        // zero.
        if (totalspace_ == 0) {
            setSpaceLabels(tr("n/a"), tr("n/a"), tr("n/a"));
            return;
        }
        // For 500 GB total and 200 GB free, used is 300 GB shown with 60 percent, and free is
        // shown with 40 percent.
        const uint64_t used = totalspace_ - freespace_;
        setSpaceLabels(size(totalspace_), size(used) + " " + percentText(used, totalspace_),
                       size(freespace_) + " " + percentText(freespace_, totalspace_));
        return;
    }
    // A folder, a CSV file or an MFT dump has no capacity of its own: the space used is what
    // the scan found.
    const QString what = kind == DT_FOLDER     ? tr("<Folder>")
                         : kind == DT_MFTFILE  ? "<" + tr("MFT file") + ">"
                         : kind == DT_NCDUFILE ? "<" + tr("ncdu/gdu export") + ">"
                                               : "<" + tr("CSV file") + ">";
    // The label names the kind of entry and, when one is given, what was scanned last.
    setLabel(lblDrive_, source.isEmpty() ? what : what + " " + source);
    // Only the space used is known here, and only when a scan total is given.
    setSpaceLabels(tr("n/a"), scannedAllocated ? size(*scannedAllocated) : tr("n/a"), tr("n/a"));
}

void TDriveBar::SetScanning(bool scanning) {
    cbDrive_->setEnabled(!scanning);
    btnScan_->setVisible(!scanning);
    btnCancel_->setVisible(scanning);
}

void TDriveBar::ShowProgress(int percent) {
    // Below 0: busy with a step whose length is not known.
    if (percent < 0) {
        // A 0..0 range makes the bar show a busy animation instead of a value.
        ProgressBar1_->setRange(0, 0);
        return;
    }
    // The range is set back before the value, because QProgressBar ignores a value outside its
    // range.
    ProgressBar1_->setRange(0, 100);
    ProgressBar1_->setValue(percent);
}

} // namespace duskmap
