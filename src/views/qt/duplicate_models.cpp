// SPDX-License-Identifier: MIT
#include "views/qt/duplicate_models.h"

#include <algorithm>

#include "engine/scan_result.h"
#include "views/qt/tree_model.h"

namespace duskmap {

namespace {

// Wraps a UTF-8 std::string as a QString; every cell text in this file goes through it.
QString text(const std::string& s) {
    return QString::fromStdString(s);
}
// Writes a count with no decimals through FormatNumber, which takes a double, so the integer is
// converted first.
QString count(int64_t n) {
    return text(FormatNumber(static_cast<double>(n), 0));
}
// Name() is passed with its explicit length, so the bytes need no terminating zero; OneLine keeps
// the name on a single display line.
QString name(const TMFT_RECORD* node) {
    return OneLine(
        QString::fromUtf8(node->Name().data(), static_cast<qsizetype>(node->Name().size())));
}
// Children rows carry their parent's number plus one; top rows carry 0.
constexpr quintptr kTop = 0;

} // namespace

// --- Groups ---

TDuplicateGroupsModel::TDuplicateGroupsModel(QObject* parent) : QAbstractItemModel(parent) {}

// Groups start in the result's own order and sort() then applies the last column and order chosen,
// so a new result keeps the user's sorting. The result is kept only when a scan is given, because
// copy rows need scan_ for their paths. numberRows must run before endResetModel so that parent()
// finds rows for copies at once.
void TDuplicateGroupsModel::SetResult(const TScanResult* scan, const TDuplicateResult* result) {
    beginResetModel();
    scan_ = scan;
    result_ = scan ? result : nullptr;
    order_.clear();
    if (result_) {
        for (size_t g = 0; g < result_->Groups().size(); ++g)
            order_.push_back(static_cast<int32_t>(g));
    }
    numberRows();
    endResetModel();
    sort(sortColumn_, sortOrder_);
}

// Only the texts change, no rows move, so dataChanged is emitted from the first to the last top
// row across every column.
void TDuplicateGroupsModel::SetFormat(const TSizeFormat& format) {
    format_ = format;
    if (!order_.empty()) emit dataChanged(index(0, 0), index(rowCount() - 1, kColumns - 1));
}

// The internal id says where a row lives: 0 for a top row, the group number plus one for a copy
// row. For a copy under display row 2, where order_[2] is 7, the id is 8. Group numbers do not
// change when sorting, so copy indexes need no remapping.
QModelIndex TDuplicateGroupsModel::index(int row, int column, const QModelIndex& parent) const {
    if (!hasIndex(row, column, parent)) return {};
    if (!parent.isValid()) return createIndex(row, column, kTop);
    return createIndex(row, column, static_cast<quintptr>(order_[parent.row()]) + 1);
}

// The id minus one gives the group, and rowOf_ gives that group's current display row; id 8 leads
// to group 7 and so to row rowOf_[7].
QModelIndex TDuplicateGroupsModel::parent(const QModelIndex& child) const {
    if (!child.isValid() || child.internalId() == kTop) return {};
    return createIndex(rowOf_[child.internalId() - 1], 0, kTop);
}

// Inverts order_: since order_ holds each group number exactly once, every slot of rowOf_ is
// written. It must run after every change to order_, or parent() and sort() would point at stale
// rows.
void TDuplicateGroupsModel::numberRows() {
    rowOf_.assign(order_.size(), 0);
    for (size_t r = 0; r < order_.size(); ++r)
        rowOf_[order_[r]] = static_cast<int32_t>(r);
}

// Only column 0 of a top row has children, one for each copy; copy rows have none.
int TDuplicateGroupsModel::rowCount(const QModelIndex& parent) const {
    if (!result_) return 0;
    if (!parent.isValid()) return static_cast<int>(order_.size());
    if (parent.internalId() != kTop || parent.column() != 0) return 0;
    return static_cast<int>(result_->Groups()[order_[parent.row()]].copies.size());
}

int TDuplicateGroupsModel::columnCount(const QModelIndex&) const {
    return kColumns;
}

// g is the group number, taken from order_ for a top row and from the internal id for a copy row.
// GroupRole gives it for both kinds of row; CopyRole gives the copy's position in its group, or -1
// on a group row.
QVariant TDuplicateGroupsModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || !result_) return {};
    const bool top = index.internalId() == kTop;
    const int32_t g = top ? order_[index.row()] : static_cast<int32_t>(index.internalId() - 1);
    const TDuplicateGroup& group = result_->Groups()[g];
    if (role == GroupRole) return g;
    if (role == CopyRole) return top ? -1 : index.row();
    if (role == Qt::TextAlignmentRole)
        return index.column() == colName || index.column() == colHash
                   ? QVariant(Qt::AlignLeft | Qt::AlignVCenter)
                   : QVariant(Qt::AlignRight | Qt::AlignVCenter);
    if (role != Qt::DisplayRole && role != Qt::ToolTipRole) return {};
    // A copy row shows its full path, its hard links in the Copies column (3 links read "+3 hard
    // links", 1 reads "+1 hard link") and the group's size; its other columns stay empty.
    if (!top) {
        const TDuplicateCopy& copy = group.copies[index.row()];
        if (index.column() == colName) return OneLine(text(scan_->GetFullPath(copy.node)));
        if (index.column() == colCopies && !copy.links.empty())
            return copy.links.size() == 1 ? tr("+1 hard link")
                                          : tr("+%1 hard links").arg(copy.links.size());
        if (index.column() == colSize) return text(FormatSize(group.size, format_));
        return {};
    }
    // A group row is named after its first copy, so group.copies must not be empty.
    switch (index.column()) {
    case colName:
        return name(group.copies.front().node);
    case colCopies:
        return count(static_cast<int64_t>(group.copies.size()));
    case colSize:
        return text(FormatSize(group.size, format_));
    case colWasted:
        return text(FormatSize(group.Wasted(), format_));
    case colHash:
        return text(group.hash.Hex());
    }
    return {};
}

// QT_TR_NOOP only marks the texts for translation; tr() translates them each time a header is
// asked for.
QVariant TDuplicateGroupsModel::headerData(int section, Qt::Orientation orientation,
                                           int role) const {
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole) return {};
    static const char* const kHeaders[kColumns] = {QT_TR_NOOP("File"), QT_TR_NOOP("Copies"),
                                                   QT_TR_NOOP("Size"), QT_TR_NOOP("Wasted"),
                                                   QT_TR_NOOP("Hash")};
    return section >= 0 && section < kColumns ? tr(kHeaders[section]) : QVariant();
}

// The column and order are stored even when there is no result, so the next SetResult sorts by
// them. Before reordering, each persistent top-row index remembers its group number; copy rows are
// marked -1.
void TDuplicateGroupsModel::sort(int column, Qt::SortOrder order) {
    sortColumn_ = column;
    sortOrder_ = order;
    if (!result_) return;
    emit layoutAboutToBeChanged({}, QAbstractItemModel::VerticalSortHint);
    const QModelIndexList before = persistentIndexList();
    std::vector<int32_t> groupsBefore;
    for (const QModelIndex& i : before)
        groupsBefore.push_back(i.internalId() == kTop ? order_[i.row()] : -1);
    const auto& groups = result_->Groups();
    // The group number, negated, breaks ties, so descending order keeps equal groups in result
    // order. Groups 3 and 5 with equal wasted bytes give keys (w,-3) and (w,-5); since (w,-5) is
    // less, group 3 comes first. The default branch serves the Wasted column.
    const auto key = [&](int32_t g) -> std::pair<uint64_t, int32_t> {
        const TDuplicateGroup& group = groups[g];
        switch (column) {
        case colCopies:
            return {group.copies.size(), -g};
        case colSize:
            return {group.size, -g};
        default:
            return {group.Wasted(), -g};
        }
    };
    // Hash and file name are compared directly, and the name by raw bytes, so letter case matters.
    // Being stable, the sort keeps ties in their previous display order.
    std::stable_sort(order_.begin(), order_.end(), [&](int32_t a, int32_t b) {
        if (column == colHash)
            return order == Qt::AscendingOrder ? groups[a].hash < groups[b].hash
                                               : groups[b].hash < groups[a].hash;
        if (column == colName) {
            const std::string_view na = groups[a].copies.front().node->Name();
            const std::string_view nb = groups[b].copies.front().node->Name();
            return order == Qt::AscendingOrder ? na < nb : nb < na;
        }
        return order == Qt::AscendingOrder ? key(a) < key(b) : key(b) < key(a);
    });
    // rowOf_ is renumbered before persistent indexes are moved, so a group row follows its group
    // to its new row. Copy rows keep both their id and their row, so they stay as they were.
    numberRows();
    QModelIndexList after;
    for (qsizetype k = 0; k < before.size(); ++k) {
        const int32_t group = groupsBefore[static_cast<size_t>(k)];
        // A copy row keeps its row under its group.
        after << (group < 0 ? before[k] : createIndex(rowOf_[group], before[k].column(), kTop));
    }
    changePersistentIndexList(before, after);
    emit layoutChanged({}, QAbstractItemModel::VerticalSortHint);
}

// --- Folders ---

TDuplicateFoldersModel::TDuplicateFoldersModel(QObject* parent) : QAbstractItemModel(parent) {}

// A result without folders counts as none, which leaves no rows at all. children_ is a copy of
// each folder's child list, so sorting reorders that copy and never the result; order() sorts the
// lists and fills row_.
void TDuplicateFoldersModel::SetResult(const TScanResult* scan, const TDuplicateResult* result) {
    beginResetModel();
    scan_ = scan;
    result_ = scan && result && !result->Folders().empty() ? result : nullptr;
    children_.clear();
    row_.clear();
    if (result_) {
        children_.resize(result_->Folders().size());
        row_.assign(result_->Folders().size(), 0);
        for (size_t f = 0; f < result_->Folders().size(); ++f)
            children_[f] = result_->Folders()[f].children;
        order();
    }
    endResetModel();
}

// Only the size texts change, no rows move; layoutChanged makes views repaint every cell with the
// new format.
void TDuplicateFoldersModel::SetFormat(const TSizeFormat& format) {
    format_ = format;
    if (result_) emit layoutChanged();
}

// The percentage of a folder's files that have a copy elsewhere; 3 of 12 gives 25.0, and a folder
// with no files gives 0.
double TDuplicateFoldersModel::share(const TDuplicateFolder& folder) const {
    return folder.files > 0 ? 100.0 * static_cast<double>(folder.duplicateFiles) /
                                  static_cast<double>(folder.files)
                            : 0.0;
}

// Each folder's children are sorted by sortColumn_, and row_ records each child's position under
// its parent. A folder in no list, such as the top one, keeps the 0 it was given in SetResult.
// "Copy of" sorts only on whether a folder has one, so in ascending order the folders without one
// come first; the default branch serves "Duplicated".
void TDuplicateFoldersModel::order() {
    const auto& folders = result_->Folders();
    const auto less = [&](int32_t a, int32_t b) {
        const TDuplicateFolder& x = folders[a];
        const TDuplicateFolder& y = folders[b];
        switch (sortColumn_) {
        case colFolder:
            return x.node->Name() < y.node->Name();
        case colShare:
            return share(x) < share(y);
        case colDuplicateFiles:
            return x.duplicateFiles < y.duplicateFiles;
        case colFiles:
            return x.files < y.files;
        case colCopyOf:
            return (x.copyOf != nullptr) < (y.copyOf != nullptr);
        default:
            return x.duplicateBytes < y.duplicateBytes;
        }
    };
    // Descending order swaps the arguments; as the sort is stable, ties keep their previous order.
    for (auto& list : children_) {
        std::stable_sort(list.begin(), list.end(), [&](int32_t a, int32_t b) {
            return sortOrder_ == Qt::AscendingOrder ? less(a, b) : less(b, a);
        });
        for (size_t r = 0; r < list.size(); ++r)
            row_[list[r]] = static_cast<int32_t>(r);
    }
}

// The internal id is the folder number. The single top row is folder 0; a child is found through
// children_ of the parent's folder number.
QModelIndex TDuplicateFoldersModel::index(int row, int column, const QModelIndex& parent) const {
    if (!hasIndex(row, column, parent)) return {};
    const int32_t folder = parent.isValid() ? children_[parent.internalId()][row] : 0;
    return createIndex(row, column, static_cast<quintptr>(folder));
}

// The parent comes from the folder's own parent field and its row from row_; a negative parent
// means the folder is the top row.
QModelIndex TDuplicateFoldersModel::parent(const QModelIndex& child) const {
    if (!child.isValid() || !result_) return {};
    const int32_t up = result_->Folders()[child.internalId()].parent;
    if (up < 0) return {};
    return createIndex(row_[up], 0, static_cast<quintptr>(up));
}

// There is always exactly one top row while a result is shown; children hang only under column 0.
int TDuplicateFoldersModel::rowCount(const QModelIndex& parent) const {
    if (!result_) return 0;
    if (!parent.isValid()) return 1;
    if (parent.column() != 0) return 0;
    return static_cast<int>(children_[parent.internalId()].size());
}

int TDuplicateFoldersModel::columnCount(const QModelIndex&) const {
    return kColumns;
}

QVariant TDuplicateFoldersModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || !result_) return {};
    const int32_t f = static_cast<int32_t>(index.internalId());
    const TDuplicateFolder& folder = result_->Folders()[f];
    if (role == FolderRole) return f;
    if (role == Qt::TextAlignmentRole)
        return index.column() == colFolder || index.column() == colCopyOf
                   ? QVariant(Qt::AlignLeft | Qt::AlignVCenter)
                   : QVariant(Qt::AlignRight | Qt::AlignVCenter);
    if (role != Qt::DisplayRole && role != Qt::ToolTipRole) return {};
    switch (index.column()) {
    // The top folder shows its full path, since it has no parent row above it; every other folder
    // shows only its name, with its path given by the rows above.
    case colFolder:
        return folder.parent < 0 ? OneLine(text(scan_->GetFullPath(folder.node)))
                                 : name(folder.node);
    case colDuplicated:
        return text(FormatSize(folder.duplicateBytes, format_));
    case colShare:
        // One decimal place followed by " %", for example "25.0 %".
        return QString::fromStdString(FormatDecimal(share(folder), 1) + " %");
    case colDuplicateFiles:
        return count(folder.duplicateFiles);
    case colFiles:
        return count(folder.files);
    case colCopyOf:
        return folder.copyOf ? OneLine(text(scan_->GetFullPath(folder.copyOf))) : QVariant();
    }
    return {};
}

QVariant TDuplicateFoldersModel::headerData(int section, Qt::Orientation orientation,
                                            int role) const {
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole) return {};
    static const char* const kHeaders[kColumns] = {
        QT_TR_NOOP("Folder"),          QT_TR_NOOP("Duplicated"), QT_TR_NOOP("Share"),
        QT_TR_NOOP("Duplicate Files"), QT_TR_NOOP("Files"),      QT_TR_NOOP("Copy of")};
    return section >= 0 && section < kColumns ? tr(kHeaders[section]) : QVariant();
}

// Persistent indexes keep their folder number as id and take their new row from row_; the top
// folder stays at row 0.
void TDuplicateFoldersModel::sort(int column, Qt::SortOrder order) {
    sortColumn_ = column;
    sortOrder_ = order;
    if (!result_) return;
    emit layoutAboutToBeChanged({}, QAbstractItemModel::VerticalSortHint);
    const QModelIndexList before = persistentIndexList();
    this->order();
    QModelIndexList after;
    for (const QModelIndex& i : before) {
        const int32_t f = static_cast<int32_t>(i.internalId());
        after << createIndex(result_->Folders()[f].parent < 0 ? 0 : row_[f], i.column(),
                             i.internalId());
    }
    changePersistentIndexList(before, after);
    emit layoutChanged({}, QAbstractItemModel::VerticalSortHint);
}

// Folders outside the range of row_, or any call while no result is shown, give an invalid index.
QModelIndex TDuplicateFoldersModel::IndexOfFolder(int32_t folder) const {
    if (!result_ || folder < 0 || folder >= static_cast<int32_t>(row_.size())) return {};
    return createIndex(result_->Folders()[folder].parent < 0 ? 0 : row_[folder], 0,
                       static_cast<quintptr>(folder));
}

} // namespace duskmap
