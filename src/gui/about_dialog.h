// SPDX-License-Identifier: MIT
#pragma once

#include <vector>

#include <QDialog>
#include <QIcon>
#include <QString>

namespace duskmap {

// The project's address, shown in the About box and named in the package metadata.
inline constexpr const char* kProjectAddress = "https://github.com/duskmap/duskmap";

// A library the program runs with, and the version it runs with (and was built against, when
// the two differ).
struct TLibraryVersion {
    QString name;
    QString version;
};
std::vector<TLibraryVersion> LinkedLibraries();

// Duskmap's own icon (the treemap tile), from the program's resources: every rendered size, so
// that title bars, task bars and the About box each get a sharp one.
QIcon ApplicationIcon();

// "About Duskmap": the version, the licence, the project's address and the libraries in use.
class TfrmAbout : public QDialog {
    Q_OBJECT
  public:
    explicit TfrmAbout(QWidget* parent = nullptr);
};

} // namespace duskmap
