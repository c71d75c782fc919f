// SPDX-License-Identifier: MIT
#include "gui/main_window.h"

#include <algorithm>

#include <QAction>
#include <QActionGroup>
#include <QApplication>
#include <QCloseEvent>
#include <QComboBox>
#include <QCursor>
#include <QDateTime>
#include <QDir>
#include <QFileDialog>
#include <QLabel>
#include <QLocale>
#include <QMenu>
#include <QMenuBar>
#include <QPushButton>
#include <QScreen>
#include <QSplitter>
#include <QStatusBar>
#include <QTabWidget>
#include <QToolTip>
#include <QTreeView>
#include <QVBoxLayout>

#include "base/debug_log.h"
#include "base/program_options.h"
#include "engine/ncdu_source.h"
#include "engine/scan_compare.h"
#include "gui/drive_bar.h"
#include "gui/duplicates_panel.h"
#include "gui/elided_label.h"
#include "gui/file_actions.h"
#include "gui/file_type_table.h"
#include "gui/file_view.h"
#include "gui/folder_tree.h"
#include "gui/message_box.h"
#include "gui/mft_helper_run.h"
#include "gui/removal_watch.h"
#include "gui/translator.h"
#include "gui/treemap_panel.h"
#include "gui/unread_folders_dialog.h"
#include "gui/window_settings.h"
#include "settings/ini_file.h"
#include "views/qt/file_list_model.h"
#include "views/qt/tree_model.h"
#include "views/scan_warnings.h"

namespace duskmap {

namespace {

// The smallest width at which the top panel and the tree's columns stay usable.
constexpr int kMinimumWidth = 865;

} // namespace

TfrmDuskmapMain::TfrmDuskmapMain(QWidget* parent, const std::string& settingsFile)
    : QMainWindow(parent) {
    // Numbers as the user's locale writes them ("1,5 GB" under a German one), whatever the
    // language of the captions.
    UseLocaleNumberSeparators();
    setWindowTitle(kProgramName);
    // The widgets are built before the actions, and the status panel needs the drive bar that
    // buildUi creates.
    buildUi();
    buildActions();
    UpdateStatusPanel();
    // The scanner reports through these callbacks; progress and phases go to the drive bar and the
    // status line.
    scanner_.OnProgress = [this](int32_t p, int64_t files, int64_t folders) {
        ScanProgress(p, files, folders);
    };
    scanner_.OnPhase = [this](TScanPhase phase) {
        ScanPhase(QString::fromStdString(Translate(ScanPhaseName(phase))));
    };
    setMinimumWidth(kMinimumWidth);
    resize(1280, 800);
    if (const QScreen* screen = QGuiApplication::primaryScreen()) {
        const QSize available = screen->availableSize();
        // Example: with 1920 × 1080 available the window becomes max(1728, 865) × 972. With 800
        // pixels available it becomes max(720, 800) = 800 wide, which still meets the minimum
        // width.
        resize(std::max(available.width() * 9 / 10, std::min(kMinimumWidth, available.width())),
               available.height() * 9 / 10);
    }
    loadSettings(settingsFile);
    buildIntegration(); // after the settings, which it reads and writes through
}

TfrmDuskmapMain::~TfrmDuskmapMain() {
    // All three drop the scan here, before the members that hold it are destroyed.
    files_->SetScan(nullptr); // its search workers end before the scan goes
    duplicates_->SetScan(nullptr, false);
    Model()->SetScan(nullptr);
}

TTreeModel* TfrmDuskmapMain::Model() const {
    return vst_->Model();
}
QComboBox* TfrmDuskmapMain::DriveBox() const {
    return driveBar_->DriveBox();
}
QLabel* TfrmDuskmapMain::SelectionSummary() const {
    return sbTreeSummary_;
}
QLabel* TfrmDuskmapMain::HotPath() const {
    return sbTreeHot_;
}
QLabel* TfrmDuskmapMain::Status() const {
    return driveBar_->Status();
}
QPushButton* TfrmDuskmapMain::CancelButton() const {
    return driveBar_->CancelButton();
}
const TSizeFormat& TfrmDuskmapMain::Format() const {
    return Model()->Format();
}
// The lookup is by object name and gives nullptr when no action has that name.
QAction* TfrmDuskmapMain::Action(const QString& objectName) const {
    return findChild<QAction*>(objectName);
}

void TfrmDuskmapMain::buildUi() {
    auto* central = new QWidget(this);
    auto* layout = new QVBoxLayout(central);
    driveBar_ = new TDriveBar(central);
    layout->addWidget(driveBar_);

    auto* vertical = new QSplitter(Qt::Vertical, central);
    auto* horizontal = new QSplitter(Qt::Horizontal, vertical);
    PageControl1_ = new QTabWidget(horizontal);
    PageControl1_->setObjectName("PageControl1");
    vst_ = new TFolderTree(PageControl1_);
    files_ = new TFileView(PageControl1_);
    PageControl1_->addTab(vst_, tr("Tree View"));
    PageControl1_->addTab(files_, tr("File View"));
    vstExt_ = new TFileTypeTable(horizontal);
    horizontal->addWidget(PageControl1_);
    horizontal->addWidget(vstExt_);
    // The tabs get three parts of the width and the file-type table one; the upper part gets three
    // parts of the height and the treemap two.
    horizontal->setStretchFactor(0, 3);
    horizontal->setStretchFactor(1, 1);
    treemap_ = new TTreemapPanel(vertical);
    vertical->addWidget(horizontal);
    vertical->addWidget(treemap_);
    vertical->setStretchFactor(0, 3);
    vertical->setStretchFactor(1, 2);
    spTreemap_ = vertical;
    spExt_ = horizontal;
    layout->addWidget(vertical, 1);
    setCentralWidget(central);

    // Both labels take an equal stretch in the status bar; the path shortens in the middle, so
    // both of its ends stay visible.
    sbTreeSummary_ = new TElidedLabel(this, Qt::ElideRight);
    sbTreeSummary_->setAccessibleName(tr("Selection summary"));
    sbTreeHot_ = new TElidedLabel(this, Qt::ElideMiddle);
    sbTreeHot_->setAccessibleName(tr("Path under the pointer"));
    statusBar()->addWidget(sbTreeSummary_, 1);
    statusBar()->addWidget(sbTreeHot_, 1);
    btnUnread_ = new QPushButton(tr("Folders Not &Read..."), this);
    btnUnread_->setObjectName("btnUnreadFolders");
    btnUnread_->setAccessibleName(tr("Show the folders not read completely"));
    // Hidden until a scan leaves folders that were not read completely; ScanSource shows it then.
    btnUnread_->setVisible(false);
    statusBar()->addPermanentWidget(btnUnread_);
    connect(btnUnread_, &QPushButton::clicked, this, [this] {
        // Nothing happens without a scan, since the dialog lists that scan's incomplete folders.
        if (!m_) return;
        TUnreadFoldersDialog dialog(this, m_->FIncompleteFolders, m_->FIncompleteFolderPaths);
        dialog.exec();
    });

    // A scan started from the drive bar always asks for the folder or file.
    connect(driveBar_, &TDriveBar::scanRequested, this, [this] { actScanExecute(true); });
    connect(driveBar_, &TDriveBar::cancelRequested, this, [this] { scanner_.Cancel(); });
    connect(driveBar_, &TDriveBar::driveActivated, this, &TfrmDuskmapMain::cbDriveSelect);
    connect(driveBar_, &TDriveBar::drivesChanged, this, &TfrmDuskmapMain::drivesChanged);
    // The drive box's item menu: a mounted file system read from its tables, or walked.
    scanner_.ForceWalk = ProgramOptions().Walk;
    DriveBox()->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(DriveBox(), &QWidget::customContextMenuRequested, this, [this](QPoint pos) {
        QMenu menu(this);
        QAction* walk = menu.addAction(tr("Walk the folders instead of reading the tables"));
        walk->setCheckable(true);
        walk->setChecked(scanner_.ForceWalk);
        // The option is stored only when the walk item was chosen; closing the menu any other way
        // changes nothing.
        if (menu.exec(DriveBox()->mapToGlobal(pos)) == walk) scanner_.ForceWalk = walk->isChecked();
    });
    connect(vst_->selectionModel(), &QItemSelectionModel::selectionChanged, this,
            &TfrmDuskmapMain::UpdateTreeSelectionSummary);
    connect(vst_, &TFolderTree::hotPathChanged, sbTreeHot_, &TElidedLabel::SetFullText);
    connect(vstExt_, &TFileTypeTable::selectRequested, this, &TfrmDuskmapMain::mnuExtSelectClick);
    connect(vstExt_, &TFileTypeTable::exportRequested, this, &TfrmDuskmapMain::exportFileTypes);
    connect(treemap_, &TTreemapPanel::redrawRequested, this, &TfrmDuskmapMain::DrawTreemap);
    setAcceptDrops(true);
    // A dropped source is scanned from this timer, outside the drop event, using dragKind_ and
    // DragDropFilename_ as they are when it fires.
    timDoDragDrop_.setSingleShot(true);
    timDoDragDrop_.setInterval(10);
    connect(&timDoDragDrop_, &QTimer::timeout, this,
            [this] { ScanSource(dragKind_, DragDropFilename_); });
    vst_->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(vst_, &QWidget::customContextMenuRequested, this, [this](const QPoint& at) {
        const QModelIndex index = vst_->indexAt(at);
        // A right click on a row that is not selected makes that row the only selection. A click
        // on a selected row keeps the whole selection for the menu.
        if (index.isValid() && !vst_->selectionModel()->isRowSelected(index.row(), index.parent()))
            vst_->selectionModel()->setCurrentIndex(index, QItemSelectionModel::ClearAndSelect |
                                                               QItemSelectionModel::Rows);
        showItemMenu(vst_->viewport()->mapToGlobal(at));
    });
    actions_ = new TFileActions(this);
    // The actions work on the selection of the page that is showing.
    actions_->OnCollectSelection = [this](bool foldersOfFiles, bool skipNested, bool groupAsRow) {
        const TTreeRows* rows = Model()->Rows();
        if (!rows) return TFileActions::TSelection();
        const std::vector<TRowRef> selected =
            PageControl1_->currentWidget() == files_        ? files_->SelectedRows()
            : PageControl1_->currentWidget() == duplicates_ ? duplicates_->SelectedRows()
                                                            : vst_->SelectedRows();
        return rows->CollectSelection(selected, foldersOfFiles, skipNested, groupAsRow);
    };
    connect(files_, &TFileView::itemMenuRequested, this, &TfrmDuskmapMain::showItemMenu);
    actions_->OnGetRows = [this] { return Model()->Rows(); };
    // Example: with the sorted list {"/a/b", "/a/bc/d"}, "/a/b" is found directly, and "/a/bc"
    // matches through "/a/bc/d". "/a/x" matches nothing. The separator added before the search
    // keeps "/a/b" from matching "/a/bc/d".
    actions_->OnCheckNotReadCompletely = [this](const std::string& path) {
        if (!m_) return false;
        // The list is sorted: the folders below path follow path and its separator.
        const std::vector<std::string>& unread = m_->FIncompleteFolderPaths;
        if (std::binary_search(unread.begin(), unread.end(), path)) return true;
        const std::string below = path.ends_with('/') ? path : path + '/';
        const auto it = std::lower_bound(unread.begin(), unread.end(), below);
        return it != unread.end() && it->starts_with(below);
    };
    actions_->OnGetFormat = [this] { return Format(); };
    connect(actions_, &TFileActions::status, this, [this](const QString& text) {
        static_cast<TElidedLabel*>(Status())->SetFullText(text);
    });
    heldActions_ = new QActionGroup(this);
    // The group is used only to switch its actions off and on together, not to make one of them
    // exclusive.
    heldActions_->setExclusionPolicy(QActionGroup::ExclusionPolicy::None);
    watch_ = new TRemovalWatch(this);
    // The watch is told when a treemap drawing is under way.
    watch_->Busy = [this] { return drawing_; };
    connect(actions_, &TFileActions::removed, watch_, &TRemovalWatch::MarkRemoved);
    connect(actions_, &TFileActions::partlyRemoved, watch_, &TRemovalWatch::CheckVanished);
    connect(watch_, &TRemovalWatch::rowsStruck, this, [this] {
        vst_->viewport()->update();
        files_->List()->viewport()->update();
        treemapSelectionChanged();
    });
    // Rows that came or went: the file list is made again with the totals.
    connect(watch_, &TRemovalWatch::nodesChanged, this, [this] { reloadFiles_ = true; });
    connect(watch_, &TRemovalWatch::totalsChanged, this, &TfrmDuskmapMain::totalsChanged);
    // A file list load that reads the records is stopped before they change, and marked to load
    // again in totalsChanged.
    connect(watch_, &TRemovalWatch::aboutToChangeRecords, this, [this] {
        if (files_->StopLoadForChange()) reloadFiles_ = true;
    });
    connect(watch_, &TRemovalWatch::watchLimitReached, this, [this](qulonglong watched) {
        statusBar()->showMessage(
            tr("Only %1 folders are watched for removals: the system's limit of watches "
               "(fs.inotify.max_user_watches) was reached.")
                .arg(watched));
    });
    auto* open = new QAction(tr("Open file or folder"), vst_);
    open->setObjectName("actOpen");
    open->setShortcuts({Qt::Key_Return, Qt::Key_Enter});
    // WidgetShortcut limits Return and Enter to the tree while it has the focus, so they do not
    // open rows from other widgets.
    open->setShortcutContext(Qt::WidgetShortcut);
    connect(open, &QAction::triggered, this, [this] { actions_->Open(); });
    vst_->addAction(open);
    connect(treemap_, &TTreemapPanel::hovered, this, &TfrmDuskmapMain::treemapHovered);
    connect(treemap_, &TTreemapPanel::clicked, this, &TfrmDuskmapMain::treemapClicked);
    connect(treemap_, &TTreemapPanel::contextMenuRequested, this,
            &TfrmDuskmapMain::treemapContextMenu);
    connect(vst_->selectionModel(), &QItemSelectionModel::selectionChanged, this,
            &TfrmDuskmapMain::treemapSelectionChanged);
    // The file list's selection is framed while its page shows; a reload empties it silently.
    connect(files_->List()->selectionModel(), &QItemSelectionModel::selectionChanged, this,
            &TfrmDuskmapMain::treemapSelectionChanged);
    connect(files_->Model(), &QAbstractItemModel::modelReset, this,
            &TfrmDuskmapMain::treemapSelectionChanged);
    // The tree keeps at least 90 pixels above the treemap; the treemap at least 30.
    horizontal->setMinimumHeight(90);
    // Neither pane can be dragged to nothing; together with the minimum heights, the tree and the
    // treemap stay visible.
    vertical->setChildrenCollapsible(false);
    timMapHint_.setSingleShot(true);
    timMapHint_.setInterval(100);
    // The hint shows 100 ms after being asked for and only if the pointer is still over the
    // picture. It then stays up to 30 seconds.
    connect(&timMapHint_, &QTimer::timeout, this, [this] {
        if (treemap_->Picture()->underMouse())
            QToolTip::showText(QCursor::pos(), pendingHint_, treemap_->Picture(), {}, 30000);
    });
    connect(PageControl1_, &QTabWidget::currentChanged, this, [this] {
        // The file view loads only when its page comes to the front, not while it is hidden.
        if (PageControl1_->currentWidget() == files_) files_->Activate();
    });
    connect(files_, &TFileView::loadingChanged, this, [this](bool loading) {
        // Scanning is off while the file list loads, and back on when the load ends.
        if (QAction* scan = Action("actScan")) scan->setEnabled(!loading);
    });
    buildDuplicates();
}

std::optional<uint64_t> TfrmDuskmapMain::scannedAllocated() const {
    const TTreeRows* rows = Model()->Rows();
    // With no scan, or no top row, there is no number, and the drive bar gets nothing to show.
    if (!rows || !rows->TopRow()) return std::nullopt;
    return rows->RowTotals(rows->TopRow()).SubFoldersTotSizeAlloc;
}

void TfrmDuskmapMain::UpdateStatusPanel() {
    driveBar_->UpdateStatusPanel(CurrentDrive_, scannedAllocated(), Format());
    updateFreeSpaceAction();
}

void TfrmDuskmapMain::cbDriveSelect() {
    // While a scan runs, a change in the box does nothing.
    if (ScanInProgress_) return;
    UpdateStatusPanel();
    const int kind = driveBar_->CurrentKind();
    // Folder and file kinds always ask for their source. A drive is scanned at once only while
    // auto-scan is on, and a box with nothing chosen only updates the panel.
    if (kind == DT_FOLDER || kind == DT_MFTFILE || kind == DT_CSVFILE || kind == DT_NCDUFILE) {
        actScanExecute(true);
    } else if (kind >= 0 && actAutoScan_->isChecked()) {
        actScanExecute(false);
    }
}

void TfrmDuskmapMain::drivesChanged(bool selectionLost) {
    if (!selectionLost) {
        UpdateStatusPanel();
        return;
    }
    // The scanned drive went away: nothing is selected, nothing of it is shown, and F5 scans
    // nothing until the user picks a source. A drawing under way still reads the scan: after it.
    if (drawing_) {
        QTimer::singleShot(50, this, [this] { drivesChanged(true); });
        return;
    }
    // The scan is cancelled before the results go, and the title and status then show no source.
    if (ScanInProgress_) scanner_.Cancel();
    ClearResults();
    CurrentDrive_.clear();
    setWindowTitle(kProgramName);
    UpdateStatusPanel();
}

// A file or folder dialog given up leaves the box on what is shown, so that F5 rescans that.
void TfrmDuskmapMain::reselectShownSource() {
    // Nothing is reselected without a scan on show.
    if (!m_ || CurrentDrive_.isEmpty()) return;
    if (currentKind_ == DT_FOLDER || currentKind_ == DT_CSVFILE || currentKind_ == DT_MFTFILE ||
        currentKind_ == DT_NCDUFILE) {
        driveBar_->SelectKind(currentKind_);
    } else {
        driveBar_->SelectMountPoint(CurrentDrive_);
    }
    UpdateStatusPanel();
}

void TfrmDuskmapMain::actScanExecute(bool ask) {
    if (ScanInProgress_) return;
    const int kindValue = driveBar_->CurrentKind();
    if (kindValue < 0) return;
    auto kind = static_cast<TDriveKind>(kindValue);
    QString source;
    if (kind == DT_FOLDER) {
        // The folder dialog appears when asked for, or when the shown scan is not a folder.
        // Otherwise the shown folder is scanned again as it is.
        if (ask || CurrentDrive_.isEmpty() || currentKind_ != DT_FOLDER) {
            // The dialog starts at the shown folder if it still exists, or else at the home
            // folder.
            const QString start = QDir(CurrentDrive_).exists() ? CurrentDrive_ : QDir::homePath();
            source = QFileDialog::getExistingDirectory(this, tr("Select Folder"), start);
            if (source.isEmpty()) return reselectShownSource();
            source = QDir::cleanPath(source);
            // A mount point chosen as a folder is scanned as its drive entry (an NTFS volume
            // through its MFT).
            if (driveBar_->SelectMountPoint(source))
                kind = static_cast<TDriveKind>(driveBar_->CurrentKind());
        } else {
            source = CurrentDrive_;
        }
    } else if (kind == DT_CSVFILE) {
        // The three file kinds always show a dialog, whatever ask says.
        source = QFileDialog::getOpenFileName(this, tr("CSV file"), QString(),
                                              "CSV (*.[cC][sS][vV]);;" + tr("All Files") + " (*)");
    } else if (kind == DT_NCDUFILE) {
        // Known by content, whatever the name: ncdu -o and gdu -o name nothing.
        source = QFileDialog::getOpenFileName(this, tr("Open ncdu/gdu export..."), QString(),
                                              tr("All Files") + " (*)");
    } else if (kind == DT_MFTFILE) {
        source = QFileDialog::getOpenFileName(
            this, tr("MFT file"), QString(),
            tr("MFT Dump") + " (*.[mM][fF][tT]);;" + tr("Volume image") +
                " (*.img *.IMG *.raw *.ext2 *.ext3 *.ext4);;" + tr("All Files") + " (*)");
    } else if (const TDrive* drive = driveBar_->CurrentDrive()) {
        source = QString::fromStdString(drive->mountPoint);
    }
    // An empty source, such as a cancelled dialog, puts the box back on what is shown.
    if (source.isEmpty()) return reselectShownSource();
    if ((kind == DT_CSVFILE || kind == DT_MFTFILE || kind == DT_NCDUFILE) &&
        !QFileInfo(source).isFile() && source != "-") {
        ShowMessageBox(this, tr("File not found") + ": " + source, mkError, mbOK);
        return;
    }
    ScanSource(kind, source);
}

void TfrmDuskmapMain::setControlsEnabled(bool enabled) {
    driveBar_->SetScanning(!enabled);
    // During a scan the menus stay open for what cannot disturb it: leaving, the language and
    // the About box.
    // The rest is held off through action groups, which give each action back the state the
    // window set for it meanwhile (a scan decides some of them).
    if (!enabled) {
        // Menus are gone through with a stack, so submenus at any depth are reached.
        std::vector<QMenu*> menus;
        for (QAction* top : menuBar()->actions())
            if (top->menu()) menus.push_back(top->menu());
        while (!menus.empty()) {
            QMenu* menu = menus.back();
            menus.pop_back();
            for (QAction* action : menu->actions()) {
                if (action->menu()) menus.push_back(action->menu());
                const QString name = action->objectName();
                // Separators and submenu entries are skipped, and the three actions that stay
                // usable are kept out.
                if (action->isSeparator() || action->menu() || name == "actExit" ||
                    name == "actLanguage" || name == "actAbout")
                    continue;
                // An action that already belongs to a group is switched through that whole group,
                // each group listed once. An action without one joins heldActions_, whose group
                // check then keeps it from being added twice.
                if (QActionGroup* group = action->actionGroup(); group && group != heldActions_) {
                    if (std::find(heldGroups_.begin(), heldGroups_.end(), group) ==
                        heldGroups_.end())
                        heldGroups_.push_back(group);
                } else if (!group) {
                    heldActions_->addAction(action);
                }
            }
        }
    }
    // When enabling, the groups collected at the last disable are switched back on; nothing is
    // collected again.
    heldActions_->setEnabled(enabled);
    for (QActionGroup* group : heldGroups_)
        group->setEnabled(enabled);
    files_->SetSearchEnabled(enabled);
}

void TfrmDuskmapMain::ScanProgress(int32_t percent, int64_t files, int64_t folders) {
    const qint64 now = QDateTime::currentMSecsSinceEpoch();
    // The line is redrawn at most once a second unless the percentage grows.
    if (percent == 100 || percent > lastProgressPercent_ || now - lastProgressUpdate_ >= 1000) {
        lastProgressPercent_ = percent;
        lastProgressUpdate_ = now;
        driveBar_->ShowProgress(percent);
        const auto number = [](int64_t n) {
            return QString::fromStdString(FormatNumber(static_cast<double>(n), 0));
        };
        const QString text =
            QString("%1 (%2: %3  %4: %5)")
                .arg(tr("Scanning"), tr("Folders"), number(folders), tr("Files"), number(files));
        static_cast<TElidedLabel*>(Status())->SetFullText(text);
        if (OnScanStatus) OnScanStatus(text);
    }
    // The raw percentage is passed on at every call, throttled or not.
    if (OnScanProgress) OnScanProgress(percent);
    // ScanSource waits in scanner_.Run until the scan ends; handling events here lets the window
    // repaint and take input meanwhile, such as the cancel request.
    QCoreApplication::processEvents();
}

// A step after the reading, whose length is not known: named, with the bar busy.
void TfrmDuskmapMain::ScanPhase(const QString& name) {
    driveBar_->ShowProgress(-1);
    static_cast<TElidedLabel*>(Status())->SetFullText(name);
    if (OnScanStatus) OnScanStatus(name);
    // User input is held back during these steps; only painting and other events are handled.
    QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
}

void TfrmDuskmapMain::totalsChanged() {
    // Without a scan there is nothing to sort or count again.
    if (!Model()->Rows()) return;
    // Sizes changed: the rows go back into size order, selection and expansion kept.
    Model()->sort(vst_->SortColumn(), vst_->SortOrder());
    vst_->viewport()->update();
    // The types' totals fall with the folders' (removed files count in no type); the colours
    // stay those the treemap was drawn with.
    stats_.UpdateFileTypeStats(*m_, nullptr);
    const TRowRef top = Model()->Rows()->TopRow();
    vstExt_->Fill(stats_, colors_, fass_, top ? m_->Totals(top.rec).SubFoldersTotSize : 0,
                  Format());
    vstExt_->SortAgain();
    UpdateStatusPanel();
    UpdateTreeSelectionSummary();
    files_->UpdateFileTotals();
    files_->UpdateFileSelectionSummary();
    // The file list loads again only when rows came or went, or when a load was stopped for the
    // change.
    if (reloadFiles_) {
        reloadFiles_ = false;
        files_->LoadFileList();
    }
    // The removed files' space goes from the treemap now, not at the next drawing; a zoomed-in
    // folder that went shows its nearest folder still there.
    while (TreemapRoot_ && TreemapRoot_.rec->Deleted())
        TreemapRoot_ = Model()->Rows()->ParentRow(TreemapRoot_);
    updateZoomActions();
    DrawTreemap();
}

void TfrmDuskmapMain::ClearResults() {
    reloadFiles_ = false;
    // The watch and every view let go of the scan before m_ is reset, so none of them is left
    // reading it.
    watch_->Stop();
    files_->SetScan(nullptr);
    duplicates_->SetScan(nullptr, false);
    TreemapRoot_ = {};
    Model()->SetScan(nullptr);
    vstExt_->Clear();
    treemap_->Clear();
    // The comparison is dropped before the scan it refers to.
    comparison_.reset();
    m_.reset();
    vst_->ShowChangeColumns(false);
    // The comparison actions and the scan actions are switched off until the next scan succeeds.
    actOnlyChanges_->setEnabled(false);
    actColourByChange_->setEnabled(false);
    sbTreeSummary_->SetFullText({});
    sbTreeHot_->SetFullText({});
    btnUnread_->setVisible(false);
    for (QAction* action : scanActions_)
        action->setEnabled(false);
    actSelectParent_->setEnabled(false);
    actDumpMft_->setEnabled(false);
    updateZoomActions();
    UpdateStatusPanel();
}

bool TfrmDuskmapMain::ScanSource(TDriveKind kind, const QString& source) {
    if (ScanInProgress_ || source.isEmpty()) return false;
    // A rescan is the same source again while a scan is shown. Its view state is saved before
    // ClearResults empties the tree, and restored after the scan.
    const bool rescan = source == CurrentDrive_ && Model()->Rows();
    // The chooser names what is scanned: a folder or file source shows its own entry.
    if (kind == DT_FOLDER || kind == DT_CSVFILE || kind == DT_MFTFILE || kind == DT_NCDUFILE)
        driveBar_->SelectKind(kind);
    if (rescan) vst_->SaveViewState();
    ScanInProgress_ = true;
    caption_ = source;
    setWindowTitle(caption_ + " - " + kProgramName);
    setControlsEnabled(false);
    driveBar_->ShowProgress(0);
    ClearResults();
    CurrentDrive_ = source;
    currentKind_ = kind;
    // The progress throttle starts afresh, so the first report is drawn.
    lastProgressPercent_ = -1;
    lastProgressUpdate_ = 0;
    auto* status = static_cast<TElidedLabel*>(Status());
    status->SetFullText({});
    // Only drive kinds pass the chosen drive; other kinds scan by source alone.
    const TDrive* drive = kind == DT_NTFS || kind == DT_DRIVE ? driveBar_->CurrentDrive() : nullptr;
    std::optional<TScanController::TResult> helped;
    // Some drives are read through a helper program, either the one set in mftHelper_ or the
    // default path.
    if (drive && ReadsThroughHelper(*drive))
        helped = ScanThroughHelper(scanner_, *drive,
                                   mftHelper_.isEmpty() ? MftHelperPath() : mftHelper_);
    TScanController::TResult result =
        helped ? std::move(*helped) : scanner_.Run(kind, source, drive);
    bool scanned = false;
    std::function<QString()> composeStatus;
    // A result without a scan means it failed: the error goes to the status line and, unless the
    // window is closing, into a message box.
    if (result.scan) {
        m_ = std::move(result.scan);
        ScanPhase(tr("Filling the folder tree..."));
        showScan();
        scanned = true;
        // Composed again in the language the user switches to.
        composeStatus = [this, seconds = result.seconds, cancelled = result.cancelled,
                         warnings = ScanWarningsOf(*m_), fromTables = result.fromTables,
                         walkReason = result.walkReason] {
            QString text = tr("Scan completed in") + " " +
                           QString::fromStdString(FormatDecimal(seconds, 2)) + " " + tr("seconds");
            if (fromTables) text += " (" + tr("read from the file system's tables") + ")";
            if (walkReason.text)
                text += " (" + QString::fromStdString(WalkReasonText(walkReason)) + ")";
            if (cancelled) text += " (" + tr("cancelled") + ")";
            for (const std::string& warning : ScanWarningTexts(warnings, {}, TWarningForm::Status))
                text += "; " + QString::fromStdString(warning);
            return text;
        };
        btnUnread_->setVisible(!m_->FIncompleteFolderPaths.empty());
    } else {
        driveBar_->ShowProgress(0); // no longer busy with a step that failed
        SetComposedText(status,
                        [this, error = result.error] { return tr("Error") + ": " + error; });
        if (!ClosingFlag_) ShowMessageBox(this, tr("Error") + ": " + result.error, mkError, mbOK);
    }
    ScanInProgress_ = false;
    setControlsEnabled(true);
    actSelectParent_->setEnabled(scanned);
    for (QAction* action : scanActions_)
        action->setEnabled(scanned);
    // Dump MFT is offered only for an NTFS scan that did not run in slow mode.
    actDumpMft_->setEnabled(scanned && kind == DT_NTFS && !m_->FSlowMode);
    // The paths of a CSV or MFT file need not be this machine's: nothing is removed by them.
    const bool removable =
        scanned && kind != DT_CSVFILE && kind != DT_MFTFILE && kind != DT_NCDUFILE;
    updateItemActions(scanned, removable);
    updateRefreshSelected();
    // Duplicates are searched only in local scans that the finder supports.
    if (scanned) duplicates_->SetScan(m_.get(), removable && TDuplicateFinder::Supported(*m_));
    Action("actFindDuplicates")
        ->setEnabled(scanned && removable && TDuplicateFinder::Supported(*m_));
    updateZoomActions();
    UpdateStatusPanel();
    // After a good scan, in order: the saved view state is restored, the file view loads if it
    // shows, the treemap is drawn, watching starts, and the final status is written.
    if (scanned) {
        if (rescan) vst_->RestoreViewState();
        if (PageControl1_->currentWidget() == files_) files_->Activate();
        if (actShowTreemap_->isChecked()) ScanPhase(tr("Drawing the treemap..."));
        DrawTreemap();
        ScanPhase(tr("Starting to watch the folders..."));
        startWatch();
        driveBar_->ShowProgress(100);
        SetComposedText(status, composeStatus);
        if (OnScanStatus) OnScanStatus(status->FullText());
    }
    // The title is set again, since ClearResults or drivesChanged can have changed it meanwhile.
    setWindowTitle(caption_ + " - " + kProgramName);
    return scanned;
}

void TfrmDuskmapMain::updateItemActions(bool scanned, bool removable) {
    // Windows paths ("C:\...") from a dump or a CSV file lead nowhere on this machine.
    const bool local = scanned && m_ && m_->PathSeparator() == '/';
    const QString foreign =
        tr("The paths of this scan are those of another system (an MFT dump or a CSV file from "
           "Windows): nothing here can open or copy them as files.");
    const QString notRemovable =
        tr("Only what was scanned on this machine (a folder or a drive) can be removed: the "
           "paths of a CSV or MFT file need not lead to the same files here.");
    // A switched-off action carries the reason as its tooltip and status tip; a switched-on one
    // has both cleared.
    const auto set = [](QAction* action, bool on, const QString& reason) {
        if (!action) return;
        action->setEnabled(on);
        action->setToolTip(on ? QString() : reason);
        action->setStatusTip(on ? QString() : reason);
    };
    for (const char* name : {"actDeleteRecycle", "actDeleteNoRecycle"})
        set(Action(name), removable, notRemovable);
    for (const char* name : {"actExplorerHere", "actCommandPromptHere", "actCopyPath", "actOpen"})
        set(Action(name), local, foreign);
    // A scan that failed leaves every item action off, without a reason to give.
    if (!scanned)
        for (const char* name : {"actExplorerHere", "actCommandPromptHere", "actCopyPath",
                                 "actDeleteRecycle", "actDeleteNoRecycle"})
            if (QAction* action = Action(name)) action->setToolTip({});
}

void TfrmDuskmapMain::showScan() {
    // The model takes the scan and the comparison before the file view. The sort and the expansion
    // of the top row follow, once the rows are in place.
    Model()->SetScan(m_.get(), comparison_.get());
    vst_->ShowChangeColumns(comparison_ != nullptr);
    actOnlyChanges_->setEnabled(comparison_ != nullptr);
    actColourByChange_->setEnabled(comparison_ != nullptr);
    files_->SetScan(m_.get());
    files_->SetComparison(comparison_.get());
    Model()->sort(vst_->SortColumn(), vst_->SortOrder());
    vst_->expand(Model()->index(0, 0));
    // The phase is named only while a scan is under way.
    if (ScanInProgress_) ScanPhase(tr("Counting file types..."));
    FillFileTypes();
}

void TfrmDuskmapMain::startWatch() {
    // Removals below a folder or a mounted drive are followed; a CSV or MFT file is not.
    if ((currentKind_ == DT_FOLDER || currentKind_ == DT_DRIVE || currentKind_ == DT_NTFS) &&
        m_->PathSeparator() == '/' && !watch_->Start(CurrentDrive_, *m_, *Model()->Rows()))
        DebugLogNoThrow("Folder monitor: " + watch_->Error().toStdString());
}

void TfrmDuskmapMain::OpenCommandLineSource(const QString& source) {
    const QFileInfo info(source);
    // A folder that is a mount point is scanned as its drive entry; any other folder is scanned as
    // a folder.
    if (info.isDir()) {
        const QString path = QDir::cleanPath(info.absoluteFilePath());
        if (driveBar_->SelectMountPoint(path)) {
            ScanSource(static_cast<TDriveKind>(driveBar_->CurrentKind()), path);
            return;
        }
        driveBar_->SelectKind(DT_FOLDER);
        ScanSource(DT_FOLDER, path);
    } else if (source == "-" || (info.isFile() && IsNcduExport(source.toStdString()))) {
        // Standard input, or an export of ncdu or gdu, known by its content.
        driveBar_->SelectKind(DT_NCDUFILE);
        ScanSource(DT_NCDUFILE, source == "-" ? source : info.absoluteFilePath());
    } else if (info.isFile()) {
        const bool csv = IsCsvPath(source.toStdString());
        driveBar_->SelectKind(csv ? DT_CSVFILE : DT_MFTFILE);
        ScanSource(csv ? DT_CSVFILE : DT_MFTFILE, info.absoluteFilePath());
    }
}

void TfrmDuskmapMain::FillFileTypes() {
    stats_.UpdateFileTypeStats(*m_, nullptr);
    // Unlike totalsChanged, a new scan picks the type colours again from the twelve largest
    // extensions.
    colors_.SetExtSizesTop12(stats_.ExtSizesTop12());
    colors_.RebuildExtensionColors();
    const TRowRef top = Model()->Rows()->TopRow();
    vstExt_->Fill(stats_, colors_, fass_, top ? m_->Totals(top.rec).SubFoldersTotSize : 0,
                  Format());
}

void TfrmDuskmapMain::vstHeaderClick(int column) {
    vst_->HeaderClick(column);
}

void TfrmDuskmapMain::vstExtHeaderClick(int column) {
    vstExt_->HeaderClick(column);
}

void TfrmDuskmapMain::mnuExtSelectClick(int row) {
    vstExt_->selectRow(row);
    // The table row is selected first; the tree then selects every file of that extension, and the
    // summary is brought up to date.
    vst_->SelectExtension(vstExt_->ExtensionAt(row));
    UpdateTreeSelectionSummary();
}

void TfrmDuskmapMain::UpdateTreeSelectionSummary() {
    const TTreeRows* rows = Model()->Rows();
    // Folders are summed as wholes, and their selected rows are skipped. A selected folder and a
    // file inside it count once.
    const auto list = rows ? rows->CollectSelection(vst_->SelectedRows(), false, true, false)
                           : std::vector<std::pair<std::string, TRowRef>>();
    if (list.empty()) {
        sbTreeSummary_->SetFullText({});
        return;
    }
    uint64_t size = 0;
    int64_t count = 0;
    for (const auto& [path, row] : list) {
        const TFolderTotals totals = rows->RowTotals(row);
        size += totals.SubFoldersTotSize;
        // Example: a folder with 120 files plus one file elsewhere gives 121 files.
        count += row.rec->IsFolder() ? totals.SubFoldersNumFiles : 1;
    }
    sbTreeSummary_->SetFullText(
        QString("%1: %2  %3: %4")
            .arg(tr("Selected Files"),
                 QString::fromStdString(FormatNumber(static_cast<double>(count), 0)),
                 tr("Total Size"), QString::fromStdString(FormatSize(size, Format()))));
}

void TfrmDuskmapMain::actSelectParentExecute() {
    vst_->SelectParent();
}

void TfrmDuskmapMain::actReselectChildExecute() {
    vst_->ReselectChild();
}

void TfrmDuskmapMain::showEvent(QShowEvent* event) {
    QMainWindow::showEvent(event);
    // The integration runs at every show, but the settings and the splitter sizes only at the
    // first.
    showIntegration();
    if (shown_) return;
    shown_ = true;
    restoreSettings();
    // At first the treemap takes 200 pixels at 96 ppi, or a third of the height when that is more;
    // the stored size when there is one.
    QTimer::singleShot(0, this, [this] {
        const int total = spTreemap_->height();
        // Example: a splitter 900 high at 96 ppi with nothing stored gives max(200, 300) = 300, so
        // the sizes are {600, 300}. A stored 800 gives min(800, 810) = 800, set because 900 > 890.
        const int map = restoredTreemapHeight_ > 0 ? std::min(restoredTreemapHeight_, total - 90)
                                                   : std::max(200 * logicalDpiY() / 96, total / 3);
        if (total > map + 90) spTreemap_->setSizes({total - map, map});
        // The file-type table 528 pixels wide, or a third of the width when that is less.
        const int width = spExt_->width();
        // Example: 1600 pixels wide at 96 ppi with nothing stored gives min(528, 533) = 528, so
        // the sizes are {1072, 528}.
        const int types = restoredExtWidth_ > 0 ? std::min(restoredExtWidth_, width - 100)
                                                : std::min(528 * logicalDpiX() / 96, width / 3);
        spExt_->setSizes({width - types, types});
        settingsSettled();
    });
}

void TfrmDuskmapMain::closeEvent(QCloseEvent* event) {
    // The flag keeps ScanSource from showing an error box while the window is closing.
    ClosingFlag_ = true;
    scanner_.Cancel();
    // A settings file that could not be read is replaced only when the user changed an option:
    // what the window's layout drifted to since it was shown (sizes, columns) is no reason.
    const bool damaged = settings_ && (settings_->State() == TIniFile::TState::Unreadable ||
                                       settings_->State() == TIniFile::TState::Malformed);
    if (damaged && shown_) {
        settingsSettled();
        TWindowSettings::Save(*this, *settings_, false);
        if (settings_->UserChanged()) SaveSettingsNow();
    } else {
        SaveSettingsNow();
    }
    QMainWindow::closeEvent(event);
}

} // namespace duskmap
