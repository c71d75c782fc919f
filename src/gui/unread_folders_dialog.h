// SPDX-License-Identifier: MIT
#pragma once

#include <string>
#include <vector>

#include <QDialog>

namespace duskmap {

// The folders a scan could not read completely (no permission, a read error, gone during the
// scan), listed so that the user can see and copy them.
class TUnreadFoldersDialog : public QDialog {
    Q_OBJECT
  public:
    // count: every such folder; paths: the first of them, as the scan named them.
    TUnreadFoldersDialog(QWidget* parent, int64_t count, const std::vector<std::string>& paths);
    QString ListText() const;

  private:
    QString text_;
};

} // namespace duskmap
