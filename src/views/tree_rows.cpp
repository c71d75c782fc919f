// SPDX-License-Identifier: MIT
#include "views/tree_rows.h"

#include <algorithm>
#include <unordered_set>

#include "engine/scan_compare.h"
#include "engine/scan_result.h"
#include "engine/tree_order.h"
#include "engine/upcase.h"

namespace duskmap {

namespace {

// A three-way result of -1, 0 or 1, as CompareRows returns.
template <typename T> int compareValues(T a, T b) {
    return a < b ? -1 : (a > b ? 1 : 0);
}

// A folder's row and its group row share the record. The group flag flips the hash's lowest bit,
// so the two usually hash apart.
struct TRowRefHash {
    size_t operator()(const TRowRef& r) const {
        return std::hash<const void*>()(r.rec) ^ static_cast<size_t>(r.group);
    }
};

} // namespace

TTreeRows::TTreeRows(const TScanResult& scan) : scan_(scan), orderRevision_(NextRevision()) {}

// Anything that changes how siblings compare must call this. The sorted positions are dropped and
// rebuilt by the next sorted(), and the revision moves on.
void TTreeRows::orderChanged() {
    sorted_.clear();
    orderRevision_ = NextRevision();
}

TRowRef TTreeRows::TopRow() const {
    return {scan_.Root(), false};
}

// A folder with more than three scanned files shows them under a group row; with three or fewer,
// they stand beside its subfolders.
bool TTreeRows::HasFilesGroup(const TMFT_RECORD* folder) const {
    // Decided by the scan: removals afterwards strike files out but keep their group row.
    return scan_.ScannedFileCount(folder) > 3;
}

bool TTreeRows::less(TRowRef a, TRowRef b) const {
    const int order = CompareRows(a, b, sortColumn_);
    // Descending flips the whole comparison, so the name tie-break is reversed too.
    return descending_ ? order > 0 : order < 0;
}

// Copies the scan's child positions once, then stable-sorts each folder's slice, which starts at
// ChildStart and is as long as its child list. Folders with a negative start are skipped. An empty
// cache means the order is not built yet.
const std::vector<uint32_t>& TTreeRows::sorted() const {
    if (!sorted_.empty() || scan_.ChildPositions().empty()) return sorted_;
    sorted_ = scan_.ChildPositions();
    for (size_t i = 0; i < scan_.FolderCount(); ++i) {
        const TMFT_RECORD* folder = scan_.FolderAt(i);
        if (!folder) continue;
        const int64_t start = scan_.ChildStart(folder);
        if (start < 0) continue;
        const auto first = sorted_.begin() + start;
        std::stable_sort(first, first + static_cast<std::ptrdiff_t>(scan_.Children(folder).size()),
                         [this](uint32_t a, uint32_t b) {
                             return less({scan_.NodeAt(a), false}, {scan_.NodeAt(b), false});
                         });
    }
    return sorted_;
}

void TTreeRows::ChildRows(TRowRef row, std::vector<TRowRef>& out) const {
    childRows(row, out, OnlyChanges());
}

void TTreeRows::AllChildRows(TRowRef row, std::vector<TRowRef>& out) const {
    childRows(row, out, false);
}

// Also gives each row's position in the scan's list, in step with out.
void TTreeRows::AllChildRows(TRowRef row, std::vector<TRowRef>& out,
                             std::vector<uint32_t>& positions) const {
    childRows(row, out, false, &positions);
}

// Returns the sorted slice itself, without a copy, only where it lists exactly the rows: a group
// row whose folder's children are all files, or a folder without a group row. Any other row gets
// an empty span.
std::span<const uint32_t> TTreeRows::AllChildPositions(TRowRef row) const {
    if (!row || !row.rec->IsFolder()) return {};
    const int64_t start = scan_.ChildStart(row.rec);
    if (start < 0) return {};
    const size_t count = scan_.Children(row.rec).size();
    const bool every =
        row.group ? scan_.ScannedFileCount(row.rec) == count : !HasFilesGroup(row.rec);
    if (!every) return {};
    return std::span<const uint32_t>(sorted()).subspan(static_cast<size_t>(start), count);
}

// A group row takes its folder's files. A folder takes its subfolders, plus its files when it has
// no group row. With onlyChanges, a row stays only if RowChanged says so. The rows come in the
// current sort order.
void TTreeRows::childRows(TRowRef row, std::vector<TRowRef>& out, bool onlyChanges,
                          std::vector<uint32_t>* positions) const {
    out.clear();
    if (positions) positions->clear();
    if (!row || !row.rec->IsFolder()) return;
    const int64_t start = scan_.ChildStart(row.rec);
    if (start < 0) return;
    const size_t count = scan_.Children(row.rec).size();
    const std::vector<uint32_t>& order = sorted();
    const bool grouped = HasFilesGroup(row.rec);
    // Siblings lie anywhere in memory: ask for a few ahead so that their loads overlap.
    constexpr size_t kAhead = 8;
    for (size_t i = 0; i < std::min(count, kAhead); ++i)
        __builtin_prefetch(scan_.NodeAt(order[static_cast<size_t>(start) + i]));
    for (size_t i = 0; i < count; ++i) {
        if (i + kAhead < count)
            __builtin_prefetch(scan_.NodeAt(order[static_cast<size_t>(start) + i + kAhead]));
        const uint32_t position = order[static_cast<size_t>(start) + i];
        const TMFT_RECORD* child = scan_.NodeAt(position);
        // A group row holds the files; its folder shows the subfolders and the group row.
        if (row.group ? !child->IsFolder() : (child->IsFolder() || !grouped)) {
            if (!onlyChanges || RowChanged({child, false})) {
                out.push_back({child, false});
                if (positions) positions->push_back(position);
            }
        }
    }
    if (grouped && !row.group && (!onlyChanges || RowChanged({row.rec, true}))) {
        // The group row comes after the subfolders it does not sort before (it was added last).
        const TRowRef group{row.rec, true};
        // upper_bound places the group after any sibling it ties with. Sorted by name, it ends
        // after every subfolder; sorted by size ascending, a group of 40 MB lands between
        // subfolders of 30 MB and 50 MB.
        const auto at = std::upper_bound(out.begin(), out.end(), group,
                                         [this](TRowRef a, TRowRef b) { return less(a, b); });
        if (positions) {
            // The group's entry in positions is its folder's own position, kept in step with out.
            positions->insert(positions->begin() + (at - out.begin()),
                              static_cast<uint32_t>(scan_.PositionOf(row.rec)));
        }
        out.insert(at, group);
    }
}

// The filter marks depend on the comparison, so they are rebuilt with the current setting.
void TTreeRows::SetComparison(const TScanComparison* comparison) {
    comparison_ = comparison;
    orderChanged(); // a change column may be the sort column
    SetOnlyChanges(onlyChanges_);
}

// The marks exist only while the filter is on. Left empty, RowChanged falls back to each record's
// own state.
void TTreeRows::SetOnlyChanges(bool on) {
    onlyChanges_ = on;
    changedBelow_.clear();
    if (!OnlyChanges()) return;
    // Every changed node marks itself and its folders up to one already marked.
    changedBelow_.assign(scan_.FFileList.size(), false);
    for (size_t i = 0; i < scan_.FFileList.size(); ++i) {
        const TMFT_RECORD* node = scan_.FFileList[i];
        if (!node || comparison_->State(node) == TChangeState::Unchanged) continue;
        // Stopping at a node that is already marked means each node is marked at most once. A
        // position outside the list also ends the climb.
        for (const TMFT_RECORD* p = node; p; p = p->ParentMFTRec) {
            const size_t at = scan_.PositionOf(p);
            if (at >= changedBelow_.size() || changedBelow_[at]) break;
            changedBelow_[at] = true;
        }
    }
}

// With no comparison, every row counts as changed. A group row has changed when any of its files
// has. A position outside the marks counts as changed.
bool TTreeRows::RowChanged(TRowRef row) const {
    if (!comparison_) return true;
    if (row.group) {
        for (const TMFT_RECORD* child : scan_.Children(row.rec)) {
            if (!child->IsFolder() && comparison_->State(child) != TChangeState::Unchanged)
                return true;
        }
        return false;
    }
    if (changedBelow_.empty()) return comparison_->State(row.rec) != TChangeState::Unchanged;
    const size_t at = scan_.PositionOf(row.rec);
    return at >= changedBelow_.size() || changedBelow_[at];
}

// A group row sums the changes of its folder's files; subfolders are left out because they are its
// siblings.
int64_t TTreeRows::RowChange(TRowRef row) const {
    if (!comparison_) return 0;
    if (!row.group) return comparison_->Change(row.rec);
    int64_t change = 0;
    for (const TMFT_RECORD* child : scan_.Children(row.rec)) {
        if (!child->IsFolder()) change += comparison_->Change(child);
    }
    return change;
}

uint64_t TTreeRows::RowBaseline(TRowRef row) const {
    if (!comparison_) return 0;
    if (!row.group) return comparison_->BaselineSize(row.rec);
    uint64_t size = 0;
    for (const TMFT_RECORD* child : scan_.Children(row.rec)) {
        if (!child->IsFolder()) size += comparison_->BaselineSize(child);
    }
    return size;
}

// Goes one level up the shown tree: a group row to its folder, a file in a grouped folder to that
// folder's group row, anything else to its folder. The top row has no parent.
TRowRef TTreeRows::ParentRow(TRowRef row) const {
    if (!row) return {};
    if (row.group) return {row.rec, false};
    const TMFT_RECORD* parent = row.rec->ParentMFTRec;
    if (!parent) return {};
    if (!row.rec->IsFolder() && HasFilesGroup(parent)) return {parent, true};
    return {parent, false};
}

// The top row has depth 1. The climb stops after as many steps as there are nodes, so a parent
// loop cannot run forever.
int TTreeRows::Depth(TRowRef row) const {
    int depth = 0;
    for (TRowRef r = row; r && depth <= static_cast<int>(scan_.FFileList.size()); r = ParentRow(r))
        ++depth;
    return depth;
}

// A group row reports the folder's own files in the SubFolders fields, so callers read the same
// fields for any row.
TFolderTotals TTreeRows::RowTotals(TRowRef row) const {
    TFolderTotals totals = scan_.Totals(row.rec);
    if (row.group) {
        totals.SubFoldersTotSize = totals.ThisFolderTotSize;
        totals.SubFoldersTotSizeAlloc = totals.ThisFolderTotSizeAlloc;
        totals.SubFoldersNumFiles = totals.ThisFolderNumFiles;
        // The group holds the folder's files only: its subfolders are its siblings.
        totals.SubFoldersNumDirs = 0;
        totals.ThisFolderNumDirs = 0;
    }
    return totals;
}

// A file gives its own size, and a folder without totals gives 0. A group row gives its folder's
// own files; a folder gives its whole subtree.
uint64_t TTreeRows::RowSize(TRowRef row, bool allocated) const {
    if (!row.rec->IsFolder()) return allocated ? row.rec->AllocSize : row.rec->FileSize;
    const TFolderTotals* totals = scan_.FolderTotals(row.rec);
    if (!totals) return 0;
    if (row.group) return allocated ? totals->ThisFolderTotSizeAlloc : totals->ThisFolderTotSize;
    return allocated ? totals->SubFoldersTotSizeAlloc : totals->SubFoldersTotSize;
}

TDateTime TTreeRows::NewestDate(TRowRef row) const {
    if (!row.group) return row.rec->ModifiedDate;
    TDateTime newest = 0;
    for (const TMFT_RECORD* child : scan_.Children(row.rec)) {
        if (!child->IsFolder()) newest = std::max(newest, child->ModifiedDate);
    }
    return newest;
}

std::string TTreeRows::RowPath(TRowRef row) const {
    return scan_.GetFullPath(row.rec);
}

// Percent sorts by size, like Size. File and folder counts compare as 32-bit values. On the name
// column, a group row ranks after every folder.
int TTreeRows::CompareRows(TRowRef a, TRowRef b, int column) const {
    if (column == colName) {
        // The group row sorts after every folder; against itself it is equal, or a search
        // for it among its siblings would never find it.
        if (a.group || b.group) return a.group == b.group ? 0 : (a.group ? 1 : -1);
        return CompareNames(a.rec, b.rec);
    }
    int order = 0;
    if (column == colModified) {
        order = compareValues(NewestDate(a), NewestDate(b));
    } else if (column == colAttributes) {
        order = compareValues(a.rec->DOSAttrib, b.rec->DOSAttrib);
    } else if (column == colPercent || column == colSize || column == colAllocated) {
        const bool allocated = column == colAllocated;
        order = compareValues(RowSize(a, allocated), RowSize(b, allocated));
    } else if (column == colChange) {
        order = compareValues(RowChange(a), RowChange(b));
    } else if (column == colBaseline) {
        order = compareValues(RowBaseline(a), RowBaseline(b));
    } else {
        const TFolderTotals ta = RowTotals(a), tb = RowTotals(b);
        const auto files = [](const TFolderTotals& t) {
            return static_cast<uint32_t>(t.SubFoldersNumFiles);
        };
        const auto dirs = [](const TFolderTotals& t) {
            return static_cast<uint32_t>(t.SubFoldersNumDirs);
        };
        switch (column) {
        case colFiles:
            order = compareValues(files(ta), files(tb));
            break;
        case colFolders:
            order = compareValues(dirs(ta), dirs(tb));
            break;
        case colItems:
            order = compareValues(uint64_t{files(ta)} + dirs(ta), uint64_t{files(tb)} + dirs(tb));
            break;
        default:
            break;
        }
    }
    // Equal values fall back to the names.
    return order != 0 ? order : CompareNames(a.rec, b.rec);
}

// With "/" as the separator, names compare byte for byte; any other separator compares them
// case-insensitively with CompareUpcase.
bool TTreeRows::sameName(std::string_view a, const TMFT_RECORD* b) const {
    if (scan_.PathSeparator() == '/') return a == b->Name();
    return CompareUpcase(a.data(), a.size(), b->Filename(), b->FilenameLen()) == 0;
}

// The path must start with the top row's path and continue at a separator, so a top of "/data"
// does not match "/database". Repeated separators are skipped, and each name is looked up among
// the current row's children. A missing name gives a null row. The result is never a group row,
// even for a file under one.
TRowRef TTreeRows::FindNodeByPath(std::string_view path) const {
    TRowRef row = TopRow();
    if (!row) return {};
    const std::string top = RowPath(row);
    const char separator = scan_.PathSeparator();
    if (path.size() < top.size()) return {};
    const std::string_view prefix = path.substr(0, top.size());
    const bool topMatches =
        separator == '/' ? prefix == top
                         : CompareUpcase(prefix.data(), prefix.size(), top.data(), top.size()) == 0;
    const bool atBoundary =
        path.size() == top.size() || top.ends_with(separator) || path[top.size()] == separator;
    if (!topMatches || !atBoundary) return {};
    std::string_view rest = path.substr(top.size());
    while (!rest.empty()) {
        if (rest.front() == separator) {
            rest.remove_prefix(1);
            continue;
        }
        const size_t cut = rest.find(separator);
        const std::string_view head = rest.substr(0, cut);
        rest = cut == std::string_view::npos ? std::string_view() : rest.substr(cut);
        TRowRef found;
        for (const TMFT_RECORD* child : scan_.Children(row.rec)) {
            if (sameName(head, child)) {
                found = {child, false};
                break;
            }
        }
        if (!found) return {};
        row = found;
    }
    return row;
}

// Returns paths with their rows, in selection order. In folders-of-files mode, a file stands for
// its folder, and each folder is listed once. skipNested drops rows below another selected row,
// and repeats. A group row is kept as a row with groupAsRow, gives its folder in folders-of-files
// mode, and otherwise expands into the non-removed files that ChildRows shows, which follows the
// changes filter.
std::vector<std::pair<std::string, TRowRef>>
TTreeRows::CollectSelection(std::span<const TRowRef> selected, bool foldersOfFiles, bool skipNested,
                            bool groupAsRow) const {
    std::vector<std::pair<std::string, TRowRef>> list;
    std::unordered_set<TRowRef, TRowRefHash> listed;
    std::unordered_set<TRowRef, TRowRefHash> chosen;
    if (skipNested) {
        for (const TRowRef row : selected) {
            if (row) chosen.insert(row);
        }
    }
    // Folders listed in folders-of-files mode: a folder and a file in it, or files of one folder
    // that are not next to each other, still give the folder once.
    std::unordered_set<std::string> folders;
    const auto add = [&](std::string path, TRowRef row) {
        listed.insert(row);
        if (foldersOfFiles) folders.insert(path);
        list.emplace_back(std::move(path), row);
    };
    for (const TRowRef row : selected) {
        // Removed non-group rows are skipped; a group row whose folder was removed is checked per
        // case below.
        if (!row || (row.rec->Deleted() && !row.group)) continue;
        const bool fileRow = !row.group && !row.rec->IsFolder();
        std::string path;
        if (foldersOfFiles && fileRow) {
            if (!row.rec->ParentMFTRec) continue;
            path = scan_.GetFullPath(row.rec->ParentMFTRec);
        } else {
            path = RowPath(row);
        }
        if (foldersOfFiles && folders.contains(path)) continue;
        if (skipNested) {
            // Below another selected row, wherever that one stands in the selection.
            bool nested = false;
            for (TRowRef r = ParentRow(row); r && !nested; r = ParentRow(r))
                nested = chosen.contains(r);
            if (nested || listed.contains(row)) continue;
        }
        if (!row.group || groupAsRow) {
            // In folders-of-files mode, the file's entry carries its parent row, which is the
            // group row when the folder has one.
            add(std::move(path), foldersOfFiles && fileRow ? ParentRow(row) : row);
        } else if (foldersOfFiles) {
            if (!row.rec->Deleted()) add(std::move(path), row);
        } else {
            std::vector<TRowRef> files;
            ChildRows(row, files);
            for (const TRowRef file : files) {
                if (!file.rec->Deleted()) add(RowPath(file), file);
            }
        }
    }
    return list;
}

} // namespace duskmap
