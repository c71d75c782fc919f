// SPDX-License-Identifier: MIT
#pragma once

#include <QApplication>

namespace duskmap {

// The application: an error that no command caught is logged; only running out of memory is
// also shown, since the program cannot go on sensibly then.
class TDuskmapApplication : public QApplication {
  public:
    using QApplication::QApplication;
    bool notify(QObject* receiver, QEvent* event) override;
};

} // namespace duskmap
