// SPDX-License-Identifier: MIT
#include "gui/duplicates_panel.h"

#include <unordered_set>

#include <QFontMetrics>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QSplitter>
#include <QTreeView>
#include <QVBoxLayout>

#include "base/program_options.h"
#include "engine/scan_result.h"
#include "gui/elided_label.h"
#include "gui/message_box.h"
#include "gui/view_keys.h"
#include "views/qt/duplicate_models.h"

namespace duskmap {

namespace {

// Byte counts are written in the size format the panel was given through SetFormat.
QString sizeText(uint64_t bytes, const TSizeFormat& format) {
    return QString::fromStdString(FormatSize(bytes, format));
}

// A count as the locale groups it, as every view writes numbers.
QString countText(uint64_t n) {
    return QString::fromStdString(FormatNumber(static_cast<double>(n), 0));
}

// Builds a tree view with multi-row selection, sorting and a custom context menu, whose request
// the constructor answers.
QTreeView* makeView(QWidget* parent, QAbstractItemModel* model, const QString& name) {
    auto* view = new QTreeView(parent);
    view->setModel(model);
    view->setAccessibleName(name);
    view->setSelectionMode(QAbstractItemView::ExtendedSelection);
    view->setSelectionBehavior(QAbstractItemView::SelectRows);
    view->setSortingEnabled(true);
    view->setUniformRowHeights(true);
    view->setContextMenuPolicy(Qt::CustomContextMenu);
    view->header()->setSortIndicatorShown(true);
    AddTableKeys(view, view->header());
    // Room for each title beside the sort arrow, also where a translation is longer.
    const QFontMetrics metrics(view->header()->font());
    for (int column = 0; column < model->columnCount(); ++column) {
        // Each column is only widened, to its title's width plus 40 pixels, and never narrowed.
        const int needed =
            metrics.horizontalAdvance(model->headerData(column, Qt::Horizontal).toString()) + 40;
        if (view->header()->sectionSize(column) < needed)
            view->header()->resizeSection(column, needed);
    }
    return view;
}

// Calls f for every name of a copy: its first name and its hard links.
template <typename F> void forEachName(const TDuplicateCopy& copy, F f) {
    // The first name comes first, then each hard link in order.
    f(copy.node);
    for (const TMFT_RECORD* link : copy.links)
        f(link);
}

} // namespace

TDuplicatesPanel::TDuplicatesPanel(QWidget* parent) : QWidget(parent) {
    setAccessibleName(tr("Duplicates"));
    auto* layout = new QVBoxLayout(this);
    auto* bar = new QHBoxLayout();
    auto* label = new QLabel(tr("&Minimum size:"), this);
    // The search starts out leaving files under 1M aside.
    minimum_ = new QLineEdit("1M", this);
    minimum_->setAccessibleName(tr("Minimum size"));
    minimum_->setToolTip(tr("Files smaller than this are left out: a number of bytes, optionally "
                            "with K, M, G or T (for example 4096, 64K, 1M). Empty files never "
                            "take part."));
    // The field is wide enough for eleven digits plus 16 pixels.
    minimum_->setMaximumWidth(minimum_->fontMetrics().horizontalAdvance("00000000000") + 16);
    label->setBuddy(minimum_);
    find_ = new QPushButton(tr("Find &Duplicates"), this);
    find_->setAccessibleName(tr("Find Duplicates"));
    cancel_ = new QPushButton(tr("Cancel"), this);
    cancel_->setAccessibleName(tr("Cancel the search for duplicates"));
    bar_ = new QProgressBar(this);
    bar_->setAccessibleName(tr("Progress of the search for duplicates"));
    // The bar counts in thousandths so that large searches still move in small steps; poll
    // converts bytes to this range.
    bar_->setRange(0, 1000);
    status_ = new TElidedLabel(this, Qt::ElideRight);
    status_->setAccessibleName(tr("Duplicates status"));
    bar->addWidget(label);
    bar->addWidget(minimum_);
    bar->addWidget(find_);
    bar->addWidget(bar_, 1);
    bar->addWidget(cancel_);
    bar->addStretch(1);
    extra_ = new QPushButton(tr("Select &Extra Copies"), this);
    extra_->setAccessibleName(tr("Select Extra Copies"));
    extra_->setToolTip(tr("Selects every copy but the first of the chosen groups (of all groups "
                          "when none is chosen), to be moved to the trash."));
    bar->addWidget(extra_);
    layout->addLayout(bar);
    layout->addWidget(status_);

    groupsModel_ = new TDuplicateGroupsModel(this);
    foldersModel_ = new TDuplicateFoldersModel(this);
    auto* split = new QSplitter(Qt::Vertical, this);
    groups_ = makeView(split, groupsModel_, tr("Groups of duplicate files"));
    // Groups are listed with the most wasted space first.
    groups_->sortByColumn(TDuplicateGroupsModel::colWasted, Qt::DescendingOrder);
    // The paths of the copies take what the figures leave.
    groups_->header()->setStretchLastSection(false);
    // Only the name column takes the spare width. Without turning off the last section's stretch,
    // the last column would take a share too.
    groups_->header()->setSectionResizeMode(TDuplicateGroupsModel::colName, QHeaderView::Stretch);
    // The hash column is as wide as 34 zero digits.
    groups_->header()->resizeSection(TDuplicateGroupsModel::colHash,
                                     groups_->fontMetrics().horizontalAdvance(QString(34, '0')));
    folders_ = makeView(split, foldersModel_, tr("Folders holding duplicates"));
    folders_->sortByColumn(TDuplicateFoldersModel::colDuplicated, Qt::DescendingOrder);
    folders_->header()->resizeSection(0, 260);
    split->addWidget(groups_);
    split->addWidget(folders_);
    layout->addWidget(split, 1);

    connect(find_, &QPushButton::clicked, this, [this] { Find(); });
    connect(minimum_, &QLineEdit::returnPressed, this, [this] { Find(); });
    connect(cancel_, &QPushButton::clicked, this, &TDuplicatesPanel::Cancel);
    connect(extra_, &QPushButton::clicked, this, &TDuplicatesPanel::SelectExtraCopies);
    poll_.setInterval(100);
    // poll runs every 100 ms, but only while a search is running.
    connect(&poll_, &QTimer::timeout, this, &TDuplicatesPanel::poll);
    // One selection at a time: choosing in one view lets go of the other's.
    for (auto [mine, other] : {std::pair(groups_, folders_), std::pair(folders_, groups_)}) {
        // Clearing the other view fires that view's selectionChanged, which finds no selection
        // there and so clears nothing back; both handlers emit highlightChanged.
        connect(mine->selectionModel(), &QItemSelectionModel::selectionChanged, this,
                [this, mine, other] {
                    if (mine->selectionModel()->hasSelection())
                        other->selectionModel()->clearSelection();
                    emit highlightChanged();
                });
        connect(mine, &QWidget::customContextMenuRequested, this, [this, mine](const QPoint& at) {
            const QModelIndex index = mine->indexAt(at);
            // A right click on a row outside the selection makes that row the only selection, so
            // the menu acts on what was clicked. A click inside the selection keeps all of it, and
            // a click on empty space leaves it unchanged.
            if (index.isValid() &&
                !mine->selectionModel()->isRowSelected(index.row(), index.parent()))
                mine->selectionModel()->setCurrentIndex(index, QItemSelectionModel::ClearAndSelect |
                                                                   QItemSelectionModel::Rows);
            emit itemMenuRequested(mine->viewport()->mapToGlobal(at));
        });
    }
    updateControls();
}

TDuplicatesPanel::~TDuplicatesPanel() {
    // The worker thread must be joined before the panel goes, because it uses the finder and
    // progress objects the panel owns. Destroying a joinable std::thread would end the program.
    stopWorker();
}

QLabel* TDuplicatesPanel::Status() const {
    return status_;
}

void TDuplicatesPanel::stopWorker() {
    // Order matters here: the cancel flag is raised, the worker is joined, and only then are the
    // finder and progress objects it points to freed.
    poll_.stop();
    if (progress_) progress_->cancel = true;
    if (worker_.joinable()) worker_.join();
    finder_.reset();
    progress_.reset();
}

void TDuplicatesPanel::SetScan(const TScanResult* scan, bool usable) {
    // Any running search is stopped before the models drop the old scan.
    stopWorker();
    groupsModel_->SetResult(nullptr, nullptr);
    foldersModel_->SetResult(nullptr, nullptr);
    result_.reset();
    scan_ = scan;
    // A null scan is never usable. The explanation is shown only for a scan that exists but cannot
    // be searched.
    usable_ = scan && usable;
    bar_->setValue(0);
    status_->SetFullText(scan && !usable_ ? tr("Duplicate files can be found only in a folder or "
                                               "a mounted drive: a CSV or MFT file holds no file "
                                               "contents.")
                                          : QString());
    updateControls();
    emit highlightChanged();
}

void TDuplicatesPanel::updateControls() {
    find_->setEnabled(usable_ && !Running());
    minimum_->setEnabled(usable_ && !Running());
    cancel_->setEnabled(Running());
    cancel_->setVisible(Running());
    bar_->setVisible(Running());
    // Select Extra Copies needs a result with at least one group.
    extra_->setEnabled(result_ && !result_->Groups().empty());
}

bool TDuplicatesPanel::Find() {
    // Returns false without starting when there is no usable scan, when a search is running, or
    // when the minimum size does not parse.
    if (!scan_ || !usable_ || Running()) return false;
    const auto minimum = ParseByteCount(minimum_->text().toStdString());
    if (!minimum) {
        status_->SetFullText(tr("The minimum size is a number of bytes of at least 1, optionally "
                                "with K, M, G or T (for example 4096, 64K, 1M)."));
        minimum_->setFocus();
        return false;
    }
    // The old result is dropped from both views before the new search replaces it.
    groupsModel_->SetResult(nullptr, nullptr);
    foldersModel_->SetResult(nullptr, nullptr);
    result_.reset();
    TDuplicateOptions options;
    options.minSize = *minimum;
    // The candidates and their paths are taken from the scan here; the worker reads files only.
    finder_ = std::make_unique<TDuplicateFinder>(*scan_, options);
    progress_ = std::make_unique<TDuplicateProgress>();
    // done_ is cleared before the thread starts, so poll cannot take a result from an earlier
    // search.
    done_ = false;
    // The worker gets raw pointers. The panel keeps finder_ and progress_ alive until poll or
    // stopWorker has joined the thread, and done_ is set only after Hash returns.
    worker_ = std::thread([finder = finder_.get(), progress = progress_.get(), this] {
        finder->Hash(*progress);
        done_ = true;
    });
    bar_->setValue(0);
    status_->SetFullText(tr("Looking for duplicate files..."));
    poll_.start();
    updateControls();
    cancel_->setFocus();
    return true;
}

void TDuplicatesPanel::Cancel() {
    // Only the flag is raised. The worker stops on its own, and poll then collects what it
    // returns, just as for a finished search.
    if (progress_) progress_->cancel = true;
}

void TDuplicatesPanel::poll() {
    if (!progress_) return;
    const uint64_t total = progress_->bytesToHash.load();
    const uint64_t hashed = progress_->bytesHashed.load();
    if (!done_.load()) {
        // Progress is in thousandths: 250 MB hashed of 1000 MB gives 250. hashed is capped at
        // total, and a zero total shows 0.
        bar_->setValue(total ? static_cast<int>(std::min<uint64_t>(hashed, total) * 1000 / total)
                             : 0);
        status_->SetFullText(
            tr("Reading files: %1 of %2").arg(sizeText(hashed, format_), sizeText(total, format_)));
        return;
    }
    poll_.stop();
    // done_ is set as the worker's last step, so this join returns at once.
    worker_.join();
    // The result is taken while finder_ is still alive; the finder and progress objects are freed
    // only afterwards.
    result_ = std::make_unique<TDuplicateResult>(finder_->TakeResult(*scan_));
    finder_.reset();
    progress_.reset();
    bar_->setValue(1000);
    showResult();
    updateControls();
    find_->setFocus();
    emit finished();
}

void TDuplicatesPanel::showResult() {
    // The models are given the result before the null check, so a missing result also clears both
    // views.
    groupsModel_->SetResult(scan_, result_.get());
    foldersModel_->SetResult(scan_, result_.get());
    // The top folder row is expanded so that its contents show at once.
    folders_->expand(foldersModel_->index(0, 0));
    if (!result_) return;
    QString text;
    // An error takes precedence over cancellation, and cancellation over the summary of groups,
    // wasted bytes, and skipped and unreadable files.
    if (!result_->Error.empty()) {
        text = tr("Error") + ": " + QString::fromStdString(result_->Error);
    } else if (result_->Cancelled) {
        text = tr("The search for duplicates was cancelled.");
    } else {
        const size_t groups = result_->Groups().size();
        text = (groups == 1 ? tr("1 group of identical files")
                            : tr("%1 groups of identical files").arg(countText(groups))) +
               ", " + tr("%1 in extra copies").arg(sizeText(result_->Wasted(), format_));
        if (result_->SkippedChanged > 0)
            text += "; " + (result_->SkippedChanged == 1
                                ? tr("1 file changed since the scan and was skipped")
                                : tr("%1 files changed since the scan and were skipped")
                                      .arg(countText(result_->SkippedChanged)));
        if (result_->Unreadable > 0)
            text +=
                "; " + (result_->Unreadable == 1
                            ? tr("1 file could not be read")
                            : tr("%1 files could not be read").arg(countText(result_->Unreadable)));
    }
    status_->SetFullText(text);
    updateControls();
    emit highlightChanged();
}

void TDuplicatesPanel::Refresh() {
    // Without a result or a scan there is nothing to recheck. Otherwise the result is refreshed
    // against the scan and shown again.
    if (!result_ || !scan_) return;
    result_->Refresh(*scan_);
    showResult();
}

void TDuplicatesPanel::SelectExtraCopies() {
    if (!result_) return;
    std::vector<int> rows;
    // A selected copy row stands for its group, the parent row. The same group may be listed
    // twice, which only selects the same range again.
    for (const QModelIndex& index : groups_->selectionModel()->selectedRows())
        rows.push_back(index.parent().isValid() ? index.parent().row() : index.row());
    // With no row chosen, every group is used.
    if (rows.empty())
        for (int r = 0; r < groupsModel_->rowCount(); ++r)
            rows.push_back(r);
    QItemSelection selection;
    for (const int r : rows) {
        const QModelIndex group = groupsModel_->index(r, 0);
        const int copies = groupsModel_->rowCount(group);
        // A group with fewer than two copies has no extra copy.
        if (copies < 2) continue;
        // Rows 1 to the last copy are chosen across all columns, leaving the first copy of each
        // group unselected. The group is expanded so that they show.
        selection.select(
            groupsModel_->index(1, 0, group),
            groupsModel_->index(copies - 1, TDuplicateGroupsModel::kColumns - 1, group));
        groups_->expand(group);
    }
    // ClearAndSelect replaces whatever was selected before, including the group rows themselves.
    groups_->selectionModel()->select(selection, QItemSelectionModel::ClearAndSelect |
                                                     QItemSelectionModel::Rows);
    groups_->setFocus();
}

void TDuplicatesPanel::SetFormat(const TSizeFormat& format) {
    // The format is kept for the status texts; the models reformat their own columns.
    format_ = format;
    groupsModel_->SetFormat(format);
    foldersModel_->SetFormat(format);
}

std::vector<TRowRef> TDuplicatesPanel::SelectedRows() const {
    std::vector<TRowRef> rows;
    if (!result_) return rows;
    for (const QModelIndex& index : groups_->selectionModel()->selectedRows()) {
        const TDuplicateGroup& group =
            result_->Groups()[index.data(TDuplicateGroupsModel::GroupRole).toInt()];
        const int copy = index.data(TDuplicateGroupsModel::CopyRole).toInt();
        for (size_t c = 0; c < group.copies.size(); ++c) {
            // A negative copy index marks a group row, which takes every copy. A copy row takes
            // only its own copy, each with all of its names.
            if (copy >= 0 && static_cast<size_t>(copy) != c) continue;
            forEachName(group.copies[c], [&](const TMFT_RECORD* n) { rows.push_back({n, false}); });
        }
    }
    for (const QModelIndex& index : folders_->selectionModel()->selectedRows()) {
        const auto& folder =
            result_->Folders()[index.data(TDuplicateFoldersModel::FolderRole).toInt()];
        rows.push_back({folder.node, false});
    }
    return rows;
}

std::vector<TRowRef> TDuplicatesPanel::HighlightRows() const {
    // Unlike SelectedRows, a selected copy brings in its whole group, and the set keeps each group
    // only once.
    std::vector<TRowRef> rows;
    if (!result_) return rows;
    std::unordered_set<int> groups;
    for (const QModelIndex& index : groups_->selectionModel()->selectedRows())
        groups.insert(index.data(TDuplicateGroupsModel::GroupRole).toInt());
    for (const int g : groups)
        for (const TDuplicateCopy& copy : result_->Groups()[g].copies)
            forEachName(copy, [&](const TMFT_RECORD* n) { rows.push_back({n, false}); });
    for (const QModelIndex& index : folders_->selectionModel()->selectedRows()) {
        const auto& folder =
            result_->Folders()[index.data(TDuplicateFoldersModel::FolderRole).toInt()];
        rows.push_back({folder.node, false});
    }
    return rows;
}

bool TDuplicatesPanel::ConfirmKeepsCopies(
    const std::vector<std::pair<std::string, TRowRef>>& selection) {
    // Without a result there is nothing to lose, so the removal goes ahead.
    if (!result_ || !scan_) return true;
    std::unordered_set<const TMFT_RECORD*> chosen;
    // Rows marked as group are left out; only record rows count as chosen.
    for (const auto& [path, row] : selection)
        if (!row.group) chosen.insert(row.rec);
    const auto removed = [&](const TMFT_RECORD* n) {
        // A name counts as removed when it, or any folder above it by ParentMFTRec, was chosen.
        for (const TMFT_RECORD* up = n; up; up = up->ParentMFTRec)
            if (chosen.count(up)) return true;
        return false;
    };
    // A copy is gone when every one of its names goes; a group when every copy does.
    int lost = 0;
    QString example;
    for (const TDuplicateGroup& group : result_->Groups()) {
        // Take a group of copies A and B, where A also has a hard link A2. Choosing B and A's
        // folder but not A2's folder leaves A in place, so the group is not counted.
        bool all = true;
        for (const TDuplicateCopy& copy : group.copies) {
            bool copyGone = true;
            forEachName(copy, [&](const TMFT_RECORD* n) { copyGone = copyGone && removed(n); });
            all = all && copyGone;
        }
        if (!all) continue;
        // The first copy of the first lost group is named as the example.
        if (++lost == 1)
            example = QString::fromStdString(scan_->GetFullPath(group.copies.front().node));
    }
    if (lost == 0) return true;
    // Returns true only when the user answers Yes to the warning.
    return ShowMessageBox(
               this,
               (lost == 1 ? tr("This removes every copy of a group of identical files, so that "
                               "none of them is left:")
                          : tr("This removes every copy of %1 groups of identical files, so "
                               "that none of them is left, for example of:")
                                .arg(countText(lost))) +
                   "\n" + example + "\n\n" + tr("Remove all copies?"),
               mkWarning, mbYes | mbNo) == mrYes;
}

} // namespace duskmap
