// SPDX-License-Identifier: MIT
#include "gui/modal_work.h"

#include <atomic>
#include <system_error>
#include <thread>

#include <QEventLoop>
#include <QProgressDialog>
#include <QTimer>

namespace duskmap {

void RunModalWork(QWidget* parent, const TModalNotice& notice, const std::function<void()>& work) {
    std::atomic<bool> done{false};
    std::thread worker;
    try {
        // The lambda refers to done and work in this frame. The join below keeps that frame alive
        // until the worker ends.
        worker = std::thread([&] {
            work();
            done.store(true);
        });
    } catch (const std::system_error&) {
        // No thread could be created, so the work runs here without any notice.
        work();
        return;
    }
    // A range of 0 to 0 makes the dialog a busy indicator with no percentage.
    QProgressDialog dialog(notice.label, notice.cancelCaption, 0, 0, parent);
    dialog.setWindowModality(Qt::WindowModal);
    dialog.setMinimumDuration(notice.minimumDuration);
    if (notice.cancel) QObject::connect(&dialog, &QProgressDialog::canceled, notice.cancel);
    QEventLoop loop;
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, &loop, [&] {
        if (notice.progress) dialog.setLabelText(notice.progress());
        if (notice.polled) notice.polled();
        // The worker's return is noticed only at the next tick, after progress and polled have run
        // once more.
        if (done.load()) loop.quit();
    });
    // With nothing to poll, a 20 ms tick ends the wait sooner after the work returns.
    poll.start(notice.progress || notice.polled ? 50 : 20);
    loop.exec();
    poll.stop();
    worker.join();
    dialog.reset();
}

} // namespace duskmap
