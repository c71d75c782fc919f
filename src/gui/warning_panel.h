// SPDX-License-Identifier: MIT
#pragma once

#include <QFrame>

class QCheckBox;
class QLabel;
class QPushButton;

namespace duskmap {

// The strip shown when the process may not read raw NTFS devices: why, "Restart as
// Administrator", and "Don't show this again", which hides the whole strip.
class TWarningPanel : public QFrame {
    Q_OBJECT
  public:
    explicit TWarningPanel(QWidget* parent = nullptr);

    QPushButton* RestartButton() const { return btnRestart_; }
    QCheckBox* DontShowAgain() const { return cbDontShowWarning_; }
    // Hides the strip when the check box is checked; unchecked, leaves it as it is (the window
    // shows it only to a process that needs it).
    void cbDontShowWarningClick();

  private:
    QLabel* imWarning_ = nullptr;
    QLabel* lblWarning_ = nullptr;
    QPushButton* btnRestart_ = nullptr;
    QCheckBox* cbDontShowWarning_ = nullptr;
};

} // namespace duskmap
