// SPDX-License-Identifier: MIT
#include "views/qt/tree_model.h"

#include <algorithm>

#include <QColor>
#include <QCoreApplication>
#include <QDateTime>
#include <QFont>
#include <QGuiApplication>
#include <QLocale>
#include <QMimeDatabase>
#include <QPalette>

#include "engine/scan_compare.h"
#include "engine/scan_result.h"
#include "filetypes/file_type_stats.h"
#include "views/qt/row_colors.h"
#include "views/qt/type_icons.h"

namespace duskmap {

namespace {

// Marked for translation only: headerData passes each text through tr when the header is asked
// for. Section i shows kHeaders[i], so the order must follow the column numbers.
const char* const kHeaders[kTreeColumns] = {
    QT_TR_NOOP("Folder"),    QT_TR_NOOP("Percent of Parent"),
    QT_TR_NOOP("Size"),      QT_TR_NOOP("Files"),
    QT_TR_NOOP("Modified"),  QT_TR_NOOP("Attributes"),
    QT_TR_NOOP("Folders"),   QT_TR_NOOP("Items"),
    QT_TR_NOOP("Allocated"), QT_TR_NOOP("Change"),
    QT_TR_NOOP("Baseline")};

// Counts go through FormatNumber with no decimals. The value passes through double, which holds
// every count below 2^53 exactly.
QString count(int64_t n) {
    return QString::fromStdString(FormatNumber(static_cast<double>(n), 0));
}

} // namespace

// A scan without a root folder never counts as a walk. The slow-mode flag alone is not enough: the
// root must also carry a non-zero inode.
bool IsFolderWalk(const TScanResult& scan) {
    // Only a walk keeps the inode numbers of what it found.
    const TMFT_RECORD* root = scan.HasRootFolder() ? scan.Root() : nullptr;
    return scan.FSlowMode && root && scan.InodeOf(root) != 0;
}

// Letters come in the fixed order R, H, S, L, each only when its bit is set, so a read-only hidden
// file gives "RH". Any other bit, the archive bit included, adds nothing.
QString AttributeLetters(bool folderWalk, uint32_t attributes) {
    if (!folderWalk) return QString::fromStdString(AttributesToStr(attributes));
    QString letters;
    for (const auto& [bit, letter] :
         {std::pair{kReadOnly, 'R'}, {kHidden, 'H'}, {kSystem, 'S'}, {kReparsePoint, 'L'}}) {
        if (attributes & bit) letters += QLatin1Char(letter);
    }
    return letters;
}

QString AttributesHeaderTip(bool folderWalk) {
    if (!folderWalk) return {};
    return QCoreApplication::translate(
        "TTreeModel", "R: not writable, H: name begins with a dot, S: device, pipe or socket, "
                      "L: symbolic link or mount point");
}

// The timer is single-shot. icon() starts it once for each batch of unknown extensions, and
// fetchIcons runs 25 ms later, once control is back in the event loop.
TTreeModel::TTreeModel(QObject* parent) : QAbstractItemModel(parent) {
    iconTimer_.setSingleShot(true);
    iconTimer_.setInterval(25);
    connect(&iconTimer_, &QTimer::timeout, this, &TTreeModel::fetchIcons);
}

// All of this happens inside one model reset, because the child cache holds lists from the old
// scan. The filter setting outlives scans: the new rows get onlyChanges_ first, then the
// comparison, whose setter rebuilds the filter marks.
void TTreeModel::SetScan(const TScanResult* scan, const TScanComparison* comparison) {
    beginResetModel();
    children_.clear();
    scan_ = scan;
    folderWalk_ = scan && IsFolderWalk(*scan);
    rows_ = scan ? std::make_unique<TTreeRows>(*scan) : nullptr;
    if (rows_) {
        rows_->SetOnlyChanges(onlyChanges_);
        rows_->SetComparison(comparison);
    }
    endResetModel();
}

// This is a reset rather than row removals, because which rows remain depends on the whole tree;
// every cached child list is dropped.
void TTreeModel::SetOnlyChanges(bool on) {
    beginResetModel();
    children_.clear();
    onlyChanges_ = on;
    if (rows_) rows_->SetOnlyChanges(on);
    endResetModel();
}

// The internal pointer carries key(row): the record address, with bit 0 set for a group row, so
// records must have bit 0 clear. An invalid index (the invisible root) gives a null TRowRef.
TRowRef TTreeModel::RowOf(const QModelIndex& index) const {
    return index.isValid() ? fromKey(reinterpret_cast<quintptr>(index.internalPointer()))
                           : TRowRef{};
}

// Lists are built on first request and cached by parent key, with key 0 for the invisible root,
// whose only child is the top row. Returned references survive later insertions, since
// unordered_map does not move its elements; they end only when children_ is cleared, which happens
// only inside a reset or a layout change.
const std::vector<TRowRef>& TTreeModel::children(TRowRef row) const {
    const quintptr k = row ? key(row) : 0;
    auto it = children_.find(k);
    if (it != children_.end()) return it->second;
    std::vector<TRowRef> list;
    if (!row) {
        if (rows_ && rows_->TopRow()) list.push_back(rows_->TopRow());
    } else {
        rows_->ChildRows(row, list);
    }
    return children_.emplace(k, std::move(list)).first->second;
}

// Returns -1 when the row is not in its parent's list, for example a row hidden by the changes
// filter.
int TTreeModel::positionOf(TRowRef row) const {
    // Siblings are in sort order, so a binary search finds the row without an index per row.
    const auto& list = children(rows_->ParentRow(row));
    auto it = std::lower_bound(list.begin(), list.end(), row,
                               [this](TRowRef a, TRowRef b) { return rows_->RowBefore(a, b); });
    // lower_bound stops at the first sibling not ordered before row. Siblings that tie with it may
    // come first, so the loop steps over them until it reaches row itself or one ordered after it.
    while (it != list.end() && !(*it == row) && !rows_->RowBefore(row, *it))
        ++it;
    return it != list.end() && *it == row ? static_cast<int>(it - list.begin()) : -1;
}

// A null row, no scan, or a row absent from its parent's list gives the invalid index. The index
// is always made at column 0.
QModelIndex TTreeModel::IndexOf(TRowRef row) const {
    if (!row || !rows_) return {};
    const int position = positionOf(row);
    return position < 0 ? QModelIndex()
                        : createIndex(position, 0, reinterpret_cast<void*>(key(row)));
}

QModelIndex TTreeModel::index(int row, int column, const QModelIndex& parent) const {
    if (!rows_ || row < 0 || column < 0 || column >= kTreeColumns) return {};
    const auto& list = children(RowOf(parent));
    // A position past the parent's list gives an invalid index instead of a read out of range.
    if (static_cast<size_t>(row) >= list.size()) return {};
    return createIndex(row, column, reinterpret_cast<void*>(key(list[static_cast<size_t>(row)])));
}

// The top row's parent is null, so IndexOf returns the invalid index there, which Qt expects for
// top-level items.
QModelIndex TTreeModel::parent(const QModelIndex& child) const {
    if (!child.isValid() || !rows_) return {};
    return IndexOf(rows_->ParentRow(RowOf(child)));
}

int TTreeModel::rowCount(const QModelIndex& parent) const {
    if (!rows_ || parent.column() > 0) return 0;
    return static_cast<int>(children(RowOf(parent)).size());
}

int TTreeModel::columnCount(const QModelIndex&) const {
    return kTreeColumns;
}

// Without the changes filter, this answers without building a list: a group row always holds
// files, and a folder has children when the scan gave it any. With the filter, only the built list
// can tell.
bool TTreeModel::hasChildren(const QModelIndex& parent) const {
    if (!rows_) return false;
    if (!parent.isValid()) return rows_->TopRow().rec != nullptr;
    const TRowRef row = RowOf(parent);
    if (rows_->OnlyChanges()) return !children(row).empty();
    return row.group || (row.rec->IsFolder() && !scan_->Children(row.rec).empty());
}

// Removed items get 0, and rows counted under another name use their own size. The total is the
// parent folder's whole size even when the parent is a group row, so a 25 MB file in a 100 MB
// folder shows 25. The top row is divided by itself, and a zero total gives 0.
double TTreeModel::Percent(TRowRef row) const {
    if (!row || (!row.group && row.rec->Deleted())) return 0;
    const bool allocated = rows_->SortColumn() == colAllocated;
    const bool own = !row.group && row.rec->DoNotCountFlag();
    const uint64_t value =
        own ? (allocated ? row.rec->AllocSize : row.rec->FileSize) : rows_->RowSize(row, allocated);
    const TRowRef parent = rows_->ParentRow(row);
    const uint64_t total =
        parent ? rows_->RowSize({parent.rec, false}, allocated) : rows_->RowSize(row, allocated);
    return total == 0 ? 0 : static_cast<double>(value) / static_cast<double>(total) * 100;
}

QString OneLine(QString text) {
    // A line break in a name would cut the row; a visible mark keeps the whole name readable.
    text.replace('\n', QChar(0x21B5));
    text.replace('\r', QChar(0x21B5));
    return text;
}

// A group row reads, for example, "[12 files in /home/x]", counting the folder's own files. The
// top row has no parent, so it shows its full path instead of a name.
QString TTreeModel::Caption(TRowRef row) const {
    if (row.group) {
        const int files = scan_->Totals(row.rec).ThisFolderNumFiles;
        return QStringLiteral("[%1 %2 %3]")
            .arg(count(files), files == 1 ? tr("file in") : tr("files in"),
                 OneLine(QString::fromStdString(rows_->RowPath(row))));
    }
    if (!row.rec->ParentMFTRec) return OneLine(QString::fromStdString(rows_->RowPath(row)));
    return OneLine(
        QString::fromUtf8(row.rec->Name().data(), static_cast<qsizetype>(row.rec->Name().size())));
}

// Roles are answered in a fixed order that decides precedence. A placeholder's grey wins over
// every other text colour. In column 0, removed beats compressed, which beats hidden.
QVariant TTreeModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid()) return {};
    const TRowRef row = RowOf(index);
    if (role == RowRefRole)
        return QVariant::fromValue(reinterpret_cast<quintptr>(index.internalPointer()));
    if (role == PercentRole) return Percent(row);
    if (role == DepthRole) return rows_->Depth(row);
    if (role == Qt::TextAlignmentRole) {
        const int c = index.column();
        const bool right = c != colName && c != colModified && c != colAttributes;
        return QVariant::fromValue(
            Qt::Alignment((right ? Qt::AlignRight : Qt::AlignLeft) | Qt::AlignVCenter));
    }
    const TScanComparison* comparison = rows_->Comparison();
    // A removed item of a comparison is not an error: it is shown grey, struck through.
    const bool placeholder = comparison && !row.group && comparison->IsPlaceholder(row.rec);
    if (role == Qt::ForegroundRole && placeholder) return QColor(Qt::gray);
    if (role == Qt::ForegroundRole && index.column() == 0 && !row.group) {
        if (row.rec->Deleted()) return RowColors().deleted;
        if (row.rec->Has(kCompressed)) return RowColors().compressed;
        if (row.rec->Has(kHidden)) return RowColors().hidden;
    }
    if (role == Qt::ForegroundRole && !row.group && row.rec->Deleted()) return RowColors().deleted;
    if (role == Qt::ForegroundRole && index.column() == colAllocated && !row.group &&
        row.rec->DoNotCountFlag()) {
        return QGuiApplication::palette().color(QPalette::Disabled,
                                                QPalette::Text); // counted with another name
    }
    if (role == Qt::DecorationRole && index.column() == 0) return icon(row);
    if (role == Qt::FontRole && !row.group && row.rec->Deleted()) {
        QFont font;
        font.setStrikeOut(true);
        return font;
    }
    if (role != Qt::DisplayRole) return {};
    // A row counted under another name shows its own sizes. All other rows show subtree totals,
    // which RowTotals fills with the folder's own files for a group row.
    const bool folder = row.group || row.rec->IsFolder();
    const TFolderTotals totals = rows_->RowTotals(row);
    const bool own = !row.group && row.rec->DoNotCountFlag();
    const uint64_t size = own ? row.rec->FileSize : totals.SubFoldersTotSize;
    const uint64_t alloc = own ? row.rec->AllocSize : totals.SubFoldersTotSizeAlloc;
    switch (index.column()) {
    case 0:
        return Caption(row);
    case 1:
        return QString::fromStdString(FormatDecimal(Percent(row), 1) + " %");
    case 2:
        return QString::fromStdString(FormatSize(size, format_));
    case 3:
        return folder ? count(totals.SubFoldersNumFiles) : QString();
    case 4: {
        const TDateTime date = rows_->NewestDate(row);
        // A zero date stays blank, for example a group row whose folder has no dated files.
        if (static_cast<int64_t>(date) == 0) return QString();
        return QLocale().toString(QDateTime::fromSecsSinceEpoch(DateTimeToUnixSeconds(date)),
                                  QLocale::ShortFormat);
    }
    case 5:
        return (row.group || !row.rec->ParentMFTRec)
                   ? QString()
                   : AttributeLetters(folderWalk_, row.rec->DOSAttrib);
    case 6:
        return folder ? count(totals.SubFoldersNumDirs) : QString();
    case 7:
        // The count is widened to 64 bits before adding, so two large counts cannot overflow.
        return folder ? count(int64_t{totals.SubFoldersNumFiles} + totals.SubFoldersNumDirs)
                      : QString();
    case 8: {
        const QString text = QString::fromStdString(FormatSize(alloc, format_));
        // Brackets mark an allocated size that is counted under another name; the foreground role
        // also greys it.
        return own ? "(" + text + ")" : text;
    }
    case colChange: {
        if (!comparison) return QString();
        const int64_t change = rows_->RowChange(row);
        if (change == 0) return QString::fromStdString(FormatSize(0, format_));
        // Negating in unsigned arithmetic gives the magnitude even for the most negative int64.
        // For example, -4096 becomes "-" followed by the size of 4096.
        const uint64_t magnitude =
            change < 0 ? 0 - static_cast<uint64_t>(change) : static_cast<uint64_t>(change);
        return (change < 0 ? "-" : "+") + QString::fromStdString(FormatSize(magnitude, format_));
    }
    case colBaseline:
        if (!comparison || (!row.group && comparison->State(row.rec) == TChangeState::New))
            return QString(); // not in the baseline
        return QString::fromStdString(FormatSize(rows_->RowBaseline(row), format_));
    default:
        return {};
    }
}

QIcon TTreeModel::icon(TRowRef row) const {
    if (!row.rec->ParentMFTRec && !row.group) return DriveIcon();
    if (row.group || row.rec->IsFolder()) return FolderIcon();
    // Type icons come from the MIME database shortly after painting, never during it; a name
    // without an extension gets the plain file's.
    const std::string extension = FileExtension(row.rec->Name());
    // A known extension returns its cached icon at once. An unknown one is queued and the timer is
    // started only if it is idle, so one fetch serves every extension asked for during a paint.
    if (const auto it = icons_.find(extension); it != icons_.end()) return it->second;
    pendingIcons_.push_back(extension);
    if (!iconTimer_.isActive()) iconTimer_.start();
    return PendingTypeIcon();
}

// This runs from the timer, outside painting. An extension that was queued twice or is already
// cached is looked up only once.
void TTreeModel::fetchIcons() {
    for (const std::string& extension : pendingIcons_) {
        if (!icons_.contains(extension)) icons_.emplace(extension, TypeIcon(extension));
    }
    pendingIcons_.clear();
    emit layoutAboutToBeChanged(); // nothing moves; the views repaint with the icons
    emit layoutChanged();
}

QVariant TTreeModel::headerData(int section, Qt::Orientation orientation, int role) const {
    if (orientation != Qt::Horizontal || section < 0 || section >= kTreeColumns) return {};
    if (role == Qt::DisplayRole) return tr(kHeaders[section]);
    if (role == Qt::ToolTipRole && section == colAttributes)
        return AttributesHeaderTip(folderWalk_);
    return {};
}

// Persistent indexes are saved as row and column before the order changes. After the new sort,
// each is found again by IndexOf's search, and a row no longer listed maps to an invalid index.
void TTreeModel::sort(int column, Qt::SortOrder order) {
    if (!rows_) return;
    emit layoutAboutToBeChanged();
    const QModelIndexList before = persistentIndexList();
    std::vector<std::pair<TRowRef, int>> kept;
    kept.reserve(static_cast<size_t>(before.size()));
    for (const QModelIndex& i : before)
        kept.emplace_back(RowOf(i), i.column());
    rows_->SetSort(column, order == Qt::DescendingOrder);
    // The cached lists are in the old order, so they must go before any IndexOf.
    children_.clear();
    QModelIndexList after;
    for (const auto& [row, column_] : kept) {
        const QModelIndex i = IndexOf(row);
        after.push_back(i.isValid() ? i.siblingAtColumn(column_) : QModelIndex());
    }
    changePersistentIndexList(before, after);
    emit layoutChanged();
}

} // namespace duskmap
