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
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QPainter>
#include <QProcess>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <QSocketNotifier>
#include <QSplitter>
#include <QStatusBar>
#include <QStyledItemDelegate>
#include <QTableWidget>
#include <QTreeView>
#include <QVBoxLayout>

#include "engine/ntfs_volume.h"
#include "views/format.h"
#include "views/qt/tree_model.h"
#include "export/export_file_data.h"
#include "export/export_file_types.h"
#include "gui/message_box.h"

namespace duskmap {

namespace {

constexpr const char* kCaption = "Duskmap v3.39";

// A cell of the file-type table that sorts by its number (or text) rather than its display text.
class TExtItem : public QTableWidgetItem {
  public:
    using QTableWidgetItem::QTableWidgetItem;
    bool operator<(const QTableWidgetItem& other) const override {
        const QVariant mine = data(Qt::UserRole), theirs = other.data(Qt::UserRole);
        if (mine.typeId() == QMetaType::QString)
            return mine.toString().compare(theirs.toString(), Qt::CaseInsensitive) < 0;
        if (mine.typeId() == QMetaType::LongLong) return mine.toLongLong() < theirs.toLongLong();
        if (mine.isValid()) return mine.toULongLong() < theirs.toULongLong();
        return QTableWidgetItem::operator<(other);
    }
};

QColor qcolor(TColor c) {
    return QColor(RedOf(c), GreenOf(c), BlueOf(c));
}

// The percentage bar of the "Percent of Parent" column: coloured by depth, indented by level.
class TPercentBarDelegate : public QStyledItemDelegate {
  public:
    using QStyledItemDelegate::QStyledItemDelegate;
    void paint(QPainter* painter, const QStyleOptionViewItem& option,
               const QModelIndex& index) const override {
        static constexpr TColor kBars[6] = {0xFFD4CD, 0xFFC9BB, 0xFFBEA9,
                                            0xFFB497, 0xFFAA85, 0xFFA073};
        const auto* model = static_cast<const TTreeModel*>(index.model());
        const TRowRef row = model->RowOf(index);
        const int depth = index.data(TTreeModel::DepthRole).toInt();
        const double percent = index.data(TTreeModel::PercentRole).toDouble();
        const QRect cell = option.rect.adjusted(0, 1, -1, -1);
        const int level = std::min(depth + (row.group ? 1 : 0), 7);
        const int indent = level * (cell.width() / 12);
        const int width = static_cast<int>((cell.width() - indent) * percent / 100);
        painter->save();
        if (option.state & QStyle::State_Selected)
            painter->fillRect(option.rect, option.palette.highlight());
        painter->fillRect(QRect(cell.left() + indent, cell.top(), width, cell.height()),
                          qcolor(kBars[depth % 6] - 0x3030));
        painter->setPen(QColor(0xE0, 0xE0, 0xE0));
        painter->drawRect(
            QRect(cell.left() + indent, cell.top(), cell.width() - indent, cell.height()));
        painter->setPen(option.palette.color(QPalette::Text));
        painter->drawText(cell.adjusted(2, 0, -2, 0), Qt::AlignRight | Qt::AlignVCenter,
                          index.data().toString());
        painter->restore();
    }
};

QString sizeText(uint64_t size) {
    return QString::fromStdString(FormatSize(size));
}

} // namespace

TfrmDuskmapMain::TfrmDuskmapMain(QWidget* parent) : QMainWindow(parent) {
    setWindowTitle(kCaption);
    buildUi();
    buildActions();
    FillDriveList();
    UpdateStatusPanel();
    // Mounts appearing and disappearing: mountinfo signals any change as an exceptional
    // condition; the list is rebuilt a second later, after a burst of changes has settled.
    mountInfo_ = ::open("/proc/self/mountinfo", O_RDONLY | O_CLOEXEC);
    if (mountInfo_ >= 0) {
        auto* notifier = new QSocketNotifier(mountInfo_, QSocketNotifier::Exception, this);
        connect(notifier, &QSocketNotifier::activated, this, [this] { timNewDrive_.start(); });
    }
    timNewDrive_.setSingleShot(true);
    timNewDrive_.setInterval(1000);
    connect(&timNewDrive_, &QTimer::timeout, this, &TfrmDuskmapMain::RefreshDriveList);
    treemapTimer_.setSingleShot(true);
    treemapTimer_.setInterval(200);
    connect(&treemapTimer_, &QTimer::timeout, this, &TfrmDuskmapMain::DrawTreemap);
    resize(1280, 800);
    if (const QScreen* screen = QGuiApplication::primaryScreen()) {
        resize(screen->availableSize() * 9 / 10);
    }
}

TfrmDuskmapMain::~TfrmDuskmapMain() {
    model_->SetScan(nullptr);
    if (mountInfo_ >= 0) ::close(mountInfo_);
}

void TfrmDuskmapMain::RefreshDriveList() {
    const QString selected = cbDrive_->currentText();
    FillDriveList();
    const int index = cbDrive_->findText(selected);
    if (index >= 0) cbDrive_->setCurrentIndex(index);
    UpdateStatusPanel();
}

void TfrmDuskmapMain::buildUi() {
    auto* central = new QWidget(this);
    auto* layout = new QVBoxLayout(central);
    auto* top = new QHBoxLayout();
    top->addWidget(new QLabel(tr("Select:"), central));
    cbDrive_ = new QComboBox(central);
    cbDrive_->setMinimumWidth(280);
    top->addWidget(cbDrive_);
    btnScan_ = new QPushButton(tr("Scan"), central);
    btnCancel_ = new QPushButton(tr("Cancel"), central);
    btnCancel_->hide();
    top->addWidget(btnScan_);
    top->addWidget(btnCancel_);
    auto* status = new QVBoxLayout();
    lblDrive_ = new QLabel(tr("n/a"), central);
    lblTotalSpace_ = new QLabel(tr("n/a"), central);
    lblSpaceUsed_ = new QLabel(tr("n/a"), central);
    lblSpaceFree_ = new QLabel(tr("n/a"), central);
    for (QLabel* label : {lblDrive_, lblTotalSpace_, lblSpaceUsed_, lblSpaceFree_}) {
        QFont bold = label->font();
        bold.setBold(true);
        label->setFont(bold);
    }
    auto* statusGrid = new QHBoxLayout();
    statusGrid->addWidget(new QLabel(tr("Selection:"), central));
    statusGrid->addWidget(lblDrive_);
    statusGrid->addWidget(new QLabel(tr("Total Space:"), central));
    statusGrid->addWidget(lblTotalSpace_);
    statusGrid->addWidget(new QLabel(tr("Space Used:"), central));
    statusGrid->addWidget(lblSpaceUsed_);
    statusGrid->addWidget(new QLabel(tr("Space Free:"), central));
    statusGrid->addWidget(lblSpaceFree_);
    statusGrid->addStretch();
    status->addLayout(statusGrid);
    top->addLayout(status, 1);
    layout->addLayout(top);
    auto* progressLine = new QHBoxLayout();
    lblStatus_ = new QLabel(central);
    ProgressBar1_ = new QProgressBar(central);
    ProgressBar1_->setRange(0, 100);
    ProgressBar1_->setMaximumWidth(300);
    progressLine->addWidget(lblStatus_, 1);
    progressLine->addWidget(ProgressBar1_);
    layout->addLayout(progressLine);

    auto* vertical = new QSplitter(Qt::Vertical, central);
    auto* horizontal = new QSplitter(Qt::Horizontal, vertical);
    vst_ = new QTreeView(horizontal);
    model_ = new TTreeModel(this);
    vst_->setModel(model_);
    vst_->setUniformRowHeights(true);
    vst_->setSelectionMode(QAbstractItemView::ExtendedSelection);
    // Header clicks: the same column flips the direction; a new column starts ascending for the
    // name and the attributes, descending for the numbers.
    vst_->header()->setSortIndicatorShown(true);
    vst_->header()->setSectionsClickable(true);
    vst_->header()->setSortIndicator(colSize, Qt::DescendingOrder);
    connect(vst_->header(), &QHeaderView::sectionClicked, this,
            [this](int column) { vstHeaderClick(column); });
    vst_->setItemDelegateForColumn(colPercent, new TPercentBarDelegate(vst_));
    static constexpr int kWidths[9] = {372, 125, 90, 70, 165, 70, 60, 60, 90};
    for (int c = 0; c < 9; ++c)
        vst_->setColumnWidth(c, kWidths[c]);
    // Default positions: Folder, Percent, Size, Allocated, Items, Files, Folders, Modified,
    // Attributes.
    static constexpr int kOrder[9] = {0, 1, 2, 8, 7, 3, 6, 4, 5};
    for (int position = 0; position < 9; ++position) {
        vst_->header()->moveSection(vst_->header()->visualIndex(kOrder[position]), position);
    }
    vst_->setMouseTracking(true);
    vstExt_ = new QTableWidget(0, 7, horizontal);
    vstExt_->setHorizontalHeaderLabels({tr("File Type"), tr("Size"), tr("Files"), tr("Percent"),
                                        tr("Extension"), "", tr("Allocated")});
    vstExt_->verticalHeader()->hide();
    vstExt_->setSelectionBehavior(QAbstractItemView::SelectRows);
    vstExt_->setEditTriggers(QAbstractItemView::NoEditTriggers);
    vstExt_->horizontalHeader()->setSortIndicatorShown(true);
    vstExt_->horizontalHeader()->setSortIndicator(1, Qt::DescendingOrder);
    connect(vstExt_->horizontalHeader(), &QHeaderView::sectionClicked, this,
            [this](int column) { vstExtHeaderClick(column); });
    vstExt_->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(vstExt_, &QWidget::customContextMenuRequested, this, [this](const QPoint& at) {
        const int row = vstExt_->rowAt(at.y());
        if (row < 0) return;
        vstExt_->selectRow(row);
        QMenu menu(this);
        menu.addAction(tr("Select"), this, [this, row] { mnuExtSelectClick(row); });
        menu.addAction(tr("Export File Types to CSV file..."), this,
                       &TfrmDuskmapMain::exportFileTypes);
        menu.exec(vstExt_->viewport()->mapToGlobal(at));
    });
    vstExt_->setWordWrap(false);
    vstExt_->verticalHeader()->setDefaultSectionSize(vst_->fontMetrics().height() + 6);
    static constexpr int kExtOrder[7] = {5, 4, 0, 3, 1, 6, 2};
    for (int position = 0; position < 7; ++position) {
        vstExt_->horizontalHeader()->moveSection(
            vstExt_->horizontalHeader()->visualIndex(kExtOrder[position]), position);
    }
    vstExt_->setColumnWidth(5, 25);
    horizontal->addWidget(vst_);
    horizontal->addWidget(vstExt_);
    horizontal->setStretchFactor(0, 3);
    horizontal->setStretchFactor(1, 1);
    auto* treemapPanel = new QWidget(vertical);
    treemapPanel_ = treemapPanel;
    auto* treemapLayout = new QVBoxLayout(treemapPanel);
    treemapLayout->setContentsMargins(0, 0, 0, 0);
    panTreemapLabel_ = new QLabel(treemapPanel);
    panTreemapLabel_->setFixedHeight(18);
    imTreeMap_ = new QLabel(treemapPanel);
    imTreeMap_->setMinimumSize(100, 100);
    imTreeMap_->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Ignored);
    treemapLayout->addWidget(panTreemapLabel_);
    treemapLayout->addWidget(imTreeMap_, 1);
    vertical->addWidget(horizontal);
    vertical->addWidget(treemapPanel);
    vertical->setStretchFactor(0, 3);
    vertical->setStretchFactor(1, 2);
    connect(vertical, &QSplitter::splitterMoved, this, [this] { treemapTimer_.start(); });
    layout->addWidget(vertical, 1);
    setCentralWidget(central);

    sbTreeSummary_ = new QLabel(this);
    sbTreeHot_ = new QLabel(this);
    statusBar()->addWidget(sbTreeSummary_, 1);
    statusBar()->addWidget(sbTreeHot_, 1);

    connect(btnScan_, &QPushButton::clicked, this, &TfrmDuskmapMain::actScanExecute);
    connect(btnCancel_, &QPushButton::clicked, this, [this] {
        if (m_) m_->CancelProcess();
    });
    connect(cbDrive_, &QComboBox::activated, this, &TfrmDuskmapMain::cbDriveSelect);
    connect(vst_->selectionModel(), &QItemSelectionModel::selectionChanged, this, [this] {
        UpdateTreeSelectionSummary();
        if (actReselectChild_ && !actReselectChild_->property("busy").toBool()) {
            LastChildNode_ = {};
            actReselectChild_->setEnabled(false);
        }
    });
    connect(vst_, &QTreeView::entered, this, [this](const QModelIndex& index) {
        const TRowRef row = model_->RowOf(index);
        sbTreeHot_->setText(row ? QString::fromStdString(model_->Rows()->RowPath(row)) : QString());
    });
}

void TfrmDuskmapMain::buildActions() {
    const auto add = [this](QMenu* menu, const QString& caption, QKeySequence key, auto&& handler,
                            bool enabled = true) {
        QAction* action = menu->addAction(caption, this, handler);
        action->setShortcut(key);
        action->setEnabled(enabled);
        return action;
    };
    const auto chooseKind = [this](TDriveKind kind) {
        cbDrive_->setCurrentIndex(cbDrive_->findData(kind));
        actScanExecute();
    };
    QMenu* file = menuBar()->addMenu(tr("File"));
    add(file, tr("Scan"), Qt::Key_F5, [this] { actScanExecute(); });
    add(file, tr("Select Folder..."), Qt::Key_F3, [chooseKind] { chooseKind(DT_FOLDER); });
    add(file, tr("Select CSV file..."), Qt::SHIFT | Qt::Key_F3,
        [chooseKind] { chooseKind(DT_CSVFILE); });
    add(file, tr("New Instance"), Qt::CTRL | Qt::Key_N,
        [] { QProcess::startDetached(QCoreApplication::applicationFilePath(), {}); });
    file->addSeparator();
    add(file, tr("Reset tree expansion"), Qt::Key_F4, [this] { actResetTreeExpansionExecute(); });
    actSelectParent_ = add(
        file, tr("Select Parent"), Qt::Key_F6, [this] { actSelectParentExecute(); }, false);
    actReselectChild_ = add(
        file, tr("Reselect Child"), Qt::Key_F7, [this] { actReselectChildExecute(); }, false);
    add(
        file, tr("Zoom Treemap"), Qt::Key_F10, [] {}, false);
    add(
        file, tr("Unzoom Treemap"), Qt::Key_F11, [] {}, false);
    scanActions_.push_back(add(
        file, tr("Save Treemap Image as .png file"), Qt::CTRL | Qt::Key_S,
        [this] { exportTreemap(); }, false));
    file->addSeparator();
    add(
        file, tr("Explore Folder"), Qt::CTRL | Qt::Key_E, [] {}, false);
    add(
        file, tr("Command Prompt Here"), Qt::CTRL | Qt::Key_P, [] {}, false);
    scanActions_.push_back(add(
        file, tr("Copy Path"), Qt::CTRL | Qt::Key_C, [this] { copyPath(); }, false));
    file->addSeparator();
    add(
        file, tr("Delete (to Recycle Bin)"), Qt::Key_Delete, [] {}, false);
    add(
        file, tr("Delete (No undelete possible)"), Qt::SHIFT | Qt::Key_Delete, [] {}, false);
    file->addSeparator();
    scanActions_.push_back(add(
        file, tr("Export to CSV file..."), Qt::CTRL | Qt::ALT | Qt::Key_E, [this] { exportCsv(); },
        false));
    add(
        file, tr("Copy file and size info to clipboard"), Qt::CTRL | Qt::ALT | Qt::Key_C, [] {},
        false);
    scanActions_.push_back(add(
        file, tr("Export File Types to CSV file..."), Qt::CTRL | Qt::ALT | Qt::Key_F,
        [this] { exportFileTypes(); }, false));
    add(
        file, tr("Dump MFT File"), {}, [] {}, false);
    file->addSeparator();
    add(
        file, tr("Check for updates now"), {}, [] {}, false);
    file->addSeparator();
    add(file, tr("Exit"), Qt::ALT | Qt::Key_F4, [this] { close(); });

    QMenu* options = menuBar()->addMenu(tr("Options"));
    auto* units = new QActionGroup(this);
    const std::pair<const char*, TDisplayUnitMode> kUnits[] = {
        {"Display Dynamic values", TDisplayUnitMode::Dynamic},
        {"Display Byte values", TDisplayUnitMode::Bytes},
        {"Display KB values", TDisplayUnitMode::KB},
        {"Display MB values", TDisplayUnitMode::MB},
        {"Display GB values", TDisplayUnitMode::GB},
        {"Display TB values", TDisplayUnitMode::TB}};
    for (const auto& [caption, mode] : kUnits) {
        QAction* action = options->addAction(tr(caption));
        action->setCheckable(true);
        action->setChecked(mode == TDisplayUnitMode::Dynamic);
        units->addAction(action);
        connect(action, &QAction::triggered, this, [this, unit = mode] {
            model_->Format().mode = unit;
            emit model_->dataChanged(model_->index(0, 0), model_->index(0, 8));
            vst_->viewport()->update();
            UpdateStatusPanel();
            UpdateTreeSelectionSummary();
        });
    }
    options->addSeparator();
    const auto checkable = [options](const QString& caption, bool checked, bool enabled = true) {
        QAction* action = options->addAction(caption);
        action->setCheckable(true);
        action->setChecked(checked);
        action->setEnabled(enabled);
        return action;
    };
    checkable(tr("Windows Explorer context menu"), false, false);
    checkable(tr("Always Run as Administrator"), false, false);
    checkable(tr("Check for updates"), false, false);
    actAutoScan_ = checkable(tr("Auto scan after making selection"), true);
    options->addSeparator();
    QAction* showTypes = checkable(tr("Show File Types"), true);
    showTypes->setShortcut(Qt::Key_F8);
    connect(showTypes, &QAction::toggled, vstExt_, &QWidget::setVisible);
    QAction* showTreemap = checkable(tr("Show Treemap"), true);
    showTreemap->setShortcut(Qt::Key_F9);
    connect(showTreemap, &QAction::toggled, this, [this](bool on) {
        treemapPanel_->setVisible(on);
        if (on) DrawTreemap();
    });
    actShowAllocatedSize_ = checkable(tr("Show Allocated Size on Treemap"), false);
    actShowFreeSpace_ = checkable(tr("Show Free Space on Treemap"), false);
    for (QAction* action : {actShowAllocatedSize_, actShowFreeSpace_})
        connect(action, &QAction::toggled, this, &TfrmDuskmapMain::DrawTreemap);
    options->addAction(tr("Colors..."))->setEnabled(false);
    options->addSeparator();
    options->addAction(tr("Language..."))->setEnabled(false);
}

void TfrmDuskmapMain::keyPressEvent(QKeyEvent* event) {
    // The keypad's "/" and "*" select the parent and the child again.
    if (event->modifiers() & Qt::KeypadModifier) {
        if (event->key() == Qt::Key_Slash && actSelectParent_->isEnabled())
            return actSelectParentExecute();
        if (event->key() == Qt::Key_Asterisk && actReselectChild_->isEnabled())
            return actReselectChildExecute();
    }
    QMainWindow::keyPressEvent(event);
}

void TfrmDuskmapMain::copyPath() {
    QStringList paths;
    std::vector<TRowRef> selected;
    for (const QModelIndex& index : vst_->selectionModel()->selectedRows())
        selected.push_back(model_->RowOf(index));
    if (!model_->Rows()) return;
    for (const auto& [path, row] : model_->Rows()->CollectSelection(selected, false, true, true)) {
        paths << QString::fromStdString(path);
    }
    QGuiApplication::clipboard()->setText(paths.join("\n"));
}

void TfrmDuskmapMain::exportTreemap() {
    if (!m_) return;
    const QString file = QFileDialog::getSaveFileName(this, tr("Save Treemap Image as .png file"),
                                                      "treemap.png", ".png (*.png)");
    if (file.isEmpty()) return;
    try {
        const TTreeRows& rows = *model_->Rows();
        TTreemapOptions options = treemapOptions(1920, 1080);
        options.border = 0;
        options.fastDraw = false;
        TTreemapDrawer drawer(rows, colors_);
        WritePng(drawer.DrawTreemap(rows.TopRow(), options), file.toStdString());
    } catch (const std::exception& e) {
        ShowMessageBox(this, tr("Error") + ": " + QString::fromUtf8(e.what()), mkError, mbOK);
    }
}

TTreemapOptions TfrmDuskmapMain::treemapOptions(int width, int height) const {
    TTreemapOptions options;
    options.width = width;
    options.height = height;
    options.border = 4;
    options.fastDraw = true;
    options.allocated = actShowAllocatedSize_ && actShowAllocatedSize_->isChecked();
    if (actShowFreeSpace_ && actShowFreeSpace_->isChecked()) {
        options.showFreeSpace = true;
        options.totalSpace = totalspace_;
        options.freeSpace = freespace_;
    }
    return options;
}

void TfrmDuskmapMain::FillDriveList() {
    drives_ = ListDrives(ReadMounts());
    cbDrive_->clear();
    int defaultIndex = -1;
    const QString home = QDir::homePath();
    size_t bestMatch = 0;
    for (const TDrive& drive : drives_) {
        cbDrive_->addItem(QIcon::fromTheme(QString::fromStdString(drive.iconName)),
                          QString::fromStdString(drive.caption), drive.kind);
        cbDrive_->setItemData(cbDrive_->count() - 1, QString::fromStdString(drive.mountPoint),
                              Qt::UserRole + 1);
        // The mount that holds the home folder is chosen first.
        const std::string mount = drive.mountPoint;
        if (home.toStdString().starts_with(mount) && mount.size() >= bestMatch) {
            bestMatch = mount.size();
            defaultIndex = cbDrive_->count() - 1;
        }
    }
    cbDrive_->setCurrentIndex(std::max(defaultIndex, 0));
    cbDrive_->addItem("<" + tr("Select Folder") + "...>", DT_FOLDER);
    cbDrive_->addItem("<" + tr("MFT file") + ">", DT_MFTFILE);
    cbDrive_->addItem("<" + tr("CSV file") + ">", DT_CSVFILE);
}

void TfrmDuskmapMain::UpdateStatusPanel() {
    totalspace_ = freespace_ = 0;
    const int kind = cbDrive_->currentData().toInt();
    QString path = cbDrive_->currentData(Qt::UserRole + 1).toString();
    if (kind == DT_FOLDER) path = CurrentDrive_;
    lblDrive_->setText(kind == DT_FOLDER ? tr("<Folder>") + " " + CurrentDrive_
                                         : cbDrive_->currentText());
    if (!path.isEmpty() && (kind == DT_DRIVE || kind == DT_NTFS || kind == DT_FOLDER)) {
        std::tie(totalspace_, freespace_) = DriveSpace(path.toStdString());
    }
    if (totalspace_ == 0) {
        for (QLabel* label : {lblTotalSpace_, lblSpaceUsed_, lblSpaceFree_})
            label->setText(tr("n/a"));
        return;
    }
    const uint64_t used = totalspace_ - std::min(freespace_, totalspace_);
    lblTotalSpace_->setText(sizeText(totalspace_));
    lblSpaceUsed_->setText(sizeText(used) +
                           QString::asprintf("  %1.2f%%", used * 100.0 / totalspace_));
    lblSpaceFree_->setText(sizeText(freespace_) +
                           QString::asprintf("  %1.2f%%", freespace_ * 100.0 / totalspace_));
}

void TfrmDuskmapMain::cbDriveSelect(int) {
    UpdateStatusPanel();
    const int kind = cbDrive_->currentData().toInt();
    if (kind == DT_FOLDER || kind == DT_MFTFILE || kind == DT_CSVFILE || actAutoScan_->isChecked())
        actScanExecute();
}

void TfrmDuskmapMain::actScanExecute() {
    if (ScanInProgress_) return;
    const auto kind = static_cast<TDriveKind>(cbDrive_->currentData().toInt());
    QString source;
    if (kind == DT_FOLDER) {
        source = QFileDialog::getExistingDirectory(
            this, tr("Select Folder"), CurrentDrive_.isEmpty() ? QDir::homePath() : CurrentDrive_);
    } else if (kind == DT_CSVFILE) {
        source = QFileDialog::getOpenFileName(this, tr("CSV file"), QString(), "CSV (*.csv)");
    } else if (kind == DT_MFTFILE) {
        source = QFileDialog::getOpenFileName(this, tr("MFT file"), QString(),
                                              "MFT Dump (*.mft *.MFT);;All Files (*)");
    } else {
        source = cbDrive_->currentData(Qt::UserRole + 1).toString();
    }
    if (!source.isEmpty()) ScanSource(kind, source);
}

void TfrmDuskmapMain::setControlsEnabled(bool enabled) {
    cbDrive_->setEnabled(enabled);
    btnScan_->setVisible(enabled);
    btnCancel_->setVisible(!enabled);
    menuBar()->setEnabled(enabled);
}

void TfrmDuskmapMain::ScanProgress(int32_t percent, int64_t files, int64_t folders) {
    const qint64 now = QDateTime::currentMSecsSinceEpoch();
    // The line is redrawn at most once a second unless the percentage grows.
    if (percent > lastProgressPercent_ || now - lastProgressUpdate_ >= 1000) {
        lastProgressPercent_ = percent;
        lastProgressUpdate_ = now;
        ProgressBar1_->setValue(percent);
        lblStatus_->setText(
            tr("Scanning") +
            QString(" %1  %2: %3  %4: %5")
                .arg(CurrentDrive_)
                .arg(tr("Files"))
                .arg(QString::fromStdString(FormatNumber(static_cast<double>(files), 0)))
                .arg(tr("Folders"))
                .arg(QString::fromStdString(FormatNumber(static_cast<double>(folders), 0))));
    }
    if (OnScanProgress) OnScanProgress(percent);
    QCoreApplication::processEvents();
}

bool TfrmDuskmapMain::ScanSource(TDriveKind kind, const QString& source) {
    if (ScanInProgress_ || source.isEmpty()) return false;
    const bool rescan = source == CurrentDrive_;
    if (rescan) SaveViewState();
    ScanInProgress_ = true;
    setControlsEnabled(false);
    CurrentDrive_ = source;
    currentKind_ = kind;
    model_->SetScan(nullptr);
    vstExt_->setRowCount(0);
    imTreeMap_->clear();
    m_.reset();
    lastProgressPercent_ = -1;
    lastProgressUpdate_ = 0;
    const qint64 start = QDateTime::currentMSecsSinceEpoch();
    bool scanned = false;
    try {
        const std::string path = source.toStdString();
        if (kind == DT_NTFS) {
            const auto& drive = drives_[static_cast<size_t>(cbDrive_->currentIndex())];
            m_ = TNTFS_FILES::Create(drive.device, drive.mountPoint);
        } else if (kind == DT_MFTFILE) {
            m_ = TNTFS_FILES::Create(path);
        } else {
            m_ = TNTFS_FILES::CreateSlow(path);
        }
        m_->OnProgress = [this](int32_t p, int64_t files, int64_t folders) {
            ScanProgress(p, files, folders);
        };
        m_->ProcessMFTRecords(true);
        m_->OnProgress = nullptr;
        if (m_->WasError) {
            lblStatus_->setText(QString::fromStdString(m_->ErrorMEssage));
            m_.reset();
        } else {
            m_->CalculateDirSizes(true, kind == DT_CSVFILE);
            model_->SetScan(m_.get());
            model_->sort(sortColumn_, sortOrder_);
            vst_->expand(model_->index(0, 0));
            FillFileTypes();
            scanned = true;
            const double seconds = (QDateTime::currentMSecsSinceEpoch() - start) / 1000.0;
            QString text = QString::asprintf("%s %1.2f %s", qPrintable(tr("Scan completed in")),
                                             seconds, qPrintable(tr("seconds")));
            if (m_->Cancelled()) text += " (" + tr("cancelled") + ")";
            lblStatus_->setText(text);
            ProgressBar1_->setValue(100);
        }
    } catch (const std::exception& e) {
        m_.reset();
        lblStatus_->setText(QString::fromUtf8(e.what()));
        if (!ClosingFlag_) ShowMessageBox(this, QString::fromUtf8(e.what()), mkError, mbOK);
    }
    ScanInProgress_ = false;
    setControlsEnabled(true);
    actSelectParent_->setEnabled(scanned);
    for (QAction* action : scanActions_)
        action->setEnabled(scanned);
    UpdateStatusPanel();
    if (scanned) {
        if (rescan) RestoreViewState();
        DrawTreemap();
    }
    return scanned;
}

void TfrmDuskmapMain::OpenCommandLineSource(const QString& source) {
    const QFileInfo info(source);
    if (info.isDir()) {
        const QString path = QDir::cleanPath(info.absoluteFilePath());
        for (int i = 0; i < static_cast<int>(drives_.size()); ++i) {
            if (QString::fromStdString(drives_[static_cast<size_t>(i)].mountPoint) == path) {
                cbDrive_->setCurrentIndex(i);
                ScanSource(drives_[static_cast<size_t>(i)].kind, path);
                return;
            }
        }
        cbDrive_->setCurrentIndex(cbDrive_->findData(DT_FOLDER));
        ScanSource(DT_FOLDER, path);
    } else if (info.isFile()) {
        const bool csv = IsCsvPath(source.toStdString());
        cbDrive_->setCurrentIndex(cbDrive_->findData(csv ? DT_CSVFILE : DT_MFTFILE));
        ScanSource(csv ? DT_CSVFILE : DT_MFTFILE, info.absoluteFilePath());
    }
}

void TfrmDuskmapMain::FillFileTypes() {
    stats_.UpdateFileTypeStats(*m_, nullptr);
    colors_.SetExtSizesTop12(stats_.ExtSizesTop12());
    colors_.RebuildExtensionColors();
    const TRowRef top = model_->Rows()->TopRow();
    const auto rows = MakeExtRows(stats_, top ? m_->Totals(top.rec).SubFoldersTotSize : 0);
    vstExt_->setRowCount(static_cast<int>(rows.size()));
    for (const TExtRow& row : rows)
        fass_.AddExtension(row.Extension);
    fass_.GetFileIconsAndDescriptions();
    for (int r = 0; r < static_cast<int>(rows.size()); ++r) {
        const TExtRow& row = rows[static_cast<size_t>(r)];
        const QString extension = QString::fromStdString(row.Extension);
        const auto item = [&](int column, const QString& text, QVariant sortKey = {}) {
            auto* cell = new TExtItem(text);
            if (sortKey.isValid()) cell->setData(Qt::UserRole, sortKey);
            if (column == 1 || column == 2 || column == 3 || column == 6)
                cell->setTextAlignment(Qt::AlignRight | Qt::AlignVCenter);
            vstExt_->setItem(r, column, cell);
            return cell;
        };
        item(0, row.Extension.empty() ? tr("(no extension)")
                                      : QString::fromStdString(fass_.Description(row.Extension)));
        item(1, sizeText(row.Size), QVariant::fromValue<qulonglong>(row.Size));
        item(2, QString::fromStdString(FormatNumber(static_cast<double>(row.Count), 0)),
             QVariant::fromValue<qlonglong>(row.Count));
        item(3, QString::asprintf("%1.1f %%", row.Percent),
             QVariant::fromValue<qulonglong>(row.Size));
        item(4, extension, extension)->setIcon(QIcon::fromTheme("text-x-generic"));
        TBitmap24 sample(20, 14);
        TSurface surface;
        AddRidge(0, 20, TShading::CushionHeight * TShading::CushionScale, surface.s0, surface.s1);
        AddRidge(0, 14, TShading::CushionHeight * TShading::CushionScale, surface.s2, surface.s3);
        RenderCushion(sample, {0, 20, 0, 14}, surface,
                      colors_.GetFileColor(row.Extension.empty() ? "x" : row.Extension),
                      TShading());
        const QImage image(sample.pixels.data(), 20, 14, 60, QImage::Format_BGR888);
        item(5, QString())->setData(Qt::DecorationRole, QPixmap::fromImage(image.copy()));
        item(6, sizeText(row.Allocated), QVariant::fromValue<qulonglong>(row.Allocated));
    }
}

void TfrmDuskmapMain::vstHeaderClick(int column) {
    QHeaderView* header = vst_->header();
    Qt::SortOrder order;
    if (column == sortColumn_) {
        order = sortOrder_ == Qt::DescendingOrder ? Qt::AscendingOrder : Qt::DescendingOrder;
    } else {
        order = (column == colName || column == colAttributes) ? Qt::AscendingOrder
                                                               : Qt::DescendingOrder;
    }
    sortColumn_ = column;
    sortOrder_ = order;
    header->setSortIndicator(column, order);
    model_->sort(column, order);
}

void TfrmDuskmapMain::vstExtHeaderClick(int column) {
    if (column == 5) { // the colour samples have no order
        vstExt_->horizontalHeader()->setSortIndicator(extSortColumn_, extSortOrder_);
        return;
    }
    if (column == extSortColumn_) {
        extSortOrder_ =
            extSortOrder_ == Qt::DescendingOrder ? Qt::AscendingOrder : Qt::DescendingOrder;
    } else {
        extSortOrder_ = (column == 0 || column == 4) ? Qt::AscendingOrder : Qt::DescendingOrder;
    }
    extSortColumn_ = column;
    vstExt_->horizontalHeader()->setSortIndicator(column, extSortOrder_);
    vstExt_->sortItems(column, extSortOrder_);
}

void TfrmDuskmapMain::mnuExtSelectClick(int row) {
    const QTableWidgetItem* item = vstExt_->item(row, 4);
    if (!item || !model_->Rows()) return;
    const std::string extension = item->text().toStdString();
    vst_->clearSelection();
    if (!extension.empty() && extension.size() < 16) {
        // Every file of the type, wherever it is in the tree, expanded or not.
        QItemSelection selection;
        const TTreeRows& rows = *model_->Rows();
        std::vector<TRowRef> children;
        const std::function<void(TRowRef)> walk = [&](TRowRef parent) {
            std::vector<TRowRef> list;
            rows.ChildRows(parent, list);
            for (const TRowRef child : list) {
                if (child.group || child.rec->IsFolder()) {
                    walk(child);
                } else if (FileExtension(child.rec->Name()) == extension) {
                    const QModelIndex index = model_->IndexOf(child);
                    selection.select(index, index.siblingAtColumn(8));
                }
            }
        };
        walk(rows.TopRow());
        vst_->selectionModel()->select(selection, QItemSelectionModel::Select);
    }
    UpdateTreeSelectionSummary();
}

void TfrmDuskmapMain::DrawTreemap() {
    if (!m_ || ScanInProgress_ || ClosingFlag_ || !model_->Rows()) return;
    const QSize size = imTreeMap_->size();
    if (size.width() < 10 || size.height() < 10) return;
    TTreemapOptions options = treemapOptions(size.width(), size.height());
    options.progress = [](int) {
        QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
    };
    // The tree's own rows: already in its display order, which the layout follows.
    const TTreeRows& rows = *model_->Rows();
    TTreemapDrawer drawer(rows, colors_);
    const TRowRef root = rows.TopRow();
    const TBitmap24 bitmap = drawer.DrawTreemap(root, options);
    const QImage image(bitmap.pixels.data(), bitmap.width, bitmap.height, bitmap.width * 3,
                       QImage::Format_BGR888);
    imTreeMap_->setPixmap(QPixmap::fromImage(image.copy()));
    panTreemapLabel_->setText("[" + QString::fromStdString(rows.RowPath(root)) + "]");
}

void TfrmDuskmapMain::UpdateTreeSelectionSummary() {
    if (!model_->Rows()) {
        sbTreeSummary_->clear();
        return;
    }
    std::vector<TRowRef> selected;
    for (const QModelIndex& index : vst_->selectionModel()->selectedRows())
        selected.push_back(model_->RowOf(index));
    const auto list = model_->Rows()->CollectSelection(selected, false, true, false);
    if (list.empty()) {
        sbTreeSummary_->clear();
        return;
    }
    uint64_t size = 0;
    int64_t count = 0;
    for (const auto& [path, row] : list) {
        const TFolderTotals totals = model_->Rows()->RowTotals(row);
        size += totals.SubFoldersTotSize;
        count += row.rec->IsFolder() ? totals.SubFoldersNumFiles : 1;
    }
    sbTreeSummary_->setText(
        QString("%1: %2  %3: %4")
            .arg(tr("Selected Files"),
                 QString::fromStdString(FormatNumber(static_cast<double>(count), 0)),
                 tr("Total Size"), sizeText(size)));
}

void TfrmDuskmapMain::actSelectParentExecute() {
    const QModelIndex focused = vst_->currentIndex();
    if (!focused.isValid()) return;
    QModelIndex target = focused.parent();
    if (!target.isValid()) return; // the top row has no parent row to select
    if (model_->RowOf(target).group) target = target.parent();
    LastChildNode_ = model_->RowOf(focused);
    actReselectChild_->setProperty("busy", true);
    vst_->selectionModel()->setCurrentIndex(target, QItemSelectionModel::ClearAndSelect |
                                                        QItemSelectionModel::Rows);
    vst_->scrollTo(target);
    actReselectChild_->setEnabled(true);
    actReselectChild_->setProperty("busy", false);
}

void TfrmDuskmapMain::actReselectChildExecute() {
    if (!LastChildNode_) return;
    actReselectChild_->setProperty("busy", true);
    const QModelIndex child = model_->IndexOf(LastChildNode_);
    vst_->selectionModel()->setCurrentIndex(child, QItemSelectionModel::ClearAndSelect |
                                                       QItemSelectionModel::Rows);
    LastChildNode_ = {};
    actReselectChild_->setEnabled(false);
    actReselectChild_->setProperty("busy", false);
}

void TfrmDuskmapMain::actResetTreeExpansionExecute() {
    if (!model_->Rows()) return;
    vst_->clearSelection();
    vst_->collapseAll();
    vst_->expand(model_->index(0, 0));
}

void TfrmDuskmapMain::SaveViewState() {
    savedExpanded_.clear();
    savedSelected_.clear();
    if (!model_->Rows()) return;
    const std::function<void(const QModelIndex&)> walk = [&](const QModelIndex& parent) {
        for (int r = 0; r < model_->rowCount(parent); ++r) {
            const QModelIndex index = model_->index(r, 0, parent);
            if (!vst_->isExpanded(index)) continue;
            const TRowRef row = model_->RowOf(index);
            savedExpanded_.push_back((row.group ? "\x01" : "") + model_->Rows()->RowPath(row));
            walk(index);
        }
    };
    walk({});
    for (const QModelIndex& index : vst_->selectionModel()->selectedRows()) {
        const TRowRef row = model_->RowOf(index);
        savedSelected_.push_back((row.group ? "\x01" : "") + model_->Rows()->RowPath(row));
    }
}

void TfrmDuskmapMain::RestoreViewState() {
    const auto find = [this](const std::string& saved) {
        const bool group = saved.starts_with('\x01');
        const TRowRef row = model_->Rows()->FindNodeByPath(group ? saved.substr(1) : saved);
        return model_->IndexOf(row && group ? TRowRef{row.rec, true} : row);
    };
    for (const std::string& path : savedExpanded_) {
        const QModelIndex index = find(path);
        if (index.isValid()) vst_->expand(index);
    }
    for (const std::string& path : savedSelected_) {
        const QModelIndex index = find(path);
        if (index.isValid())
            vst_->selectionModel()->select(index,
                                           QItemSelectionModel::Select | QItemSelectionModel::Rows);
    }
}

void TfrmDuskmapMain::exportCsv() {
    if (!m_) return;
    const QString file = QFileDialog::getSaveFileName(
        this, tr("Export to CSV file..."),
        "Duskmap_" + QDateTime::currentDateTime().toString("yyyyMMddHHmmss") + ".csv",
        ".csv (*.csv)");
    if (file.isEmpty()) return;
    try {
        std::vector<TRowRef> selected;
        for (const QModelIndex& index : vst_->selectionModel()->selectedRows())
            selected.push_back(model_->RowOf(index));
        ExportFileData(*model_->Rows(), file.toStdString(), TFileDataExportOptions{}, selected);
        ShowMessageBox(this, tr("Export complete."), mkInformation, mbOK);
    } catch (const std::exception& e) {
        ShowMessageBox(this, QString::fromUtf8(e.what()), mkError, mbOK);
    }
}

void TfrmDuskmapMain::exportFileTypes() {
    if (!m_) return;
    const QString file = QFileDialog::getSaveFileName(
        this, tr("Export File Types to CSV file..."),
        "Duskmap_FT_" + QDateTime::currentDateTime().toString("yyyyMMddHHmmss") + ".csv",
        ".csv (*.csv)");
    if (file.isEmpty()) return;
    try {
        const TRowRef top = model_->Rows()->TopRow();
        auto rows = MakeExtRows(stats_, top ? m_->Totals(top.rec).SubFoldersTotSize : 0);
        ExportFileTypes(rows, fass_, file.toStdString());
        ShowMessageBox(this, tr("Export complete."), mkInformation, mbOK);
    } catch (const std::exception& e) {
        ShowMessageBox(this, QString::fromUtf8(e.what()), mkError, mbOK);
    }
}

void TfrmDuskmapMain::resizeEvent(QResizeEvent* event) {
    QMainWindow::resizeEvent(event);
    treemapTimer_.start();
}

void TfrmDuskmapMain::closeEvent(QCloseEvent* event) {
    ClosingFlag_ = true;
    if (m_) m_->CancelProcess();
    QMainWindow::closeEvent(event);
}

} // namespace duskmap
