// SPDX-License-Identifier: MIT
#include "gui/file_actions.h"

#include <sys/stat.h>

#include <QClipboard>
#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QGuiApplication>
#include <QUrl>
#include <QWidget>

#include "engine/scan_result.h"
#include "gui/child_process.h"
#include "gui/message_box.h"
#include "gui/modal_work.h"
#include "platform/file_removal.h"
#include "views/qt/tree_model.h"
#include "views/removal_route.h"

namespace duskmap {

namespace {

// fromStdString reads the bytes as UTF-8.
QString qpath(const std::string& path) {
    return QString::fromStdString(path);
}

} // namespace

TFileActions::TFileActions(QWidget* window) : QObject(window), window_(window) {}

bool TFileActions::confirmMany(size_t count, const QString& what) {
    // Up to five items open without asking; from six on the user sees the count and must say yes.
    if (count <= 5) return true;
    return ShowMessageBox(window_,
                          tr("You are about to open") + " " +
                              qpath(FormatNumber(static_cast<double>(count), 0)) + " " + what,
                          mkConfirmation, mbYes | mbNo) == mrYes;
}

void TFileActions::Open() {
    const TSelection list = OnCollectSelection(false, false, false);
    if (list.empty() || !confirmMany(list.size(), tr("files, are you sure?"))) return;
    for (const auto& [path, row] : list)
        openOrSay(qpath(path));
}

void TFileActions::openOrSay(const QString& path) {
    // Opening is handed to the desktop; only on failure does the callback report the reason, both
    // in the status and in a warning box.
    OpenWithDesktop(QUrl::fromLocalFile(path), this, [this, path](const QString& reason) {
        // OneLine shows a name containing line breaks the way the tree shows it.
        const QString text = tr("%1 could not be opened: %2.").arg(OneLine(path), reason);
        emit status(text);
        ShowMessageBox(window_, text, mkWarning, mbOK);
    });
}

void TFileActions::ShowInFileManager() {
    const TSelection list = OnCollectSelection(true, false, false);
    if (list.empty() || !confirmMany(list.size(), tr("file manager windows, are you sure?")))
        return;
    for (const auto& [path, row] : list) {
        // The file manager's own interface selects the folder in its parent; without one, the
        // folder itself is opened.
        QDBusMessage call = QDBusMessage::createMethodCall(
            "org.freedesktop.FileManager1", "/org/freedesktop/FileManager1",
            "org.freedesktop.FileManager1", "ShowItems");
        // ShowItems takes a list of file URLs and a startup id, left empty here.
        call << QStringList{QUrl::fromLocalFile(qpath(path)).toString()} << QString();
        // Waits up to 3000 ms for each item; an error reply or a timeout falls back to opening the
        // path itself.
        const QDBusMessage reply = QDBusConnection::sessionBus().call(call, QDBus::Block, 3000);
        if (reply.type() != QDBusMessage::ReplyMessage) openOrSay(qpath(path));
    }
}

void TFileActions::OpenTerminalHere() {
    const TSelection list = OnCollectSelection(true, false, false);
    if (list.empty() || !confirmMany(list.size(), tr("terminal windows, are you sure?"))) return;
    // The TERMINAL environment variable names the program; when unset, x-terminal-emulator is
    // used.
    const QString terminal = qEnvironmentVariable("TERMINAL", "x-terminal-emulator");
    for (const auto& [path, row] : list) {
        if (!StartDetachedChild(terminal, {}, qpath(path)))
            emit status(tr("Cannot start the terminal") + " " + terminal);
    }
}

void TFileActions::CopyPath() {
    const TSelection list = OnCollectSelection(false, false, false);
    if (list.empty()) return;
    // One path per line, with no line break after the last, so that one path pastes as it is.
    QStringList paths;
    for (const auto& [path, row] : list)
        paths << qpath(path);
    QGuiApplication::clipboard()->setText(paths.join('\n'));
}

void TFileActions::OpenInNewInstance() {
    // Unlike the other actions, this asks no count confirmation: one new instance starts for each
    // selected item.
    for (const auto& [path, row] : OnCollectSelection(true, false, false))
        StartDetachedChild(QCoreApplication::applicationFilePath(), {qpath(path)});
}

void TFileActions::Delete(bool toTrash) {
    const TSelection list = OnCollectSelection(false, true, false);
    // When no confirmation hook is set, removal goes on to the question below.
    if (list.empty() || (OnConfirmRemoval && !OnConfirmRemoval(list))) return;
    const TTreeRows* rows = OnGetRows ? OnGetRows() : nullptr;
    uint64_t size = 0;
    int64_t files = 0;
    for (const auto& [path, row] : list) {
        // Without rows every size and file count stays zero.
        if (!rows) break;
        const TFolderTotals totals = rows->RowTotals(row);
        size += totals.SubFoldersTotSize;
        // A folder adds the files under it, a file counts as one.
        files += row.rec->IsFolder() ? totals.SubFoldersNumFiles : 1;
    }
    // A line break in a name is shown as the tree shows it, so that each line is one item.
    QString names;
    bool unread = false;
    for (size_t i = 0; i < list.size(); ++i) {
        // At most ten names are listed; longer lists end with "…".
        if (i < 10) names += "\n" + OneLine(qpath(list[i].first));
        // The readability check covers every item, not just the ten listed.
        if (OnCheckNotReadCompletely && OnCheckNotReadCompletely(list[i].first)) unread = true;
    }
    if (list.size() > 10) names += "\n…";
    const QString items = list.size() == 1 ? tr("item") : tr("items");
    const QString itemCount = qpath(FormatNumber(static_cast<double>(list.size()), 0));
    // What could not be read has no size to show: saying "0" would promise it is empty.
    const QString amount =
        unread && size == 0 && files == 0
            ? QString("%1 %2 (%3)").arg(itemCount, items, tr("contents not readable"))
            : QString("%1 %2 (%3, %4 %5)")
                  .arg(itemCount)
                  .arg(items)
                  .arg(qpath(FormatSize(size, OnGetFormat ? OnGetFormat() : TSizeFormat{})))
                  .arg(qpath(FormatNumber(static_cast<double>(files), 0)))
                  .arg(files == 1 ? tr("file") : tr("files"));
    QString question = toTrash ? tr("Move %1 to the trash?").arg(amount)
                               : tr("Delete %1 permanently?").arg(amount);
    question += "\n" + names;
    if (unread)
        question += "\n\n" + tr("Not everything in it could be read during the scan: it may hold "
                                "more than these figures say.");
    if (!toTrash) question += "\n\n" + tr("This cannot be undone.");
    // A move to the trash is asked as a confirmation, a permanent delete as a warning.
    if (ShowMessageBox(window_, question, toTrash ? mkConfirmation : mkWarning, mbYes | mbNo) !=
        mrYes)
        return;

    // The work runs on its own thread; the window stays alive and shows how far it got.
    std::vector<std::string> paths;
    std::vector<TItemRoute> routes;
    for (const auto& [path, row] : list) {
        paths.push_back(path);
        // With rows the route comes from the scan's record; without them from the path alone.
        routes.push_back(rows ? RouteOf(rows->Scan(), row.rec) : RouteOfPath(path));
    }
    TRemovalProgress progress;
    TRemovalReport failures;
    // char rather than bool gives each item its own byte for the worker to set.
    std::vector<char> gone(paths.size(), 0);
    TModalNotice notice;
    notice.label = toTrash ? tr("Moving to the trash...") : tr("Deleting...");
    notice.cancelCaption = tr("Stop");
    // Shown at once: the window takes no commands while the files go.
    notice.cancel = [&progress] { progress.cancel.store(true); };
    notice.progress = [&] {
        const QString text = (toTrash ? tr("Moving to the trash:") : tr("Deleting:")) + " " +
                             qpath(FormatNumber(static_cast<double>(progress.items.load()), 0)) +
                             " " + tr("items");
        emit status(text);
        return text;
    };
    RunModalWork(window_, notice, [&] {
        for (size_t i = 0; i < routes.size(); ++i) {
            // Items not reached after Stop stay not gone and end up in the partly list.
            if (progress.cancel.load()) break;
            try {
                TRemovalReport found =
                    toTrash ? MoveToTrash(routes[i]) : DeletePermanently(routes[i], &progress);
                // Only moves to the trash are counted here; DeletePermanently is given the
                // progress object itself.
                if (toTrash && found.gone) progress.items.fetch_add(1);
                gone[i] = found.gone;
                failures.Add(std::move(found));
            } catch (const std::exception& e) { // out of memory: reported, never thrown across
                // The failure is recorded against this item's path, and the loop goes on to the
                // next.
                failures.Fail(paths[i], e.what());
            }
        }
    });

    // What the removal itself says went is struck out; for the rest the disk is looked at again
    // (a path may lead elsewhere now, so it alone does not tell).
    std::vector<std::string> partly;
    for (size_t i = 0; i < paths.size(); ++i) {
        if (gone[i]) {
            // Each path removed gets its own signal; every other path, including those skipped
            // after Stop, goes out together in one partlyRemoved.
            emit removed(paths[i]);
        } else {
            partly.push_back(paths[i]);
        }
    }
    if (!partly.empty()) emit partlyRemoved(partly);
    if (failures.ok()) {
        // With no failures the status only tells whether the user stopped the work.
        emit status(progress.cancel.load() ? tr("Stopped.") : tr("Done."));
        return;
    }
    // unlisted counts failures that carry no entry in the list.
    const uint64_t count = failures.failures.size() + failures.unlisted;
    QString report =
        qpath(FormatNumber(static_cast<double>(count), 0)) + " " +
        (count == 1 ? tr("item could not be removed:") : tr("items could not be removed:"));
    // Shows at most 20 listed failures; with 25 failures and none unlisted the report ends "… and
    // 5 more".
    for (size_t i = 0; i < failures.failures.size() && i < 20; ++i)
        report +=
            "\n" + qpath(failures.failures[i].path) + ": " + qpath(failures.failures[i].reason);
    if (count > 20)
        report += "\n" + tr("… and %n more", "",
                            static_cast<int>(std::min<uint64_t>(count - 20, INT32_MAX)));
    // The status bar gets only the first line of the report; the box shows it all.
    emit status(report.section('\n', 0, 0));
    ShowMessageBox(window_, report, mkError, mbOK);
}

} // namespace duskmap
