#pragma once

#include <QFrame>

class QCheckBox;
class QLabel;
class QPushButton;

namespace duskmap {

// The strip shown when the process may not read raw NTFS devices: why, "Restart as
// Administrator", and "Don't show this again", which hides the text (the button stays).
class TWarningPanel : public QFrame {
    Q_OBJECT
  public:
    explicit TWarningPanel(QWidget* parent = nullptr);

    QPushButton* RestartButton() const { return btnRestart_; }
    QCheckBox* DontShowAgain() const { return cbDontShowWarning_; }
    // Shows or hides the explanation as the check box says.
    void cbDontShowWarningClick();

  private:
    QLabel* imWarning_ = nullptr;
    QLabel* lblWarning_ = nullptr;
    QPushButton* btnRestart_ = nullptr;
    QCheckBox* cbDontShowWarning_ = nullptr;
};

} // namespace duskmap
