// SPDX-License-Identifier: MIT
// The live tree's commands: Refresh Selected reads one folder again, in place.
#include <atomic>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <QAction>
#include <QMenu>
#include <QMenuBar>

#include "engine/walk/folder_scan.h"
#include "engine/live_update.h"
#include "gui/child_process.h"
#include "gui/cleanup_commands_dialog.h"
#include "gui/cleanup_run.h"
#include "gui/elided_label.h"
#include "gui/file_actions.h"
#include "gui/folder_tree.h"
#include "gui/main_window.h"
#include "gui/message_box.h"
#include "gui/modal_work.h"
#include "gui/removal_watch.h"
#include "platform/desktop_entry.h"
#include "settings/ini_file.h"
#include "views/qt/tree_model.h"

namespace duskmap {

// Refresh Selected gets a Tree menu of its own. Its enabled state and tip are worked out again
// when the tree selection changes and when either menu opens, so they match the scan's state at
// the moment the user can reach the command.
void TfrmDuskmapMain::buildLiveActions(QMenu* file) {
    // The file menu has no letter left: the tree's own commands get a menu of their own.
    QMenu* tree = menuBar()->addMenu(tr("T&ree"));
    tree->setObjectName("mnuTree");
    actRefreshSelected_ = addAction(
        tree, "actRefreshSelected", tr("&Refresh Selected"), Qt::CTRL | Qt::Key_F5,
        [this] { refreshSelected(); }, false);
    tree->setToolTipsVisible(true);
    connect(vst_->selectionModel(), &QItemSelectionModel::selectionChanged, this,
            &TfrmDuskmapMain::updateRefreshSelected);
    connect(tree, &QMenu::aboutToShow, this, &TfrmDuskmapMain::updateRefreshSelected);
    connect(file, &QMenu::aboutToShow, this, &TfrmDuskmapMain::updateRefreshSelected);
}

namespace {

// The one folder selected in the tree (a files-group row stands for its folder).
const TMFT_RECORD* selectedFolder(const std::vector<TRowRef>& rows) {
    // Only a single, non-null, not-deleted row counts. Two selected rows give nullptr, and so does
    // a folder that is a reparse point.
    if (rows.size() != 1 || !rows[0] || rows[0].rec->Deleted()) return nullptr;
    const TMFT_RECORD* rec = rows[0].rec;
    return rec->IsFolder() && !rec->Has(kReparsePoint) ? rec : nullptr;
}

} // namespace

// A folder can be read again only when the scan walked a folder or a mounted drive, no comparison
// is loaded and no scan is running. Without a scan the action is off, but its tip keeps the
// general text.
void TfrmDuskmapMain::updateRefreshSelected() {
    if (!actRefreshSelected_) return;
    const bool walk = m_ && IsFolderWalk(*m_) && !comparison_ && !ScanInProgress_;
    actRefreshSelected_->setEnabled(walk && selectedFolder(vst_->SelectedRows()));
    actRefreshSelected_->setToolTip(
        !m_ || walk ? tr("Read the selected folder again from the disk")
        : comparison_
            ? tr("Not while scans are compared: the comparison holds what the scan found")
            : tr("Only a scan of a folder or a mounted drive can read a folder again: this "
                 "scan came from a file (CSV, MFT or another program's export) whose items "
                 "need not be on this machine"));
}

// The state is checked again first, so a shortcut that fires on a stale state does nothing. The
// notice's progress and cancel lambdas share the atomic counter and flag with the worker, and they
// capture these locals by reference.
void TfrmDuskmapMain::refreshSelected() {
    updateRefreshSelected();
    if (!actRefreshSelected_->isEnabled()) return;
    const TMFT_RECORD* folder = selectedFolder(vst_->SelectedRows());
    const std::string path = m_->GetFullPath(folder);
    std::atomic<int64_t> read{0};
    std::atomic<bool> cancel{false};
    TSubtreeWalk walk;
    TModalNotice notice;
    notice.label = tr("Reading %1 again...").arg(QString::fromStdString(path));
    notice.cancelCaption = tr("Cancel");
    notice.minimumDuration = 300;
    notice.progress = [&] {
        return tr("Reading %1 again: %2 items").arg(QString::fromStdString(path)).arg(read.load());
    };
    notice.cancel = [&] { cancel = true; };
    RunModalWork(this, notice, [&] { walk = WalkSubtree(path, &read, &cancel); });
    // The cancel flag is tested before the result, so a cancelled walk reports the cancellation
    // even if it returned a partial scan. In both cases the tree stays as it was.
    if (cancel || !walk.scan) {
        static_cast<TElidedLabel*>(Status())->SetFullText(
            cancel ? tr("Refresh cancelled: the folder is shown as it was")
                   : tr("%1 could not be read again").arg(QString::fromStdString(path)));
        return;
    }
    // ReplaceFolder returning false means the folder on disk no longer matches the scanned node.
    // The status line says so and the tree is left alone.
    if (!watch_->ReplaceFolder(folder, std::move(walk)))
        static_cast<TElidedLabel*>(Status())->SetFullText(
            tr("%1 is no longer the folder that was scanned").arg(QString::fromStdString(path)));
}

} // namespace duskmap

namespace duskmap {

// The list is read once, on first use. It comes from the settings when there are any, otherwise
// from the example commands. editCleanupCommands replaces it later.
std::vector<TCleanupCommand>& TfrmDuskmapMain::cleanupCommands() {
    if (!cleanup_)
        cleanup_ = Settings() ? ReadCleanupCommands(*Settings()) : ExampleCleanupCommands();
    return *cleanup_;
}

// The Cleanup Commands action goes into the options menu and is also appended to the Cleanup menu
// on every fill. The Cleanup menu sits just before the options menu. It is filled once here, so it
// holds entries before it is first opened.
void TfrmDuskmapMain::buildCleanupOption(QMenu* options) {
    actCleanupCommands_ = addAction(options, "actCleanupCommands", tr("Clean&up Commands..."), {},
                                    [this] { editCleanupCommands(); });
    // The menu of the commands, beside the tree's.
    QMenu* menu = new QMenu(tr("&Cleanup"), this);
    menu->setObjectName("mnuCleanup");
    menuBar()->insertMenu(options->menuAction(), menu);
    connect(menu, &QMenu::aboutToShow, this, [this, menu] { fillCleanupMenu(menu); });
    fillCleanupMenu(menu);
}

// The menu is rebuilt on each opening. A command applies only when exactly one non-group row is
// selected. Disabled commands are skipped, and numbering counts only shown entries. For example,
// if command 0 is disabled and command 1 is enabled, command 1 is titled "&1 …" while its object
// name stays actCleanup2, tied to its index.
void TfrmDuskmapMain::fillCleanupMenu(QMenu* menu) {
    menu->clear();
    menu->setToolTipsVisible(true);
    // A model without rows yields an empty selection, so every command is off.
    const TFileActions::TSelection selection =
        Model()->Rows() ? actions_->OnCollectSelection(false, false, true) : TFileActions::TSelection{};
    const TMFT_RECORD* item =
        selection.size() == 1 && !selection[0].second.group ? selection[0].second.rec : nullptr;
    const bool local = m_ && IsFolderWalk(*m_) && !comparison_ && !ScanInProgress_;
    const std::vector<TCleanupCommand>& commands = cleanupCommands();
    int shown = 0;
    for (size_t i = 0; i < commands.size(); ++i) {
        const TCleanupCommand& c = commands[i];
        if (!c.enabled) continue;
        ++shown;
        // Digits as keys: the titles are the user's, their letters may clash.
        QString title = QString::fromStdString(c.title).replace('&', "&&");
        if (shown <= 9) title = QString("&%1 ").arg(shown) + title;
        QAction* action = menu->addAction(title, this, [this, i] { runCleanup(i); });
        action->setObjectName(QString("actCleanup%1").arg(i + 1));
        const bool fits = item && !item->Deleted() && c.AppliesTo(item->IsFolder());
        action->setEnabled(local && fits);
        action->setToolTip(!local  ? tr("Only for items of a scanned folder or drive")
                           : !item ? tr("Select one file or folder")
                           : !fits ? tr("This command is not for this kind of item")
                                   : QString::fromStdString(c.commandLine));
    }
    // A disabled placeholder keeps the menu from holding only the separator and the edit action.
    if (shown == 0) {
        QAction* none = menu->addAction(tr("(&No commands enabled)"));
        none->setEnabled(false);
    }
    menu->addSeparator();
    menu->addAction(actCleanupCommands_);
}

// On acceptance the edited list replaces the one in memory before it is written. If writing fails,
// the user sees the error, but the new list stays in use for this session.
void TfrmDuskmapMain::editCleanupCommands() {
    TCleanupCommandsDialog dialog(cleanupCommands(), this);
    if (dialog.exec() != QDialog::Accepted) return;
    cleanup_ = dialog.Commands();
    if (!Settings()) return;
    try {
        WriteCleanupCommands(*Settings(), *cleanup_);
        Settings()->UpdateFile();
    } catch (const std::exception& e) {
        ShowMessageBox(this, QString::fromUtf8(e.what()), mkError, mbOK);
    }
}

namespace {

// Whether name in dirFd is still the node the scan found: the same kind of entry with the same
// device, inode and birth time (an inode number alone is handed on to the next file made).
bool sameItem(const TScanResult& scan, const TMFT_RECORD* node, int dirFd, const char* name,
              int flags) {
    // statx does not follow a final link or trigger an automount. With AT_EMPTY_PATH and an empty
    // name it examines dirFd itself.
    struct statx sx {};
    if (::statx(dirFd, name, flags | AT_SYMLINK_NOFOLLOW | AT_NO_AUTOMOUNT,
                STATX_BASIC_STATS | STATX_BTIME, &sx) != 0)
        return false;
    const uint64_t inode = scan.InodeOf(node);
    // An inode of 0 from the scan is treated as a mismatch, not as a wildcard. The device is
    // compared too, because inode numbers repeat across file systems.
    if (inode == 0 || sx.stx_ino != inode ||
        makedev(sx.stx_dev_major, sx.stx_dev_minor) != scan.Device())
        return false;
    const bool link = S_ISLNK(sx.stx_mode);
    const bool folder = S_ISDIR(sx.stx_mode);
    // A link must be a reparse-point node. Any other entry must agree on being a folder, and a
    // plain file must not be a reparse point.
    if (link ? !node->Has(kReparsePoint)
             : folder != node->IsFolder() || (!folder && node->Has(kReparsePoint)))
        return false;
    // Birth time is compared only when statx returned it and the scan recorded one.
    if ((sx.stx_mask & STATX_BTIME) && node->CreatedDate != 0 &&
        UnixToDateTime(sx.stx_btime.tv_sec, sx.stx_btime.tv_nsec) != node->CreatedDate)
        return false;
    return true;
}

// The folder holding the item, opened without following a link at its end, when it and the
// item in it are still what the scan found there; -1 otherwise.
int verifiedFolder(const TScanResult& scan, const TMFT_RECORD* rec, const std::string& path) {
    // The path is split at its last slash: "/a" gives folder "/" and name "a". An item without a
    // parent record yields -1.
    const size_t slash = path.rfind('/');
    if (slash == std::string::npos || !rec->ParentMFTRec) return -1;
    const std::string folder = slash == 0 ? "/" : path.substr(0, slash);
    const std::string name = path.substr(slash + 1);
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return -1;
    // Both the opened folder, checked against the parent record, and the item inside it must
    // match. On success the caller owns the descriptor and must close it.
    if (!sameItem(scan, rec->ParentMFTRec, fd, "", AT_EMPTY_PATH) ||
        !sameItem(scan, rec, fd, name.c_str(), 0)) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// Each argument is shell-quoted and the whole is made one line, so the confirmation and outcome
// show exactly what runs.
QString shownCommand(const std::vector<std::string>& arguments) {
    QStringList words;
    for (const std::string& a : arguments)
        words << QString::fromStdString(ShellQuoted(a));
    return OneLine(words.join(' '));
}

} // namespace

// The guards are repeated because a menu built earlier can still trigger this. The command is
// copied, so edits to the list cannot change it while it runs.
void TfrmDuskmapMain::runCleanup(size_t index) {
    if (index >= cleanupCommands().size() || !m_ || !IsFolderWalk(*m_) || comparison_) return;
    const TCleanupCommand command = cleanupCommands()[index];
    const TFileActions::TSelection selection = actions_->OnCollectSelection(false, false, true);
    if (selection.size() != 1 || selection[0].second.group) return;
    const TMFT_RECORD* rec = selection[0].second.rec;
    if (rec->Deleted() || !command.AppliesTo(rec->IsFolder())) return;
    const std::string path = selection[0].first;
    const QString title = QString::fromStdString(command.title);
    std::string error;
    const std::vector<std::string> arguments =
        CleanupArguments(command, CleanupItemOf(path), error);
    // An empty argument list means the command could not be built for this item, and error says
    // why.
    if (arguments.empty()) {
        ShowMessageBox(this, tr("%1: %2").arg(title, QString::fromStdString(error)), mkError, mbOK);
        return;
    }
    const QString gone = tr("%1 is no longer the item that was scanned: nothing was run.")
                             .arg(OneLine(QString::fromStdString(path)));
    // The check before the question keeps the user from confirming a command on an item that has
    // already changed.
    if (int fd = verifiedFolder(*m_, rec, path); fd < 0) {
        ShowMessageBox(this, gone, mkError, mbOK);
        return;
    } else {
        ::close(fd);
    }
    if (command.confirm && ShowMessageBox(this,
                                          tr("Run \"%1\" on %2?\n\n%3")
                                              .arg(title, OneLine(QString::fromStdString(path)),
                                                   shownCommand(arguments)),
                                          mkConfirmation, mbYes | mbNo) != mrYes)
        return;
    // Checked again after the question: the item may have been swapped meanwhile.
    const int folderFd = verifiedFolder(*m_, rec, path);
    if (folderFd < 0) {
        ShowMessageBox(this, gone, mkError, mbOK);
        return;
    }
    const TMFT_RECORD* parent = rec->ParentMFTRec;
    if (command.terminal) {
        const QString terminal = qEnvironmentVariable("TERMINAL", "x-terminal-emulator");
        QStringList rest{"-e"};
        for (const std::string& a : arguments)
            rest << QString::fromStdString(a);
        // The working folder is the item's parent. "/x/y" gives "/x", and "/a" gives rfind 0,
        // raised to 1, so "/".
        const std::string folder = path.substr(0, std::max<size_t>(path.rfind('/'), 1));
        if (!StartDetachedChild(terminal, rest, QString::fromStdString(folder)))
            static_cast<TElidedLabel*>(Status())->SetFullText(tr("Cannot start the terminal") +
                                                              " " + terminal);
    } else {
        // Here the command runs from the verified folder descriptor, so it works in the folder
        // that passed the check.
        const TCleanupOutcome outcome = RunCleanupCommand(this, title, arguments, folderFd);
        ShowCleanupOutcome(this, title, shownCommand(arguments), outcome);
    }
    ::close(folderFd);
    // Whatever the command did or failed to do, the rows it touched are read again.
    const TMFT_RECORD* target =
        command.refresh == TCleanupCommand::TRefresh::None ? nullptr
        : command.refresh == TCleanupCommand::TRefresh::Item && rec->IsFolder() && !rec->Deleted()
            ? rec
            : parent;
    // Refresh None reads nothing. Item re-reads the item only when it is a live folder, and every
    // other case re-reads the parent. A command started in a terminal is detached, so nothing is
    // read again after it.
    if (target && !target->Deleted() && !command.terminal)
        watch_->ReplaceFolder(target, WalkSubtree(m_->GetFullPath(target)));
}

} // namespace duskmap
