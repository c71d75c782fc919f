// SPDX-License-Identifier: MIT
// The main window's menus, keys, item menu, drops and exports.
#include <tuple>

#include <QAction>
#include <QActionGroup>
#include <QApplication>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QDateTime>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFileDialog>
#include <QFileInfo>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QMenu>
#include <QMenuBar>
#include <QMimeData>
#include <QPushButton>
#include <QUrl>

#include "engine/ncdu_source.h"
#include "export/export_file_data.h"
#include "export/export_file_types.h"
#include "gui/about_dialog.h"
#include "gui/child_process.h"
#include "gui/column_fit.h"
#include "gui/drive_bar.h"
#include "gui/dump_mft.h"
#include "gui/duplicates_panel.h"
#include "gui/file_actions.h"
#include "gui/file_type_table.h"
#include "gui/file_view.h"
#include "gui/folder_tree.h"
#include "gui/main_window.h"
#include "gui/message_box.h"
#include "gui/treemap_panel.h"
#include "views/qt/tree_model.h"

namespace duskmap {

QAction* TfrmDuskmapMain::addAction(QMenu* menu, const QString& name, const QString& caption,
                                    QKeySequence key, std::function<void()> handler, bool enabled) {
    QAction* action = menu->addAction(caption, this, std::move(handler));
    action->setObjectName(name);
    action->setShortcut(key);
    action->setEnabled(enabled);
    return action;
}

// Builds the File menu, then the live actions, then the Options menu; the unit, toggle and About
// entries below connect to handlers in this window, so the menus must exist before any handler is
// triggered.
void TfrmDuskmapMain::buildActions() {
    // Both "Select" entries share this path: it ignores the request while a scan runs, otherwise
    // it switches the drive bar to the requested kind and then scans with true, whereas F5 scans
    // with false.
    const auto chooseKind = [this](TDriveKind kind) {
        if (ScanInProgress_) return;
        driveBar_->SelectKind(kind);
        actScanExecute(true);
    };
    QMenu* file = menuBar()->addMenu(tr("&File"));
    addAction(file, "actScan", tr("&Scan"), Qt::Key_F5, [this] { actScanExecute(false); });
    addAction(file, "actSelectFolder", tr("Select &Folder..."), Qt::Key_F3,
              [chooseKind] { chooseKind(DT_FOLDER); });
    addAction(file, "actSelectCSV", tr("Select &CSV file..."), Qt::SHIFT | Qt::Key_F3,
              [chooseKind] { chooseKind(DT_CSVFILE); });
    addAction(file, "actNewInstance", tr("&New Instance"), Qt::CTRL | Qt::Key_N,
              [] { StartDetachedChild(QCoreApplication::applicationFilePath(), {}); });
    file->addSeparator();
    addAction(file, "actResetTreeExpansion", tr("&Reset tree expansion"), Qt::Key_F4,
              [this] { actResetTreeExpansionExecute(); });
    // Select Parent and Reselect Child start disabled and are kept in members, because
    // keyPressEvent checks their enabled state before running the keypad shortcuts.
    actSelectParent_ = addAction(
        file, "actSelectParent", tr("Select &Parent"), Qt::Key_F6,
        [this] { actSelectParentExecute(); }, false);
    actReselectChild_ = addAction(
        file, "actReselectChild", tr("Reselect C&hild"), Qt::Key_F7,
        [this] { actReselectChildExecute(); }, false);
    // The folder tree's signal sets Reselect Child's enabled state directly, so it follows the
    // tree with no code in this window.
    connect(vst_, &TFolderTree::reselectChildChanged, actReselectChild_, &QAction::setEnabled);
    actZoom_ = addAction(
        file, "actZoom", tr("&Zoom Treemap"), Qt::Key_F10, [this] { actZoomExecute(); }, false);
    actUnzoom_ = addAction(
        file, "actUnzoom", tr("&Unzoom Treemap"), Qt::Key_F11, [this] { actUnzoomExecute(); },
        false);
    // Every action pushed into scanActions_ starts disabled and is kept in that one list, so the
    // whole group can be switched together.
    scanActions_.push_back(addAction(
        file, "actExportTreemap", tr("Save Treemap &Image as .png file"), Qt::CTRL | Qt::Key_S,
        [this] { exportTreemap(); }, false));
    file->addSeparator();
    scanActions_.push_back(addAction(
        file, "actExplorerHere", tr("Show in File &Manager"), Qt::CTRL | Qt::Key_E,
        [this] { actions_->ShowInFileManager(); }, false));
    scanActions_.push_back(addAction(
        file, "actCommandPromptHere", tr("Open &Terminal Here"), Qt::CTRL | Qt::Key_P,
        [this] { actions_->OpenTerminalHere(); }, false));
    scanActions_.push_back(addAction(
        file, "actCopyPath", tr("C&opy Path"), Qt::CTRL | Qt::Key_C,
        [this] { actions_->CopyPath(); }, false));
    file->addSeparator();
    scanActions_.push_back(addAction(
        file, "actDeleteRecycle", tr("Mo&ve to Trash"), Qt::Key_Delete,
        [this] { actions_->Delete(true); }, false));
    scanActions_.push_back(addAction(
        file, "actDeleteNoRecycle", tr("&Delete (No undelete possible)"),
        Qt::SHIFT | Qt::Key_Delete, [this] { actions_->Delete(false); }, false));
    file->addSeparator();
    // Off for CSV and MFT files: they hold no file contents (set after each scan).
    addAction(
        file, "actFindDuplicates", tr("Loo&k for Duplicate Files"), Qt::CTRL | Qt::Key_D,
        [this] {
            // The duplicates page is brought forward before the search starts, so its results
            // appear on the page that is showing.
            PageControl1_->setCurrentWidget(duplicates_);
            duplicates_->Find();
        },
        false);
    scanActions_.push_back(addAction(
        file, "actExport", tr("&Export to CSV file..."), Qt::CTRL | Qt::ALT | Qt::Key_E,
        [this] { exportCsv(); }, false));
    scanActions_.push_back(addAction(
        file, "actCompare", tr("Compare &with Earlier Scan..."), {}, [this] { chooseBaseline(); },
        false));
    scanActions_.push_back(addAction(
        file, "actSaveBaseline", tr("Save Scan as Baseline for Comparin&g..."), {},
        [this] { chooseBaselineTarget(); }, false));
    scanActions_.push_back(addAction(
        file, "actExportVisible", tr("Copy file and size info to clip&board"),
        Qt::CTRL | Qt::ALT | Qt::Key_C, [this] { copyVisibleTree(); }, false));
    scanActions_.push_back(addAction(
        file, "actExportFileTypes", tr("Export File T&ypes to CSV file..."),
        Qt::CTRL | Qt::ALT | Qt::Key_F, [this] { exportFileTypes(); }, false));
    actDumpMft_ = addAction(
        file, "actDumpMFT", tr("Dump MFT Fi&le"), {}, [this] { dumpMftFile(); }, false);
    file->addSeparator();
    addAction(file, "actCheckForUpdatesNow", tr("Check for upd&ates now"), {}, [] {});
    file->addSeparator();
    // addAction sets one shortcut; setShortcuts below replaces it with two, so both Ctrl+Q and
    // Alt+F4 close the window.
    addAction(file, "actExit", tr("E&xit"), Qt::CTRL | Qt::Key_Q, [this] {
        close();
    })->setShortcuts({Qt::CTRL | Qt::Key_Q, Qt::ALT | Qt::Key_F4});
    // Shift+F10 asks the focused panel for its menu as the Menu key does.
    auto* menuKey = new QAction(this);
    menuKey->setObjectName("actContextMenuKey");
    menuKey->setShortcut(Qt::SHIFT | Qt::Key_F10);
    // The event carries the Keyboard reason and the focused widget's centre, in both local and
    // global coordinates, so the widget handles it as it would a Menu-key press.
    connect(menuKey, &QAction::triggered, this, [] {
        QWidget* focused = QApplication::focusWidget();
        if (!focused) return;
        const QPoint at = focused->rect().center();
        QContextMenuEvent event(QContextMenuEvent::Keyboard, at, focused->mapToGlobal(at));
        QApplication::sendEvent(focused, &event);
    });
    // The action sits in no menu, so it is added to the window itself for its shortcut to work;
    // QMainWindow:: is spelled out because this class's own addAction overload hides the base one.
    QMainWindow::addAction(menuKey);

    buildLiveActions(file);
    QMenu* options = menuBar()->addMenu(tr("&Options"));
    // The group is exclusive by default, so checking one unit unchecks the other five; Dynamic is
    // the only one checked at start.
    auto* units = new QActionGroup(this);
    // QT_TR_NOOP only marks the captions for translation; tr(caption) in the loop translates them
    // when the menu is built.
    const std::tuple<const char*, const char*, TDisplayUnitMode> kUnits[] = {
        {"actDisplayDynamic", QT_TR_NOOP("Display &Dynamic values"), TDisplayUnitMode::Dynamic},
        {"actDisplayBytes", QT_TR_NOOP("Display &Byte values"), TDisplayUnitMode::Bytes},
        {"actDisplayKB", QT_TR_NOOP("Display &KB values"), TDisplayUnitMode::KB},
        {"actDisplayMB", QT_TR_NOOP("Display &MB values"), TDisplayUnitMode::MB},
        {"actDisplayGB", QT_TR_NOOP("Display &GB values"), TDisplayUnitMode::GB},
        {"actDisplayTB", QT_TR_NOOP("Display &TB values"), TDisplayUnitMode::TB}};
    for (const auto& [name, caption, mode] : kUnits) {
        QAction* action = options->addAction(tr(caption));
        action->setObjectName(name);
        action->setCheckable(true);
        action->setChecked(mode == TDisplayUnitMode::Dynamic);
        units->addAction(action);
        // mode is copied into the lambda under its own name, so each action sets the unit of its
        // own table entry.
        connect(action, &QAction::triggered, this, [this, unit = mode] { SetSizeUnit(unit); });
    }
    options->addSeparator();
    // The helper returns the action so that callers can keep it in a member or give it a shortcut.
    const auto checkable = [options](const QString& name, const QString& caption, bool checked,
                                     bool enabled = true) {
        QAction* action = options->addAction(caption);
        action->setObjectName(name);
        action->setCheckable(true);
        action->setChecked(checked);
        action->setEnabled(enabled);
        return action;
    };
    checkable("actWindowsContextMenu", tr("File manager &integration"), false);
    checkable("actRunAsAdmin", tr("Always &Run as Administrator"), false, false);
    checkable("actCheckForUpdates", tr("&Check for updates"), true);
    actAutoScan_ = checkable("actAutoScan", tr("&Auto scan after making selection"), true);
    options->addSeparator();
    QAction* showTypes = checkable("actShowFileTypes", tr("Show File T&ypes"), true);
    showTypes->setShortcut(Qt::Key_F8);
    connect(showTypes, &QAction::toggled, vstExt_, &QWidget::setVisible);
    actShowTreemap_ = checkable("actShowTreemap", tr("Show Treema&p"), true);
    actShowTreemap_->setShortcut(Qt::Key_F9);
    // Shown again, the panel asks for a drawing once the layout has given it its size.
    connect(actShowTreemap_, &QAction::toggled, this, [this](bool on) {
        // Hiding the treemap clears TreemapRoot_, so the zoom is dropped; an export then starts
        // from the top row, and the zoom actions are updated for the hidden panel.
        if (!on) TreemapRoot_ = {};
        treemap_->setVisible(on);
        updateZoomActions();
    });
    actShowAllocatedSize_ =
        checkable("actShowAllocatedSize", tr("Show A&llocated Size on Treemap"), false);
    actShowFreeSpace_ = checkable("actShowFreeSpace", tr("Show &Free Space on Treemap"), false);
    options->setToolTipsVisible(true); // says why free space is off for some sources
    // Switching either allocated size or free space redraws the treemap with the new option.
    for (QAction* action : {actShowAllocatedSize_, actShowFreeSpace_})
        connect(action, &QAction::toggled, this, &TfrmDuskmapMain::DrawTreemap);
    // Only Changes and Colour by Change start disabled.
    actOnlyChanges_ = checkable("actOnlyChanges", tr("Only c&hanges in the tree"), false, false);
    connect(actOnlyChanges_, &QAction::toggled, this, &TfrmDuskmapMain::setOnlyChanges);
    actColourByChange_ =
        checkable("actColourByChange", tr("Color Treemap by Chang&e"), false, false);
    connect(actColourByChange_, &QAction::toggled, this, &TfrmDuskmapMain::DrawTreemap);
    addAction(options, "actSetColors", tr("C&olors..."), {}, [this] { actSetColorsExecute(); });
    buildCleanupOption(options);
    options->addSeparator();
    options->addAction(tr("La&nguage..."))->setObjectName("actLanguage");
    // The window's menus have no Help; the About box closes Options.
    options->addSeparator();
    addAction(options, "actAbout", tr("About Du&skmap..."), {}, [this] { TfrmAbout(this).exec(); });
}

// Writes the new unit into the model's format and then tells every view that shows sizes, so that
// the tree, the status line, the file types table, the file list and the duplicates panel all use
// the same unit.
void TfrmDuskmapMain::SetSizeUnit(TDisplayUnitMode mode) {
    Model()->Format().mode = mode;
    emit Model()->layoutAboutToBeChanged(); // nothing moves; every size is written anew
    emit Model()->layoutChanged();
    // The columns are refitted after the layout signals, so their widths are measured against the
    // text in the new unit.
    vst_->Columns()->Fit();
    vst_->viewport()->update();
    vstExt_->SetFormat(Format());
    UpdateStatusPanel();
    UpdateTreeSelectionSummary();
    files_->SetFormat(Format());
    duplicates_->SetFormat(Format());
}

// Each keypad key acts only while its action is enabled; otherwise, and for every other key, the
// event goes on to QMainWindow.
void TfrmDuskmapMain::keyPressEvent(QKeyEvent* event) {
    // The keypad's "/" and "*" select the parent and the child again, wherever the focus is;
    // "+" and "-" zoom the treemap in and out.
    if (event->modifiers() & Qt::KeypadModifier) {
        if (event->key() == Qt::Key_Plus && actZoom_->isEnabled()) return actZoomExecute();
        if (event->key() == Qt::Key_Minus && actUnzoom_->isEnabled()) return actUnzoomExecute();
        if (event->key() == Qt::Key_Slash && actSelectParent_->isEnabled())
            return actSelectParentExecute();
        if (event->key() == Qt::Key_Asterisk && actReselectChild_->isEnabled())
            return actReselectChildExecute();
    }
    QMainWindow::keyPressEvent(event);
}

void TfrmDuskmapMain::copyVisibleTree() {
    // Nothing is copied before a scan has produced rows, or while the Export action is disabled.
    if (!Model()->Rows() || !Action("actExport")->isEnabled()) return;
    std::vector<TRowRef> rows;
    // Only the row of each collected pair is kept; the paths are not used here.
    for (const auto& [path, row] :
         Model()->Rows()->CollectSelection(vst_->SelectedRows(), false, true, false))
        rows.push_back(row);
    QGuiApplication::clipboard()->setText(vst_->VisibleOutline(rows));
}

// Builds and runs a modal menu for the current selection, and shows nothing when there are no rows
// or the selection is empty.
void TfrmDuskmapMain::showItemMenu(QPoint globalPos) {
    if (!Model()->Rows() || actions_->OnCollectSelection(false, false, false).empty()) return;
    QMenu menu(this);
    // These entries are the window's own actions, so their enabled state and shortcuts match the
    // File menu.
    for (const char* name : {"actExplorerHere", "actCommandPromptHere", "actCopyPath", "actExport",
                             "actExportVisible"})
        menu.addAction(Action(name));
    // The desktop's own menu names the program alone; said in full where the pointer rests.
    QAction* another = menu.addAction(kProgramName, actions_, &TFileActions::OpenInNewInstance);
    another->setToolTip(tr("Scan the folder in a new Duskmap window"));
    another->setStatusTip(another->toolTip());
    QAction* open = Action("actOpen");
    if (!open->isEnabled()) another->setEnabled(false);
    menu.setToolTipsVisible(true);
    menu.addSeparator();
    // Showing in the file manager, the terminal and copying the path are the actions above.
    QAction* openHere = menu.addAction(tr("Ope&n"), actions_, &TFileActions::Open);
    openHere->setEnabled(open->isEnabled());
    openHere->setToolTip(open->toolTip());
    for (const auto& [caption, name, toTrash] :
         {std::tuple{tr("Move to Trash"), "actDeleteRecycle", true},
          std::tuple{tr("Delete permanently"), "actDeleteNoRecycle", false}}) {
        QAction* item =
            menu.addAction(caption, actions_, [this, trash = toTrash] { actions_->Delete(trash); });
        item->setEnabled(Action(name)->isEnabled());
        item->setToolTip(Action(name)->toolTip());
    }
    menu.addSeparator();
    for (const char* name : {"actZoom", "actUnzoom", "actSelectParent"})
        menu.addAction(Action(name));
    // The Refresh entry is updated before it is added, so it reflects the selection at the moment
    // the menu opens.
    updateRefreshSelected();
    menu.addAction(actRefreshSelected_);
    QMenu* cleanup = menu.addMenu(tr("C&leanup"));
    cleanup->setObjectName("mnuItemCleanup");
    // The cleanup submenu is filled each time the menu opens; it and the menu's other entries go
    // away with the menu when exec returns.
    fillCleanupMenu(cleanup);
    menu.exec(globalPos);
}

void TfrmDuskmapMain::dragEnterEvent(QDragEnterEvent* event) {
    // Any drag that carries URLs is accepted here; the file itself is checked only on drop.
    if (event->mimeData()->hasUrls()) event->acceptProposedAction();
}

void TfrmDuskmapMain::dropEvent(QDropEvent* event) {
    const QList<QUrl> urls = event->mimeData()->urls();
    // Only the first URL is used, and only if it is a local file; otherwise the drop is left
    // unaccepted.
    if (urls.isEmpty() || !urls.first().isLocalFile()) return;
    event->acceptProposedAction();
    DoDragDropFilename(urls.first().toLocalFile());
}

// Returns false, and changes nothing, while a scan runs, while the Scan button is disabled, or
// when the path is not a regular file with a .mft or .csv suffix (compared in lower case) or an
// ncdu export.
bool TfrmDuskmapMain::DoDragDropFilename(const QString& file) {
    if (ScanInProgress_ || !driveBar_->ScanButton()->isEnabled()) return false;
    const QString suffix = QFileInfo(file).suffix().toLower();
    // The isFile test comes first, so IsNcduExport only runs on an existing regular file.
    const bool ncdu = QFileInfo(file).isFile() && IsNcduExport(file.toStdString());
    if (!QFileInfo(file).isFile() || (suffix != "mft" && suffix != "csv" && !ncdu)) return false;
    DragDropFilename_ = file;
    // The ncdu check wins over the suffix: a file named "x.CSV" gives suffix "csv" and DT_CSVFILE,
    // unless IsNcduExport accepts it, in which case it gives DT_NCDUFILE.
    dragKind_ = ncdu ? DT_NCDUFILE : suffix == "mft" ? DT_MFTFILE : DT_CSVFILE;
    driveBar_->SelectKind(dragKind_);
    // Outside the drop, so that the drag source is let go first.
    timDoDragDrop_.start();
    return true;
}

void TfrmDuskmapMain::exportTreemap() {
    actExportTreemapExecute();
}

bool TfrmDuskmapMain::confirmOverwrite(const QString& file) {
    // Returns true when the file does not exist or the user answers Yes; the save dialogs pass
    // DontConfirmOverwrite, so this box is the only question asked.
    return !QFileInfo::exists(file) ||
           ShowMessageBox(this, tr("Overwrite existing file?") + "\n" + file, mkConfirmation,
                          mbYes | mbNo) == mrYes;
}

void TfrmDuskmapMain::exportCsv() {
    if (!m_) return;
    // The suggested name carries the current time as fourteen digits, year down to seconds, so
    // repeated exports suggest different names.
    const QString file = QFileDialog::getSaveFileName(
        this, tr("Export to CSV file..."),
        "Duskmap_" + QDateTime::currentDateTime().toString("yyyyMMddHHmmss") + ".csv",
        ".csv (*.csv)", nullptr, QFileDialog::DontConfirmOverwrite);
    if (file.isEmpty() || !confirmOverwrite(file)) return;
    try {
        // The rows of the page that is showing: the tree, or the file list in its order.
        TFileDataExportOptions options;
        options.skipRemoved = true;
        // On the file list page, the selected rows are exported, or every listed row when none is
        // selected; on other pages, the tree's selected rows are passed.
        if (PageControl1_->currentWidget() == files_) {
            const std::vector<TRowRef> selected = files_->SelectedRows();
            ExportFileData(*Model()->Rows(), file.toStdString(), options,
                           selected.empty() ? files_->ListedRows() : selected);
        } else {
            ExportFileData(*Model()->Rows(), file.toStdString(), options, vst_->SelectedRows());
        }
        ShowMessageBox(this, tr("Export complete."), mkInformation, mbOK);
    } catch (const std::exception& e) {
        ShowMessageBox(this, tr("Error") + ": " + QString::fromUtf8(e.what()), mkError, mbOK);
    }
}

void TfrmDuskmapMain::exportFileTypes() {
    if (!m_) return;
    const QString file = QFileDialog::getSaveFileName(
        this, tr("Export File Types to CSV file..."),
        "Duskmap_FT_" + QDateTime::currentDateTime().toString("yyyyMMddHHmmss") + ".csv",
        ".csv (*.csv)", nullptr, QFileDialog::DontConfirmOverwrite);
    if (file.isEmpty() || !confirmOverwrite(file)) return;
    try {
        // With no top row the folder total passed on is 0.
        const TRowRef top = Model()->Rows()->TopRow();
        // In the order the table shows them.
        const auto rows = vstExt_->InDisplayOrder(
            MakeExtRows(stats_, top ? m_->Totals(top.rec).SubFoldersTotSize : 0));
        ExportFileTypes(rows, fass_, file.toStdString());
        ShowMessageBox(this, tr("Export complete."), mkInformation, mbOK);
    } catch (const std::exception& e) {
        ShowMessageBox(this, tr("Error") + ": " + QString::fromUtf8(e.what()), mkError, mbOK);
    }
}

void TfrmDuskmapMain::dumpMftFile() {
    const TDrive* drive = driveBar_->CurrentDrive();
    // A running scan, no current drive and a non-NTFS drive all lead to the same warning and
    // return.
    if (ScanInProgress_ || !drive || drive->kind != DT_NTFS) {
        ShowMessageBox(this, tr("Please select an NTFS formatted drive."), mkWarning, mbOK);
        return;
    }
    // The menu bar is disabled while the dump runs, so no menu action can start during it.
    menuBar()->setEnabled(false);
    DumpMftFile(this, *drive, *driveBar_);
    menuBar()->setEnabled(true);
}

} // namespace duskmap
