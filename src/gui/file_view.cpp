// SPDX-License-Identifier: MIT
#include "gui/file_view.h"

#include <algorithm>

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPushButton>
#include <QRadioButton>
#include <QTreeView>
#include <QVBoxLayout>

#include "engine/scan_result.h"
#include "gui/column_fit.h"
#include "gui/elided_label.h"
#include "gui/percent_bar.h"
#include "gui/view_keys.h"
#include "views/qt/file_list_model.h"

namespace duskmap {

namespace {

// Whole numbers with FormatNumber's thousands separators, as in the Max files items and the status
// panels.
QString number(int64_t n) {
    return QString::fromStdString(FormatNumber(static_cast<double>(n), 0));
}

} // namespace

TFileView::TFileView(QWidget* parent) : QWidget(parent) {
    setAccessibleName(tr("File View"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    buildSearchPanel();
    buildList();
    layout->addWidget(panSearch_);
    // Stretch factor 1 gives the list all the spare height.
    layout->addWidget(vstFiles_, 1);

    sbFiles_ = new QHBoxLayout;
    sbFiles_->setContentsMargins(4, 0, 4, 2);
    sbSummary_ = new TElidedLabel(this, Qt::ElideRight);
    sbSummary_->setAccessibleName(tr("Selected files"));
    sbHot_ = new TElidedLabel(this, Qt::ElideMiddle);
    sbHot_->setAccessibleName(tr("Path under the pointer"));
    sbTotals_ = new TElidedLabel(this, Qt::ElideRight);
    sbTotals_->setAccessibleName(tr("Listed files"));
    for (TElidedLabel* panel : {sbSummary_, sbHot_, sbTotals_}) {
        panel->setFrameShape(QFrame::StyledPanel);
        panel->setFrameShadow(QFrame::Sunken);
        sbFiles_->addWidget(panel, 1);
    }
    layout->addLayout(sbFiles_);

    // Every edit restarts the 500 ms timer, so a load starts only half a second after the last
    // change.
    timFilter_.setInterval(500);
    connect(&timFilter_, &QTimer::timeout, this, &TFileView::timFilterTimer);
    // TFileListLoad calls this on the window thread, possibly before its Start returns.
    load_.OnFinished = [this](std::vector<const TMFT_RECORD*> rows, bool cancelled) {
        finishLoad(std::move(rows), cancelled);
    };
    // A burst of selection changes collapses into one recount, 100 ms after the last one. The
    // recount walks every selected row.
    selectionDelay_.setSingleShot(true);
    selectionDelay_.setInterval(100);
    connect(&selectionDelay_, &QTimer::timeout, this, &TFileView::UpdateFileSelectionSummary);
}

TFileView::~TFileView() {
    stopLoad(); // the workers end before anything they read goes away
}

void TFileView::buildSearchPanel() {
    panSearch_ = new QWidget(this);
    panSearch_->setAccessibleName(tr("File search"));
    auto* rows = new QVBoxLayout(panSearch_);
    rows->setContentsMargins(4, 4, 4, 2);
    auto* first = new QHBoxLayout;
    auto* second = new QHBoxLayout;
    rows->addLayout(first);
    rows->addLayout(second);

    auto* filterLabel = new QLabel(tr("File Search Fil&ter:"), panSearch_);
    edFileSearch_ = new QLineEdit(panSearch_);
    edFileSearch_->setAccessibleName(tr("File Search Filter"));
    edFileSearch_->setPlaceholderText(tr("*.iso|*.vhdx"));
    filterLabel->setBuddy(edFileSearch_);
    btnClear_ = new QPushButton(tr("C&lear"), panSearch_);
    first->addWidget(filterLabel);
    first->addWidget(edFileSearch_, 1);
    first->addWidget(btnClear_);

    rbMatchFilename_ = new QRadioButton(tr("Match file &name only"), panSearch_);
    rbMatchFilename_->setToolTip(tr("(Fast)"));
    rbMatchFilename_->setChecked(true);
    rbMatchPath_ = new QRadioButton(tr("Match entire &path"), panSearch_);
    rbMatchPath_->setToolTip(tr("(Warning: can be slow!)"));
    auto* maxLabel = new QLabel(tr("&Max files to display:"), panSearch_);
    cbMaxFiles_ = new QComboBox(panSearch_);
    cbMaxFiles_->setAccessibleName(tr("Max files to display"));
    cbMaxFiles_->setToolTip(tr("(Selecting ALL can be very slow!)"));
    maxLabel->setBuddy(cbMaxFiles_);
    // Each item carries its number; the text shows it with thousands separators.
    cbMaxFiles_->addItem(tr("ALL"), 0);
    for (const char* text : {"100", "1000", "10000", "100000"}) {
        const int value = QString(text).toInt();
        cbMaxFiles_->addItem(number(value), value);
    }
    // The default is chosen before the signals below are connected, so it does not start a load.
    SelectMaxFiles(1000);
    cbShowFolders_ = new QCheckBox(tr("Fol&ders"), panSearch_);
    second->addWidget(rbMatchFilename_);
    second->addWidget(rbMatchPath_);
    second->addStretch(1);
    second->addWidget(maxLabel);
    second->addWidget(cbMaxFiles_);
    second->addWidget(cbShowFolders_);

    // Every search control leads to the same delayed reload.
    connect(edFileSearch_, &QLineEdit::textChanged, this, &TFileView::edFileSearchChange);
    connect(rbMatchFilename_, &QRadioButton::clicked, this, &TFileView::edFileSearchChange);
    connect(rbMatchPath_, &QRadioButton::clicked, this, &TFileView::edFileSearchChange);
    connect(cbShowFolders_, &QCheckBox::clicked, this, &TFileView::edFileSearchChange);
    connect(cbMaxFiles_, &QComboBox::currentIndexChanged, this, &TFileView::edFileSearchChange);
    // clear() emits textChanged, which starts the filter timer like any other edit.
    connect(btnClear_, &QPushButton::clicked, this, [this] {
        edFileSearch_->clear();
        edFileSearch_->setFocus();
    });
}

void TFileView::buildList() {
    vstFiles_ = new QTreeView(this);
    vstFiles_->setAccessibleName(tr("File list"));
    model_ = new TFileListModel(this);
    vstFiles_->setModel(model_);
    vstFiles_->setRootIsDecorated(false);
    vstFiles_->setItemsExpandable(false);
    vstFiles_->setUniformRowHeights(true);
    vstFiles_->setAllColumnsShowFocus(true);
    vstFiles_->setSelectionMode(QAbstractItemView::ExtendedSelection);
    vstFiles_->setSelectionBehavior(QAbstractItemView::SelectRows);
    vstFiles_->setItemDelegateForColumn(fcolPercent,
                                        new TPercentBarDelegate(TFileListModel::PercentRole, this));
    QHeaderView* header = vstFiles_->header();
    header->setSectionsMovable(true);
    header->setSectionsClickable(true);
    header->setSortIndicatorShown(true);
    header->setSortIndicator(sortColumn_, sortOrder_);
    header->setStretchLastSection(false);
    // The widths are indexed by logical column and set before the columns are moved.
    static constexpr int kWidths[fcolCount] = {530, 110, 100, 140, 60, 100, 110};
    for (int c = 0; c < fcolCount; ++c)
        vstFiles_->setColumnWidth(c, kWidths[c]);
    // Default positions: name, percent, size, allocated, modified, attributes; the change last,
    // shown only while the scan is compared with a baseline.
    static constexpr int kOrder[fcolCount] = {
        fcolName, fcolPercent, fcolSize, fcolAllocated, fcolModified, fcolAttributes, fcolChange};
    for (int position = 0; position < fcolCount; ++position)
        header->moveSection(header->visualIndex(kOrder[position]), position);
    // Stays hidden until SetComparison receives a comparison.
    vstFiles_->setColumnHidden(fcolChange, true);
    connect(header, &QHeaderView::sectionClicked, this, &TFileView::HeaderClick);
    AddTableKeys(vstFiles_, header);
    columns_ = new TColumnFit(vstFiles_, header);

    // With mouse tracking, entered fires on hover and keeps the path panel on the row under the
    // pointer.
    vstFiles_->setMouseTracking(true);
    connect(vstFiles_, &QAbstractItemView::entered, this, [this](const QModelIndex& index) {
        sbHot_->SetFullText(model_->PathOf(model_->RecordOf(index)));
    });
    // The view itself gets the key presses; its viewport gets mouse moves and leaving.
    vstFiles_->installEventFilter(this);
    vstFiles_->viewport()->installEventFilter(this);
    vstFiles_->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(vstFiles_, &QWidget::customContextMenuRequested, this, &TFileView::showContextMenu);
    // Changes of the selection and of the current row both restart the 100 ms delay.
    const auto selectionChanged = [this] { selectionDelay_.start(); };
    connect(vstFiles_->selectionModel(), &QItemSelectionModel::selectionChanged, this,
            selectionChanged);
    connect(vstFiles_->selectionModel(), &QItemSelectionModel::currentChanged, this,
            selectionChanged);
}

// If the comparison goes away while the list is sorted by change, the list switches to Size. As a
// new column, Size sorts descending.
void TFileView::SetComparison(const TScanComparison* comparison) {
    model_->SetComparison(comparison);
    vstFiles_->setColumnHidden(fcolChange, comparison == nullptr);
    if (!comparison && model_->SortColumn() == fcolChange) HeaderClick(fcolSize);
}

// The load stops before the model and load_ see the new scan, so no worker still reads the old
// one. Clearing Got100Files_ makes the next Activate load afresh.
void TFileView::SetScan(const TScanResult* scan) {
    stopLoad();
    timFilter_.stop();
    model_->SetScan(scan);
    vstFiles_->setColumnHidden(fcolChange, true);
    load_.SetScan(scan); // the size order belongs to the scan
    Got100Files_ = false;
    TotFilesNum_ = 0;
    TotFilesSize_ = 0;
    UpdateFileTotals();
    sbSummary_->SetFullText({});
    sbHot_->SetFullText({});
}

// The list is loaded only when the view is shown with nothing loaded for this scan and no load
// running.
void TFileView::Activate() {
    if (!Got100Files_ && !Get100Busy_) LoadFileList();
    edFileSearch_->setFocus();
}

void TFileView::SetSearchEnabled(bool enabled) {
    panSearch_->setEnabled(enabled);
}

int TFileView::MaxFiles() const {
    return cbMaxFiles_->currentData().toInt();
}

// A value with no item falls back to 1000; a stored 5000 selects 1000.
void TFileView::SelectMaxFiles(int value) {
    const int item = cbMaxFiles_->findData(value);
    cbMaxFiles_->setCurrentIndex(item >= 0 ? item : cbMaxFiles_->findData(1000));
}

TFileSearchQuery TFileView::currentQuery() const {
    TFileSearchQuery query;
    query.text = edFileSearch_->text().toStdString();
    query.matchPath = !rbMatchFilename_->isChecked();
    query.showFolders = cbShowFolders_->isChecked();
    // A negative value is clamped to 0.
    query.limit = static_cast<size_t>(std::max(MaxFiles(), 0));
    return query;
}

// Does nothing while the search panel is disabled, or before the first load. That load reads the
// controls itself when Activate starts it.
void TFileView::edFileSearchChange() {
    // A change during the first load counts too: that load is cancelled and done again.
    if (panSearch_->isEnabled() && (Got100Files_ || Get100Busy_)) timFilter_.start();
}

// There are three cases. With no load yet, the timer stops. With a load running, the load is
// cancelled and the timer keeps going, so the next tick finds it finished and loads again.
// Otherwise there is a single reload.
void TFileView::timFilterTimer() {
    if (!Got100Files_ && !Get100Busy_) {
        timFilter_.stop();
    } else if (Get100Busy_) {
        // The load stops soon; the timer, still running, loads again next time.
        load_.Cancel();
    } else {
        timFilter_.stop();
        LoadFileList();
    }
}

void TFileView::LoadFileList() {
    // Without a scan, or while a load runs, this does nothing, so two loads never overlap.
    if (!load_.HasScan() || Get100Busy_) return;
    Get100Busy_ = true;
    // The window stays usable during a load: the busy pointer, not the hourglass.
    QApplication::setOverrideCursor(Qt::BusyCursor);
    // busyCursor_ records that the override was pushed, so finishLoad or stopLoad pops it only
    // once.
    busyCursor_ = true;
    emit loadingChanged(true);
    const TFileSearchQuery query = currentQuery();
    sbTotals_->SetFullText(tr("Loading file list..."));
    // The model is cleared before Start because a short load can reach finishLoad before Start
    // returns.
    model_->Clear();
    load_.Start(query);
}

// Cancelled or failed loads show what they found in the order found; only a complete load is
// sorted by the header's column.
void TFileView::finishLoad(std::vector<const TMFT_RECORD*> rows, bool cancelled) {
    model_->SetRows(std::move(rows));
    if (!cancelled) model_->sort(sortColumn_, sortOrder_);
    columns_->Fit();
    UpdateFileTotals();
    // Got100Files_ becomes true even after a cancel, so timFilterTimer treats the list as loaded
    // and reloads on its next tick.
    Got100Files_ = true;
    if (busyCursor_) QApplication::restoreOverrideCursor();
    busyCursor_ = false;
    Get100Busy_ = false;
    ++loadsEnded_;
    emit loadingChanged(false);
    UpdateFileSelectionSummary();
}

// Returns true when a load or a size order was running and has now been stopped; otherwise it
// leaves everything as it was.
bool TFileView::StopLoadForChange() {
    const bool busy = Get100Busy_ || load_.Sorting();
    if (busy) stopLoad();
    return busy;
}

// Unlike finishLoad, this fills no rows and leaves Got100Files_ as it was. It signals
// loadingChanged only if a load was marked busy.
void TFileView::stopLoad() {
    load_.Stop();
    if (busyCursor_) QApplication::restoreOverrideCursor();
    busyCursor_ = false;
    if (Get100Busy_) {
        Get100Busy_ = false;
        emit loadingChanged(false);
    }
}

// The model holds the format. Redisplay rewrites the texts before the widths are fitted again.
void TFileView::SetFormat(const TSizeFormat& format) {
    model_->Format() = format;
    model_->Redisplay();
    columns_->Fit();
    UpdateFileSelectionSummary();
    UpdateFileTotals();
}

void TFileView::UpdateFileTotals() {
    // Counted again each time: files removed since the load stay listed, struck out, but no
    // longer count.
    TotFilesNum_ = 0;
    TotFilesSize_ = 0;
    for (const TMFT_RECORD* record : model_->Rows()) {
        if (record->Deleted()) continue;
        ++TotFilesNum_;
        TotFilesSize_ += record->FileSize;
    }
    // The panel is empty when nothing is listed or every listed record has been deleted.
    if (TotFilesNum_ == 0) {
        sbTotals_->SetFullText({});
        return;
    }
    sbTotals_->SetFullText(
        QString("(%1 %2  %3: %4)")
            .arg(number(TotFilesNum_), tr("files"), tr("Total Size"),
                 QString::fromStdString(FormatSize(TotFilesSize_, model_->Format()))));
}

// Sums the scan's SubFoldersTotSize of each selected record, so a listed folder counts with
// everything below it. Deleted records and a view without a scan count nothing.
void TFileView::UpdateFileSelectionSummary() {
    uint64_t size = 0;
    int64_t count = 0;
    if (const TScanResult* scan = model_->Scan()) {
        for (const QModelIndex& index : vstFiles_->selectionModel()->selectedRows()) {
            const TMFT_RECORD* record = model_->RecordOf(index);
            if (!record || record->Deleted()) continue;
            size += scan->Totals(record).SubFoldersTotSize;
            ++count;
        }
    }
    if (count == 0) {
        sbSummary_->SetFullText({});
        return;
    }
    sbSummary_->SetFullText(QString("%1: %2  %3: %4")
                                .arg(tr("Selected Files"), number(count), tr("Total Size"),
                                     QString::fromStdString(FormatSize(size, model_->Format()))));
}

// Paths of the selected rows, skipping deleted records, which stay listed.
QStringList TFileView::SelectedPaths() const {
    QStringList paths;
    for (const QModelIndex& index : vstFiles_->selectionModel()->selectedRows()) {
        const TMFT_RECORD* record = model_->RecordOf(index);
        if (record && !record->Deleted()) paths << model_->PathOf(record);
    }
    return paths;
}

// Applies the same skip rule as SelectedPaths, as row references.
std::vector<TRowRef> TFileView::SelectedRows() const {
    std::vector<TRowRef> rows;
    for (const QModelIndex& index : vstFiles_->selectionModel()->selectedRows()) {
        const TMFT_RECORD* record = model_->RecordOf(index);
        if (record && !record->Deleted()) rows.push_back({record, false});
    }
    return rows;
}

// Every listed record that is not deleted, in the model's order.
std::vector<TRowRef> TFileView::ListedRows() const {
    std::vector<TRowRef> rows;
    for (const TMFT_RECORD* record : model_->Rows())
        if (record && !record->Deleted()) rows.push_back({record, false});
    return rows;
}

// Same direction rule as TFileTypeTable, but Attributes starts ascending like Name. The wait
// cursor covers the sort, which runs on the window thread over the whole list.
void TFileView::HeaderClick(int column) {
    if (column == sortColumn_) {
        sortOrder_ = sortOrder_ == Qt::DescendingOrder ? Qt::AscendingOrder : Qt::DescendingOrder;
    } else {
        sortOrder_ = (column == fcolName || column == fcolAttributes) ? Qt::AscendingOrder
                                                                      : Qt::DescendingOrder;
    }
    sortColumn_ = column;
    vstFiles_->header()->setSortIndicator(column, sortOrder_);
    QApplication::setOverrideCursor(Qt::WaitCursor);
    model_->sort(column, sortOrder_);
    QApplication::restoreOverrideCursor();
}

// Right-clicking a row outside the selection replaces the selection with that row; right-clicking
// a selected row keeps a multiple selection. Empty space shows no menu.
void TFileView::showContextMenu(const QPoint& at) {
    const QModelIndex index = vstFiles_->indexAt(at);
    if (!index.isValid()) return;
    QItemSelectionModel* selection = vstFiles_->selectionModel();
    if (!selection->isRowSelected(index.row(), {})) selection->clearSelection();
    if (!selection->hasSelection())
        selection->select(index, QItemSelectionModel::Select | QItemSelectionModel::Rows);
    emit itemMenuRequested(vstFiles_->viewport()->mapToGlobal(at));
}

// Printable typing in the list goes to the filter and moves the focus there; setText starts the
// delayed reload. Keys with Ctrl, Alt or Meta stay shortcuts. deselect and end put the cursor
// after the text, so the next key is appended.
bool TFileView::typeAhead(const QKeyEvent& key) {
    if (!panSearch_->isEnabled()) return false;
    if (key.modifiers() & (Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier)) return false;
    const QString text = key.text();
    // Printable text only; a blank keeps its meaning in the list.
    if (text.isEmpty() || text == " " ||
        !std::all_of(text.begin(), text.end(), [](QChar c) { return c.isPrint(); }))
        return false;
    edFileSearch_->setText(edFileSearch_->text() + text);
    edFileSearch_->setFocus();
    edFileSearch_->deselect();
    edFileSearch_->end(false);
    return true;
}

bool TFileView::eventFilter(QObject* watched, QEvent* event) {
    if (watched == vstFiles_ && event->type() == QEvent::KeyPress) {
        const auto* key = static_cast<const QKeyEvent*>(event);
        // Ctrl with the keypad's + and - would open or close everything; the list has nothing
        // to open.
        if ((key->modifiers() & Qt::ControlModifier) && (key->modifiers() & Qt::KeypadModifier) &&
            (key->key() == Qt::Key_Plus || key->key() == Qt::Key_Minus))
            return true;
        if (typeAhead(*key)) return true;
    } else if (watched == vstFiles_->viewport()) {
        if (event->type() == QEvent::Leave) {
            sbHot_->SetFullText({});
        } else if (event->type() == QEvent::MouseMove) {
            const auto* mouse = static_cast<const QMouseEvent*>(event);
            // entered fires only over rows, so moving into the empty area below them clears the
            // path here.
            if (!vstFiles_->indexAt(mouse->position().toPoint()).isValid()) sbHot_->SetFullText({});
        }
    }
    return QWidget::eventFilter(watched, event);
}

void TFileView::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    // The summary and the totals keep their share of the line at 400 and 300 pixels (scaled
    // with the screen); the path under the pointer gets the rest.
    const double p = logicalDpiX() / 96.0;
    // At 144 dpi, p is 1.5, giving 600 and 450. A 1500-pixel view then gives the middle panel a
    // stretch of 450. The max keeps that stretch at least 1 when the view is narrow.
    const int summary = static_cast<int>(400 * p), totals = static_cast<int>(300 * p);
    sbFiles_->setStretch(0, summary);
    sbFiles_->setStretch(1, std::max(width() - summary - totals, 1));
    sbFiles_->setStretch(2, totals);
}

} // namespace duskmap
