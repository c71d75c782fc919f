#include "gui/main_window.h"

#include <fcntl.h>
#include <unistd.h>

#include <QAction>
#include <QActionGroup>
#include <QApplication>
#include <QClipboard>
#include <QCloseEvent>
#include <QComboBox>
#include <QDateTime>
#include <QDir>
#include <QFileDialog>
#include <QKeyEvent>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QProcess>
#include <QPushButton>
#include <QScreen>
#include <QSplitter>
#include <QStatusBar>
#include <QTabWidget>
#include <QVBoxLayout>

#include "export/export_file_data.h"
#include "export/export_file_types.h"
#include "gui/drive_bar.h"
#include "gui/dump_mft.h"
#include "gui/elided_label.h"
#include "gui/file_type_table.h"
#include "gui/file_view.h"
#include "gui/folder_tree.h"
#include "gui/message_box.h"
#include "gui/treemap_panel.h"
#include "views/qt/tree_model.h"

namespace duskmap {

namespace {

constexpr const char* kProgramName = "Duskmap";
// The smallest width at which the top panel and the tree's columns stay usable.
constexpr int kMinimumWidth = 865;

} // namespace

TfrmDuskmapMain::TfrmDuskmapMain(QWidget* parent) : QMainWindow(parent) {
    setWindowTitle(kProgramName);
    buildUi();
    buildActions();
    UpdateStatusPanel();
    scanner_.OnProgress = [this](int32_t p, int64_t files, int64_t folders) {
        ScanProgress(p, files, folders);
    };
    setMinimumWidth(kMinimumWidth);
    resize(1280, 800);
    if (const QScreen* screen = QGuiApplication::primaryScreen()) {
        const QSize available = screen->availableSize();
        resize(std::max(available.width() * 9 / 10, std::min(kMinimumWidth, available.width())),
               available.height() * 9 / 10);
    }
}

TfrmDuskmapMain::~TfrmDuskmapMain() {
    files_->SetScan(nullptr); // its search workers end before the scan goes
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
    horizontal->setStretchFactor(0, 3);
    horizontal->setStretchFactor(1, 1);
    treemap_ = new TTreemapPanel(vertical);
    vertical->addWidget(horizontal);
    vertical->addWidget(treemap_);
    vertical->setStretchFactor(0, 3);
    vertical->setStretchFactor(1, 2);
    layout->addWidget(vertical, 1);
    setCentralWidget(central);

    sbTreeSummary_ = new TElidedLabel(this, Qt::ElideRight);
    sbTreeSummary_->setAccessibleName(tr("Selection summary"));
    sbTreeHot_ = new TElidedLabel(this, Qt::ElideMiddle);
    sbTreeHot_->setAccessibleName(tr("Path under the pointer"));
    statusBar()->addWidget(sbTreeSummary_, 1);
    statusBar()->addWidget(sbTreeHot_, 1);

    connect(driveBar_, &TDriveBar::scanRequested, this, [this] { actScanExecute(true); });
    connect(driveBar_, &TDriveBar::cancelRequested, this, [this] { scanner_.Cancel(); });
    connect(driveBar_, &TDriveBar::driveActivated, this, &TfrmDuskmapMain::cbDriveSelect);
    connect(driveBar_, &TDriveBar::drivesChanged, this, &TfrmDuskmapMain::drivesChanged);
    connect(vst_->selectionModel(), &QItemSelectionModel::selectionChanged, this,
            &TfrmDuskmapMain::UpdateTreeSelectionSummary);
    connect(vst_, &TFolderTree::hotPathChanged, sbTreeHot_, &TElidedLabel::SetFullText);
    connect(vstExt_, &TFileTypeTable::selectRequested, this, &TfrmDuskmapMain::mnuExtSelectClick);
    connect(vstExt_, &TFileTypeTable::exportRequested, this, &TfrmDuskmapMain::exportFileTypes);
    connect(treemap_, &TTreemapPanel::redrawRequested, this, &TfrmDuskmapMain::DrawTreemap);
    connect(PageControl1_, &QTabWidget::currentChanged, this, [this] {
        if (PageControl1_->currentWidget() == files_) files_->Activate();
    });
    connect(files_, &TFileView::loadingChanged, this, [this](bool loading) {
        if (QAction* scan = Action("actScan")) scan->setEnabled(!loading);
    });
}

QAction* TfrmDuskmapMain::addAction(QMenu* menu, const QString& name, const QString& caption,
                                    QKeySequence key, std::function<void()> handler, bool enabled) {
    QAction* action = menu->addAction(caption, this, std::move(handler));
    action->setObjectName(name);
    action->setShortcut(key);
    action->setEnabled(enabled);
    return action;
}

void TfrmDuskmapMain::buildActions() {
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
              [] { QProcess::startDetached(QCoreApplication::applicationFilePath(), {}); });
    file->addSeparator();
    addAction(file, "actResetTreeExpansion", tr("&Reset tree expansion"), Qt::Key_F4,
              [this] { actResetTreeExpansionExecute(); });
    actSelectParent_ = addAction(
        file, "actSelectParent", tr("Select &Parent"), Qt::Key_F6,
        [this] { actSelectParentExecute(); }, false);
    actReselectChild_ = addAction(
        file, "actReselectChild", tr("Reselect C&hild"), Qt::Key_F7,
        [this] { actReselectChildExecute(); }, false);
    connect(vst_, &TFolderTree::reselectChildChanged, actReselectChild_, &QAction::setEnabled);
    addAction(
        file, "actZoom", tr("&Zoom Treemap"), Qt::Key_F10, [] {}, false);
    addAction(
        file, "actUnzoom", tr("&Unzoom Treemap"), Qt::Key_F11, [] {}, false);
    scanActions_.push_back(addAction(
        file, "actExportTreemap", tr("Save Treemap &Image as .png file"), Qt::CTRL | Qt::Key_S,
        [this] { exportTreemap(); }, false));
    file->addSeparator();
    addAction(
        file, "actExplorerHere", tr("Show in File &Manager"), Qt::CTRL | Qt::Key_E, [] {}, false);
    addAction(
        file, "actCommandPromptHere", tr("Open &Terminal Here"), Qt::CTRL | Qt::Key_P, [] {},
        false);
    scanActions_.push_back(addAction(
        file, "actCopyPath", tr("C&opy Path"), Qt::CTRL | Qt::Key_C, [this] { copyPath(); },
        false));
    file->addSeparator();
    addAction(
        file, "actDeleteRecycle", tr("Mo&ve to Trash"), Qt::Key_Delete, [] {}, false);
    addAction(
        file, "actDeleteNoRecycle", tr("&Delete (No undelete possible)"),
        Qt::SHIFT | Qt::Key_Delete, [] {}, false);
    file->addSeparator();
    scanActions_.push_back(addAction(
        file, "actExport", tr("&Export to CSV file..."), Qt::CTRL | Qt::ALT | Qt::Key_E,
        [this] { exportCsv(); }, false));
    addAction(
        file, "actExportVisible", tr("Copy file and size info to clip&board"),
        Qt::CTRL | Qt::ALT | Qt::Key_C, [] {}, false);
    scanActions_.push_back(addAction(
        file, "actExportFileTypes", tr("Export File T&ypes to CSV file..."),
        Qt::CTRL | Qt::ALT | Qt::Key_F, [this] { exportFileTypes(); }, false));
    actDumpMft_ = addAction(
        file, "actDumpMFT", tr("Dump MFT Fi&le"), {}, [this] { dumpMftFile(); }, false);
    file->addSeparator();
    addAction(
        file, "actCheckForUpdates", tr("Check for upd&ates now"), {}, [] {}, false);
    file->addSeparator();
    addAction(file, "actExit", tr("E&xit"), Qt::ALT | Qt::Key_F4, [this] { close(); });

    QMenu* options = menuBar()->addMenu(tr("&Options"));
    auto* units = new QActionGroup(this);
    const std::pair<const char*, TDisplayUnitMode> kUnits[] = {
        {QT_TR_NOOP("Display &Dynamic values"), TDisplayUnitMode::Dynamic},
        {QT_TR_NOOP("Display &Byte values"), TDisplayUnitMode::Bytes},
        {QT_TR_NOOP("Display &KB values"), TDisplayUnitMode::KB},
        {QT_TR_NOOP("Display &MB values"), TDisplayUnitMode::MB},
        {QT_TR_NOOP("Display &GB values"), TDisplayUnitMode::GB},
        {QT_TR_NOOP("Display &TB values"), TDisplayUnitMode::TB}};
    for (const auto& [caption, mode] : kUnits) {
        QAction* action = options->addAction(tr(caption));
        action->setCheckable(true);
        action->setChecked(mode == TDisplayUnitMode::Dynamic);
        units->addAction(action);
        connect(action, &QAction::triggered, this, [this, unit = mode] { SetSizeUnit(unit); });
    }
    options->addSeparator();
    const auto checkable = [options](const QString& name, const QString& caption, bool checked,
                                     bool enabled = true) {
        QAction* action = options->addAction(caption);
        action->setObjectName(name);
        action->setCheckable(true);
        action->setChecked(checked);
        action->setEnabled(enabled);
        return action;
    };
    checkable("actShellExtension", tr("File manager &integration"), false, false);
    checkable("actAlwaysRunAsAdmin", tr("Always &Run as Administrator"), false, false);
    checkable("actCheckUpdates", tr("&Check for updates"), false, false);
    actAutoScan_ = checkable("actAutoScan", tr("&Auto scan after making selection"), true);
    options->addSeparator();
    QAction* showTypes = checkable("actShowFileTypes", tr("Show File T&ypes"), true);
    showTypes->setShortcut(Qt::Key_F8);
    connect(showTypes, &QAction::toggled, vstExt_, &QWidget::setVisible);
    actShowTreemap_ = checkable("actShowTreemap", tr("Show Treema&p"), true);
    actShowTreemap_->setShortcut(Qt::Key_F9);
    // Shown again, the panel asks for a drawing once the layout has given it its size.
    connect(actShowTreemap_, &QAction::toggled, treemap_, &QWidget::setVisible);
    actShowAllocatedSize_ =
        checkable("actShowAllocatedSize", tr("Show A&llocated Size on Treemap"), false);
    actShowFreeSpace_ = checkable("actShowFreeSpace", tr("Show &Free Space on Treemap"), false);
    for (QAction* action : {actShowAllocatedSize_, actShowFreeSpace_})
        connect(action, &QAction::toggled, this, &TfrmDuskmapMain::DrawTreemap);
    options->addAction(tr("C&olors..."))->setEnabled(false);
    options->addSeparator();
    options->addAction(tr("La&nguage..."))->setEnabled(false);
}

void TfrmDuskmapMain::SetSizeUnit(TDisplayUnitMode mode) {
    Model()->Format().mode = mode;
    emit Model()->layoutAboutToBeChanged(); // nothing moves; every size is written anew
    emit Model()->layoutChanged();
    vst_->viewport()->update();
    vstExt_->SetFormat(Format());
    UpdateStatusPanel();
    UpdateTreeSelectionSummary();
    files_->SetFormat(Format());
}

void TfrmDuskmapMain::keyPressEvent(QKeyEvent* event) {
    // The keypad's "/" and "*" select the parent and the child again, wherever the focus is.
    if (event->modifiers() & Qt::KeypadModifier) {
        if (event->key() == Qt::Key_Slash && actSelectParent_->isEnabled())
            return actSelectParentExecute();
        if (event->key() == Qt::Key_Asterisk && actReselectChild_->isEnabled())
            return actReselectChildExecute();
    }
    QMainWindow::keyPressEvent(event);
}

void TfrmDuskmapMain::copyPath() {
    if (!Model()->Rows()) return;
    QStringList paths;
    if (PageControl1_->currentWidget() == files_) {
        paths = files_->SelectedPaths();
    } else {
        const std::vector<TRowRef> selected = vst_->SelectedRows();
        for (const auto& [path, row] :
             Model()->Rows()->CollectSelection(selected, false, true, true))
            paths << QString::fromStdString(path);
    }
    QGuiApplication::clipboard()->setText(paths.join("\n"));
}

std::optional<uint64_t> TfrmDuskmapMain::scannedAllocated() const {
    const TTreeRows* rows = Model()->Rows();
    if (!rows || !rows->TopRow()) return std::nullopt;
    return rows->RowTotals(rows->TopRow()).SubFoldersTotSizeAlloc;
}

void TfrmDuskmapMain::UpdateStatusPanel() {
    driveBar_->UpdateStatusPanel(CurrentDrive_, scannedAllocated(), Format());
}

TTreemapOptions TfrmDuskmapMain::treemapOptions() const {
    TTreemapOptions options;
    options.border = 4;
    options.fastDraw = true;
    options.allocated = actShowAllocatedSize_ && actShowAllocatedSize_->isChecked();
    // Only a drive has free space to show; a folder, CSV or MFT file has no capacity.
    if (actShowFreeSpace_ && actShowFreeSpace_->isChecked() && driveBar_->TotalSpace() != 0 &&
        (currentKind_ == DT_DRIVE || currentKind_ == DT_NTFS)) {
        options.showFreeSpace = true;
        options.totalSpace = driveBar_->TotalSpace();
        options.freeSpace = driveBar_->FreeSpace();
    }
    return options;
}

void TfrmDuskmapMain::cbDriveSelect() {
    if (ScanInProgress_) return;
    UpdateStatusPanel();
    const int kind = driveBar_->CurrentKind();
    if (kind == DT_FOLDER || kind == DT_MFTFILE || kind == DT_CSVFILE) {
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
    // nothing until the user picks a source.
    if (ScanInProgress_) scanner_.Cancel();
    ClearResults();
    CurrentDrive_.clear();
    setWindowTitle(kProgramName);
    UpdateStatusPanel();
}

void TfrmDuskmapMain::actScanExecute(bool ask) {
    if (ScanInProgress_) return;
    const int kindValue = driveBar_->CurrentKind();
    if (kindValue < 0) return;
    auto kind = static_cast<TDriveKind>(kindValue);
    QString source;
    if (kind == DT_FOLDER) {
        if (ask || CurrentDrive_.isEmpty() || currentKind_ != DT_FOLDER) {
            const QString start = QDir(CurrentDrive_).exists() ? CurrentDrive_ : QDir::homePath();
            source = QFileDialog::getExistingDirectory(this, tr("Select Folder"), start);
            if (source.isEmpty()) return;
            source = QDir::cleanPath(source);
            // A mount point chosen as a folder is scanned as its drive entry (an NTFS volume
            // through its MFT).
            if (driveBar_->SelectMountPoint(source))
                kind = static_cast<TDriveKind>(driveBar_->CurrentKind());
        } else {
            source = CurrentDrive_;
        }
    } else if (kind == DT_CSVFILE) {
        source = QFileDialog::getOpenFileName(this, tr("CSV file"), QString(),
                                              "CSV (*.csv *.CSV);;" + tr("All Files") + " (*)");
    } else if (kind == DT_MFTFILE) {
        source = QFileDialog::getOpenFileName(this, tr("MFT file"), QString(),
                                              tr("MFT Dump") + " (*.mft *.MFT);;" +
                                                  tr("All Files") + " (*)");
    } else if (const TDrive* drive = driveBar_->CurrentDrive()) {
        source = QString::fromStdString(drive->mountPoint);
    }
    if (source.isEmpty()) return;
    if ((kind == DT_CSVFILE || kind == DT_MFTFILE) && !QFileInfo(source).isFile()) {
        ShowMessageBox(this, tr("File not found") + ": " + source, mkError, mbOK);
        return;
    }
    ScanSource(kind, source);
}

void TfrmDuskmapMain::setControlsEnabled(bool enabled) {
    driveBar_->SetScanning(!enabled);
    menuBar()->setEnabled(enabled);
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
        static_cast<TElidedLabel*>(Status())->SetFullText(
            QString("%1 (%2: %3  %4: %5)")
                .arg(tr("Scanning"), tr("Folders"), number(folders), tr("Files"), number(files)));
    }
    if (OnScanProgress) OnScanProgress(percent);
    QCoreApplication::processEvents();
}

void TfrmDuskmapMain::ClearResults() {
    files_->SetScan(nullptr);
    Model()->SetScan(nullptr);
    vstExt_->Clear();
    treemap_->Clear();
    m_.reset();
    sbTreeSummary_->SetFullText({});
    sbTreeHot_->SetFullText({});
    for (QAction* action : scanActions_)
        action->setEnabled(false);
    actSelectParent_->setEnabled(false);
    actDumpMft_->setEnabled(false);
    UpdateStatusPanel();
}

bool TfrmDuskmapMain::ScanSource(TDriveKind kind, const QString& source) {
    if (ScanInProgress_ || source.isEmpty()) return false;
    const bool rescan = source == CurrentDrive_ && Model()->Rows();
    // The chooser names what is scanned: a folder or file source shows its own entry.
    if (kind == DT_FOLDER || kind == DT_CSVFILE || kind == DT_MFTFILE) driveBar_->SelectKind(kind);
    if (rescan) vst_->SaveViewState();
    ScanInProgress_ = true;
    caption_ = source;
    setWindowTitle(caption_ + " - " + kProgramName);
    setControlsEnabled(false);
    driveBar_->ShowProgress(0);
    ClearResults();
    CurrentDrive_ = source;
    currentKind_ = kind;
    lastProgressPercent_ = -1;
    lastProgressUpdate_ = 0;
    auto* status = static_cast<TElidedLabel*>(Status());
    status->SetFullText({});
    const TDrive* drive = kind == DT_NTFS || kind == DT_DRIVE ? driveBar_->CurrentDrive() : nullptr;
    TScanController::TResult result = scanner_.Run(kind, source, drive);
    bool scanned = false;
    if (result.scan) {
        m_ = std::move(result.scan);
        Model()->SetScan(m_.get());
        files_->SetScan(m_.get());
        Model()->sort(vst_->SortColumn(), vst_->SortOrder());
        vst_->expand(Model()->index(0, 0));
        FillFileTypes();
        scanned = true;
        driveBar_->ShowProgress(100);
        QString text = QString::asprintf("%s %1.2f %s", qPrintable(tr("Scan completed in")),
                                         result.seconds, qPrintable(tr("seconds")));
        if (result.cancelled) text += " (" + tr("cancelled") + ")";
        status->SetFullText(text);
    } else {
        status->SetFullText(tr("Error") + ": " + result.error);
        if (!ClosingFlag_) ShowMessageBox(this, tr("Error") + ": " + result.error, mkError, mbOK);
    }
    ScanInProgress_ = false;
    setControlsEnabled(true);
    actSelectParent_->setEnabled(scanned);
    for (QAction* action : scanActions_)
        action->setEnabled(scanned);
    actDumpMft_->setEnabled(scanned && kind == DT_NTFS && !m_->FSlowMode);
    UpdateStatusPanel();
    if (scanned) {
        if (rescan) vst_->RestoreViewState();
        if (PageControl1_->currentWidget() == files_) files_->Activate();
        DrawTreemap();
    }
    setWindowTitle(caption_ + " - " + kProgramName);
    return scanned;
}

void TfrmDuskmapMain::OpenCommandLineSource(const QString& source) {
    const QFileInfo info(source);
    if (info.isDir()) {
        const QString path = QDir::cleanPath(info.absoluteFilePath());
        if (driveBar_->SelectMountPoint(path)) {
            ScanSource(static_cast<TDriveKind>(driveBar_->CurrentKind()), path);
            return;
        }
        driveBar_->SelectKind(DT_FOLDER);
        ScanSource(DT_FOLDER, path);
    } else if (info.isFile()) {
        const bool csv = IsCsvPath(source.toStdString());
        driveBar_->SelectKind(csv ? DT_CSVFILE : DT_MFTFILE);
        ScanSource(csv ? DT_CSVFILE : DT_MFTFILE, info.absoluteFilePath());
    }
}

void TfrmDuskmapMain::FillFileTypes() {
    stats_.UpdateFileTypeStats(*m_, nullptr);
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
    vst_->SelectExtension(vstExt_->ExtensionAt(row));
    UpdateTreeSelectionSummary();
}

void TfrmDuskmapMain::DrawTreemap() {
    if (!m_ || ScanInProgress_ || ClosingFlag_ || drawing_ || !Model()->Rows()) return;
    TTreemapOptions options = treemapOptions();
    options.progress = [](int) {
        QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
    };
    drawing_ = true;
    try {
        // The tree's own rows: already in its display order, which the layout follows.
        const TTreeRows& rows = *Model()->Rows();
        treemap_->Draw(rows, rows.TopRow(), colors_, options);
    } catch (const std::exception& e) {
        ShowMessageBox(this, tr("Error creating treemap") + ": " + QString::fromUtf8(e.what()),
                       mkError, mbOK);
    }
    drawing_ = false;
}

void TfrmDuskmapMain::UpdateTreeSelectionSummary() {
    const TTreeRows* rows = Model()->Rows();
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

void TfrmDuskmapMain::actResetTreeExpansionExecute() {
    vst_->ResetExpansion();
}

void TfrmDuskmapMain::exportTreemap() {
    if (!m_) return;
    const QString file = QFileDialog::getSaveFileName(this, tr("Save Treemap Image as .png file"),
                                                      "treemap.png", "PNG (*.png)");
    if (file.isEmpty()) return;
    try {
        const TTreeRows& rows = *Model()->Rows();
        TTreemapOptions options = treemapOptions();
        options.width = 1920;
        options.height = 1080;
        options.border = 0;
        options.fastDraw = false;
        TTreemapDrawer drawer(rows, colors_);
        WritePng(drawer.DrawTreemap(rows.TopRow(), options), file.toStdString());
    } catch (const std::exception& e) {
        ShowMessageBox(this, tr("Error") + ": " + QString::fromUtf8(e.what()), mkError, mbOK);
    }
}

void TfrmDuskmapMain::exportCsv() {
    if (!m_) return;
    const QString file = QFileDialog::getSaveFileName(
        this, tr("Export to CSV file..."),
        "Duskmap_" + QDateTime::currentDateTime().toString("yyyyMMddHHmmss") + ".csv",
        "CSV (*.csv)");
    if (file.isEmpty()) return;
    try {
        ExportFileData(*Model()->Rows(), file.toStdString(), TFileDataExportOptions{},
                       vst_->SelectedRows());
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
        "CSV (*.csv)");
    if (file.isEmpty()) return;
    try {
        const TRowRef top = Model()->Rows()->TopRow();
        auto rows = MakeExtRows(stats_, top ? m_->Totals(top.rec).SubFoldersTotSize : 0);
        ExportFileTypes(rows, fass_, file.toStdString());
        ShowMessageBox(this, tr("Export complete."), mkInformation, mbOK);
    } catch (const std::exception& e) {
        ShowMessageBox(this, tr("Error") + ": " + QString::fromUtf8(e.what()), mkError, mbOK);
    }
}

void TfrmDuskmapMain::dumpMftFile() {
    const TDrive* drive = driveBar_->CurrentDrive();
    if (ScanInProgress_ || !drive || drive->kind != DT_NTFS) {
        ShowMessageBox(this, tr("Please select an NTFS formatted drive."), mkWarning, mbOK);
        return;
    }
    menuBar()->setEnabled(false);
    DumpMftFile(this, *drive, *driveBar_);
    menuBar()->setEnabled(true);
}

void TfrmDuskmapMain::closeEvent(QCloseEvent* event) {
    ClosingFlag_ = true;
    scanner_.Cancel();
    QMainWindow::closeEvent(event);
}

} // namespace duskmap
