// SPDX-License-Identifier: MIT
#include "views/qt/file_list_model.h"

#include <algorithm>
#include <unordered_map>

#include <QColor>
#include <QDateTime>
#include <QFont>
#include <QGuiApplication>
#include <QLocale>
#include <QPalette>

#include "engine/scan_compare.h"
#include "engine/scan_result.h"
#include "filetypes/file_type_stats.h"
#include "views/file_search.h"
#include "views/qt/row_colors.h"
#include "views/qt/tree_model.h"
#include "views/qt/type_icons.h"
#include "views/tree_rows.h"

namespace duskmap {

namespace {

// The context "TFileListModel" lets tr() inside the class find these translations; headerData
// shows another text in place of the Percent header during a folder walk.
const char* const kHeaders[fcolCount] = {QT_TRANSLATE_NOOP("TFileListModel", "File Name"),
                                         QT_TRANSLATE_NOOP("TFileListModel", "Percent of Drive"),
                                         QT_TRANSLATE_NOOP("TFileListModel", "Size"),
                                         QT_TRANSLATE_NOOP("TFileListModel", "Modified"),
                                         QT_TRANSLATE_NOOP("TFileListModel", "Attributes"),
                                         QT_TRANSLATE_NOOP("TFileListModel", "Allocated"),
                                         QT_TRANSLATE_NOOP("TFileListModel", "Change")};

} // namespace

// The single-shot timer collects the icon requests made while painting and answers them in one
// batch 25 ms later.
TFileListModel::TFileListModel(QObject* parent) : QAbstractTableModel(parent) {
    iconTimer_.setSingleShot(true);
    iconTimer_.setInterval(25);
    connect(&iconTimer_, &QTimer::timeout, this, &TFileListModel::fetchIcons);
}

// The comparison is dropped along with the rows. root_, the top row's record, is the whole against
// which Percent measures. The headers from Percent through Attributes are refreshed because their
// texts and tips depend on root_ and folderWalk_.
void TFileListModel::SetScan(const TScanResult* scan) {
    beginResetModel();
    rows_.clear();
    scan_ = scan;
    comparison_ = nullptr;
    root_ = scan ? TTreeRows(*scan).TopRow().rec : nullptr;
    folderWalk_ = scan && IsFolderWalk(*scan);
    endResetModel();
    emit headerDataChanged(Qt::Horizontal, fcolPercent, fcolAttributes);
}

// Only the Change column is repainted; the rows keep their current order even when they are sorted
// by Change.
void TFileListModel::SetComparison(const TScanComparison* comparison) {
    comparison_ = comparison;
    if (rowCount() > 0)
        emit dataChanged(index(0, fcolChange), index(rowCount() - 1, fcolChange),
                         {Qt::DisplayRole});
}

// Without a scan the rows are dropped, because paths and totals can only be read from the scan.
void TFileListModel::SetRows(std::vector<const TMFT_RECORD*> rows) {
    beginResetModel();
    rows_ = scan_ ? std::move(rows) : std::vector<const TMFT_RECORD*>();
    endResetModel();
}

// Gives nullptr for an invalid or out-of-range index; data and sort rely on this.
const TMFT_RECORD* TFileListModel::RecordOf(const QModelIndex& index) const {
    if (!index.isValid() || static_cast<size_t>(index.row()) >= rows_.size()) return nullptr;
    return rows_[static_cast<size_t>(index.row())];
}

QString TFileListModel::PathOf(const TMFT_RECORD* record) const {
    return record && scan_ ? QString::fromStdString(scan_->GetFullPath(record)) : QString();
}

void TFileListModel::Redisplay() {
    if (rows_.empty()) return;
    emit dataChanged(index(0, 0), index(rowCount() - 1, fcolCount - 1), {Qt::DisplayRole});
}

// A record with DoNotCountFlag is measured by its own size, any other by its subtree totals, and
// both are divided by the root's totals; 50 of 200 bytes gives 25. Sorting by Allocated switches
// both values to allocated sizes. A zero total gives 0.
double TFileListModel::Percent(const TMFT_RECORD* record) const {
    if (!scan_ || !root_ || !record) return 0;
    const bool allocated = sortColumn_ == fcolAllocated;
    const bool own = record->DoNotCountFlag();
    const TFolderTotals totals = scan_->Totals(record);
    const uint64_t value = allocated ? (own ? record->AllocSize : totals.SubFoldersTotSizeAlloc)
                                     : (own ? record->FileSize : totals.SubFoldersTotSize);
    const TFolderTotals whole = scan_->Totals(root_);
    const uint64_t total = allocated ? whole.SubFoldersTotSizeAlloc : whole.SubFoldersTotSize;
    return total == 0 ? 0 : static_cast<double>(value) / static_cast<double>(total) * 100;
}

int TFileListModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : static_cast<int>(rows_.size());
}

int TFileListModel::columnCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : fcolCount;
}

QVariant TFileListModel::data(const QModelIndex& index, int role) const {
    const TMFT_RECORD* record = RecordOf(index);
    if (!record || !scan_) return {};
    const int column = index.column();
    switch (role) {
    case PercentRole:
        return Percent(record);
    case Qt::TextAlignmentRole: {
        const bool right = column == fcolPercent || column == fcolSize || column == fcolAllocated ||
                           column == fcolChange;
        return QVariant::fromValue(
            Qt::Alignment((right ? Qt::AlignRight : Qt::AlignLeft) | Qt::AlignVCenter));
    }
    // A deleted record takes its color in every column. In the name column compression is checked
    // before hidden, so it wins when both are set; the allocated size of an uncounted record is
    // greyed out.
    case Qt::ForegroundRole:
        if (record->Deleted()) return RowColors().deleted;
        if (column == fcolName && record->Has(kCompressed)) return RowColors().compressed;
        if (column == fcolName && record->Has(kHidden)) return RowColors().hidden;
        if (column == fcolAllocated && record->DoNotCountFlag())
            return QGuiApplication::palette().color(QPalette::Disabled, QPalette::Text);
        return {};
    case Qt::FontRole:
        if (record->Deleted()) {
            QFont font;
            font.setStrikeOut(true);
            return font;
        }
        return {};
    case Qt::DecorationRole:
        return column == fcolName ? QVariant(icon(record)) : QVariant();
    case Qt::DisplayRole:
        break;
    default:
        return {};
    }
    // For an uncounted record the record's own sizes are shown in place of subtree totals, and its
    // allocated size is put in parentheses.
    const bool own = record->DoNotCountFlag();
    switch (column) {
    case fcolName:
        return OneLine(PathOf(record));
    case fcolPercent:
        return QString::fromStdString(FormatDecimal(Percent(record), 1) + " %");
    case fcolSize:
        return QString::fromStdString(
            FormatSize(own ? record->FileSize : scan_->Totals(record).SubFoldersTotSize, format_));
    case fcolModified:
        // A zero date means none is known, which leaves the cell empty.
        if (static_cast<int64_t>(record->ModifiedDate) == 0) return QString();
        return QLocale().toString(
            QDateTime::fromSecsSinceEpoch(DateTimeToUnixSeconds(record->ModifiedDate)),
            QLocale::ShortFormat);
    case fcolAttributes:
        return AttributeLetters(folderWalk_, record->DOSAttrib);
    case fcolAllocated: {
        const QString text = QString::fromStdString(FormatSize(
            own ? record->AllocSize : scan_->Totals(record).SubFoldersTotSizeAlloc, format_));
        return own ? "(" + text + ")" : text;
    }
    // The sign is written by hand in front of a size made from the magnitude; -1536 is written "-"
    // followed by FormatSize(1536). Negating in unsigned arithmetic also works for the most
    // negative value.
    case fcolChange: {
        if (!comparison_) return QString();
        const int64_t change = comparison_->Change(record);
        if (change == 0) return QString::fromStdString(FormatSize(0, format_));
        const uint64_t magnitude =
            change < 0 ? 0 - static_cast<uint64_t>(change) : static_cast<uint64_t>(change);
        return (change < 0 ? "-" : "+") + QString::fromStdString(FormatSize(magnitude, format_));
    }
    default:
        return {};
    }
}

// Folders share a fixed icon. For a file, a cache miss queues its extension (the same one may be
// queued more than once) and starts the timer unless it is already running.
QIcon TFileListModel::icon(const TMFT_RECORD* record) const {
    if (record->IsFolder()) return FolderIcon();
    // Type icons come from the MIME database shortly after painting, never during it; until
    // then an empty icon keeps the place, so the text does not move when the icon comes.
    const std::string extension = FileExtension(record->Name());
    if (const auto it = icons_.find(extension); it != icons_.end()) return it->second;
    pendingIcons_.push_back(extension);
    if (!iconTimer_.isActive()) iconTimer_.start();
    return PendingTypeIcon();
}

// Each queued extension is looked up once, since ones already in the cache are skipped. Repainting
// the name column's decorations makes views ask again, and the icons now come from the cache.
void TFileListModel::fetchIcons() {
    for (const std::string& extension : pendingIcons_) {
        if (!icons_.contains(extension)) icons_.emplace(extension, TypeIcon(extension));
    }
    pendingIcons_.clear();
    if (!rows_.empty())
        emit dataChanged(index(0, fcolName), index(rowCount() - 1, fcolName), {Qt::DecorationRole});
}

// During a folder walk the Percent header is "Percent of Folder"; its tip names the path of root_.
QVariant TFileListModel::headerData(int section, Qt::Orientation orientation, int role) const {
    if (orientation != Qt::Horizontal || section < 0 || section >= fcolCount) return {};
    if (role == Qt::DisplayRole)
        return section == fcolPercent && folderWalk_ ? tr("Percent of Folder")
                                                     : tr(kHeaders[section]);
    if (role == Qt::ToolTipRole && section == fcolAttributes)
        return AttributesHeaderTip(folderWalk_);
    if (role == Qt::ToolTipRole && section == fcolPercent && scan_ && root_)
        return tr("Share of the size of %1").arg(PathOf(root_));
    if (role == Qt::TextAlignmentRole && (section == fcolPercent || section == fcolSize ||
                                          section == fcolAllocated || section == fcolChange))
        return QVariant::fromValue(Qt::Alignment(Qt::AlignRight | Qt::AlignVCenter));
    return {};
}

// Each persistent index is saved as its record and column before the rows move, then found again
// by record pointer; a record no longer in the list gets an invalid index. sortColumn_ changes
// before the sort because Percent reads it.
void TFileListModel::sort(int column, Qt::SortOrder order) {
    if (column < 0 || column >= fcolCount) return;
    emit layoutAboutToBeChanged({}, QAbstractItemModel::VerticalSortHint);
    sortColumn_ = column;
    const QModelIndexList before = persistentIndexList();
    std::vector<std::pair<const TMFT_RECORD*, int>> kept;
    kept.reserve(static_cast<size_t>(before.size()));
    for (const QModelIndex& i : before)
        kept.emplace_back(RecordOf(i), i.column());
    if (scan_) {
        const bool ascending = order == Qt::AscendingOrder;
        // With a comparison, the Change column sorts by change and breaks ties by path; without
        // one it falls back to CompareFileRows like any other column.
        const auto less = [this, column, ascending](const TMFT_RECORD* a, const TMFT_RECORD* b) {
            int c = 0;
            if (column == fcolChange && comparison_) {
                const int64_t x = comparison_->Change(a), y = comparison_->Change(b);
                c = x < y ? -1 : x > y ? 1 : CompareFilePaths(a, b, false);
            } else {
                c = CompareFileRows(*scan_, a, b, column);
            }
            return ascending ? c < 0 : c > 0;
        };
        // A load in size order is sorted already; checking costs one pass.
        if (!std::is_sorted(rows_.begin(), rows_.end(), less))
            std::sort(rows_.begin(), rows_.end(), less);
    }
    // With no persistent indexes the map is not built, and the empty lists are passed on
    // unchanged.
    QModelIndexList after;
    if (!kept.empty()) {
        std::unordered_map<const TMFT_RECORD*, int> position;
        position.reserve(rows_.size());
        for (size_t r = 0; r < rows_.size(); ++r)
            position.emplace(rows_[r], static_cast<int>(r));
        for (const auto& [record, c] : kept) {
            const auto it = position.find(record);
            after.push_back(it == position.end() ? QModelIndex() : index(it->second, c));
        }
    }
    changePersistentIndexList(before, after);
    emit layoutChanged({}, QAbstractItemModel::VerticalSortHint);
}

} // namespace duskmap
