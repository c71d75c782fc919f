// SPDX-License-Identifier: MIT
#pragma once

#include <functional>

#include <QString>

class QWidget;

namespace duskmap {

// How long work that blocks the window shows itself.
struct TModalNotice {
    QString label;
    QString cancelCaption;             // empty: no button, the work cannot be stopped
    int minimumDuration = 0;           // ms before the notice appears
    std::function<QString()> progress; // read every 50 ms for the label, when given
    std::function<void()> cancel;      // pressed: asks the work to stop
    std::function<void()> polled;      // every 50 ms on the window's thread, when given
};

// Runs work on a worker thread while a window-modal notice keeps the window painting and takes
// its commands; returns once work has returned. work must not throw. Without a thread to be had
// the work runs on the calling thread.
void RunModalWork(QWidget* parent, const TModalNotice& notice, const std::function<void()>& work);

} // namespace duskmap
