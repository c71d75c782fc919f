// SPDX-License-Identifier: MIT
#pragma once

#include <vector>

#include <QDialog>

#include "settings/cleanup_commands.h"

class QCheckBox;
class QComboBox;
class QLineEdit;
class QListWidget;
class QPushButton;

namespace duskmap {

// Options -> Cleanup Commands: the user's commands, each with its title, command line,
// the items it is for and how it runs. Changes count only when the dialog is accepted.
class TCleanupCommandsDialog : public QDialog {
    Q_OBJECT
  public:
    TCleanupCommandsDialog(std::vector<TCleanupCommand> commands, QWidget* parent = nullptr);
    const std::vector<TCleanupCommand>& Commands() const { return commands_; }
    void accept() override;

  private:
    void showCurrent();
    void storeCurrent();
    void fillList();

    std::vector<TCleanupCommand> commands_;
    int current_ = -1;
    bool showing_ = false;
    QListWidget* list_ = nullptr;
    QLineEdit* title_ = nullptr;
    QLineEdit* line_ = nullptr;
    QComboBox* items_ = nullptr;
    QComboBox* refresh_ = nullptr;
    QCheckBox* enabled_ = nullptr;
    QCheckBox* shell_ = nullptr;
    QCheckBox* terminal_ = nullptr;
    QCheckBox* confirm_ = nullptr;
    QPushButton* remove_ = nullptr;
    QPushButton* up_ = nullptr;
    QPushButton* down_ = nullptr;
};

} // namespace duskmap
