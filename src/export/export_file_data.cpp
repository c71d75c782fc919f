// SPDX-License-Identifier: MIT
#include "export/export_file_data.h"

#include <algorithm>
#include <span>
#include <sys/statvfs.h>
#include <vector>

#include "base/translation.h"
#include "engine/csv_format.h"
#include "engine/path_filter.h"
#include "engine/scan_compare.h"
#include "engine/scan_result.h"
#include "export/export_date.h"
#include "export/export_writer.h"
#include "views/format.h"

namespace duskmap {

namespace {

constexpr uint32_t kNoPlace = UINT32_MAX;

// Orders two child entries of one folder by their keys: a node's own key is its name, that of
// the nodes below it its name and the separator. The first byte where they differ decides.
bool keyBefore(std::string_view x, bool xBelow, std::string_view y, bool yBelow, char separator) {
    const size_t common = std::min(x.size(), y.size());
    if (const int order = x.substr(0, common).compare(y.substr(0, common)); order != 0)
        return order < 0;
    const auto byteAt = [separator](std::string_view name, bool below, size_t at) {
        if (at < name.size()) return int{static_cast<unsigned char>(name[at])};
        return at == name.size() && below ? int{static_cast<unsigned char>(separator)} : -1;
    };
    for (size_t at = common;; ++at) {
        const int a = byteAt(x, xBelow, at), b = byteAt(y, yBelow, at);
        if (a != b) return a < b;
        if (a < 0) return false;
    }
}

// The places of the given nodes (by their places in the scan) in the byte order of their full
// paths, worked out without making a path; kNoPlace for a node that is not below the root. A
// path is its folder's, the separator and the node's name, so among a folder's children a node
// comes at its name and the nodes below it all at its name followed by the separator: walking
// the children in the order of those keys, depth first, meets the paths in order. Only the
// folders that lead to the given nodes are walked.
std::vector<uint32_t> pathOrder(const TScanResult& scan, std::span<const uint32_t> positions) {
    constexpr uint32_t kOnTheWay = kNoPlace - 1;
    std::vector<uint32_t> order(scan.FFileList.size(), kNoPlace);
    const TMFT_RECORD* root = scan.Root();
    if (!root) return order;
    for (const uint32_t position : positions) {
        for (const TMFT_RECORD* n = scan.NodeAt(position); n; n = n->ParentMFTRec) {
            const size_t at = scan.PositionOf(n);
            if (at >= order.size() || order[at] == kOnTheWay) break;
            order[at] = kOnTheWay;
        }
    }
    const char separator = scan.PathSeparator();
    struct TEntry {
        const TMFT_RECORD* node;
        bool below; // the nodes below it rather than the node
    };
    std::vector<TEntry> pending;
    std::vector<TEntry> entries;
    uint32_t next = 0;
    if (order[scan.PositionOf(root)] == kOnTheWay) {
        order[scan.PositionOf(root)] = next++;
        pending.push_back({root, true});
    }
    while (!pending.empty()) {
        const TEntry entry = pending.back();
        pending.pop_back();
        if (!entry.below) {
            order[scan.PositionOf(entry.node)] = next++;
            continue;
        }
        entries.clear();
        for (const TMFT_RECORD* child : scan.Children(entry.node)) {
            if (order[scan.PositionOf(child)] != kOnTheWay) continue;
            entries.push_back({child, false});
            if (!scan.Children(child).empty()) entries.push_back({child, true});
        }
        std::stable_sort(entries.begin(), entries.end(), [separator](TEntry a, TEntry b) {
            return keyBefore(a.node->Name(), a.below, b.node->Name(), b.below, separator);
        });
        pending.insert(pending.end(), entries.rbegin(), entries.rend());
    }
    std::replace(order.begin(), order.end(), kOnTheWay, kNoPlace); // not below the root
    return order;
}

class TFileDataExport {
  public:
    TFileDataExport(const TScanResult& scan, const std::string& file,
                    const TFileDataExportOptions& options)
        : scan_(scan), options_(options), out_(file), separator_(scan_.PathSeparator()) {}

    void Run(const TTreeRows& rows, std::span<const TRowRef> selection) {
        rows_ = &rows;
        WriteHeader();
        if (selection.empty()) {
            if (const TRowRef top = rows.TopRow()) {
                path_ = rows.RowPath(top);
                ExportSubtree(top);
            }
        } else {
            for (auto& [path, row] : rows.CollectSelection(selection, false, true, false)) {
                path_ = std::move(path);
                if (row.rec->IsFolder() && !row.group) {
                    ExportSubtree(row);
                } else {
                    ExportNode(row);
                }
            }
        }
        out_.Close();
    }

    // The changed nodes, largest absolute change first, then by path. Each path is made when
    // its row is written: held all at once, those of a deep tree would not fit in memory.
    void RunChanges(const TScanComparison& comparison) {
        struct TChanged {
            uint64_t size;
            uint32_t position;
        };
        std::vector<TChanged> changed;
        for (size_t i = 0; i < scan_.FFileList.size(); ++i) {
            const TMFT_RECORD* n = scan_.FFileList[i];
            if (!n || comparison.State(n) == TChangeState::Unchanged) continue;
            if (n->Deleted() && !comparison.IsPlaceholder(n)) continue;
            const int64_t change = comparison.Change(n);
            const uint64_t size =
                change < 0 ? 0 - static_cast<uint64_t>(change) : static_cast<uint64_t>(change);
            changed.push_back({size, static_cast<uint32_t>(i)});
        }
        std::vector<uint32_t> positions;
        positions.reserve(changed.size());
        for (const TChanged& c : changed)
            positions.push_back(c.position);
        std::vector<uint32_t> order = pathOrder(scan_, positions);
        if (std::any_of(positions.begin(), positions.end(),
                        [&](uint32_t position) { return order[position] == kNoPlace; })) {
            // Not all below the root: placed by their paths, made here.
            std::vector<std::pair<std::string, uint32_t>> paths;
            for (const TChanged& c : changed)
                paths.emplace_back(scan_.GetFullPath(scan_.FFileList[c.position]), c.position);
            std::sort(paths.begin(), paths.end());
            for (size_t k = 0; k < paths.size(); ++k)
                order[paths[k].second] = static_cast<uint32_t>(k);
        }
        std::sort(changed.begin(), changed.end(), [&](const TChanged& a, const TChanged& b) {
            return a.size != b.size ? a.size > b.size : order[a.position] < order[b.position];
        });
        WriteHeader();
        for (const TChanged& c : changed) {
            const TMFT_RECORD& node = *scan_.FFileList[c.position];
            if (!wanted(node)) continue;
            path_ = scan_.GetFullPath(&node);
            WriteRow(node);
        }
        out_.Close();
    }

  private:
    void WriteHeader() {
        std::string header = "\xEF\xBB\xBF";
        bool first = true;
        for (const char* title : {N_("File Name"), N_("Size"), N_("Allocated"), N_("Modified"),
                                  N_("Attributes"), N_("Files"), N_("Folders")}) {
            if (!first) header += ',';
            header += Translate(title);
            first = false;
        }
        if (options_.headless) {
            if (options_.mftRecNo) header += ",MFTRECNO,MFTPARENTRECNO";
            if (options_.allDates) header += ",LASTACCESSDATE,CREATEDDATE";
            if (options_.allSizes) header += ",FOLDERSIZE,FOLDERALLOCATED";
            if (options_.splitFilename) header += ",ROOT,FOLDERNAME,FILENAME,FILEEXT";
            if (options_.comparison) header += ",BASELINESIZE,CHANGE";
            if (options_.driveCapacity) header += ",DRIVECAPACITY";
        }
        header += "\r\n";
        out_.Write(header);
    }

    // The row whose path is in path_, then everything below it in display order. A stack of
    // its own instead of calls: a chain of folders may be far deeper than the thread's stack.
    void ExportSubtree(TRowRef top) {
        if (!enter(top, 0)) return;
        for (size_t open = 1; open > 0;) {
            TLevel& level = levels_[open - 1];
            path_.resize(level.length);
            const std::vector<TRowRef>& children = children_[open - 1];
            if (level.next == children.size()) {
                --open;
                continue;
            }
            const TRowRef child = children[level.next++];
            if (!child.group) {
                if (level.addSeparator) path_ += separator_;
                path_ += child.rec->Name();
            }
            if (enter(child, open)) ++open;
        }
    }

    // Writes the row whose path is in path_; for a folder's own row, lists its children on
    // level depth and tells that they are to be walked.
    bool enter(TRowRef row, size_t depth) {
        if (!row.group && leftOut(*row.rec)) return false;
        ExportNode(row);
        if (!row.rec->IsFolder() || row.group) return false;
        if (children_.size() <= depth) {
            children_.resize(depth + 1);
            levels_.resize(depth + 1);
        }
        rows_->ChildRows(row, children_[depth]);
        levels_[depth] = {0, path_.size(), !path_.ends_with(separator_)};
        return true;
    }

    // The row whose path is in path_; a group row writes its files.
    void ExportNode(TRowRef row) {
        if (!row.group && leftOut(*row.rec)) return;
        if (!row.group) {
            WriteRow(*row.rec);
            return;
        }
        rows_->ChildRows(row, files_);
        const size_t length = path_.size();
        const bool addSeparator = !path_.ends_with(separator_);
        for (const TRowRef file : files_) {
            if (leftOut(*file.rec)) continue;
            if (addSeparator) path_ += separator_;
            path_ += file.rec->Name();
            WriteRow(*file.rec);
            path_.resize(length);
        }
    }

    bool leftOut(const TMFT_RECORD& r) const {
        if (!r.Deleted()) return false;
        if (options_.skipDeleted) return true;
        const TScanComparison* comparison = rows_->Comparison();
        return options_.skipRemoved && !(comparison && comparison->IsPlaceholder(&r));
    }

    // Whether the row kinds asked for include the node's.
    bool wanted(const TMFT_RECORD& r) const {
        return !options_.headless || (r.IsFolder() ? options_.exportFolders : options_.exportFiles);
    }

    void WriteRow(const TMFT_RECORD& r) {
        if (!wanted(r)) return;
        const std::string_view suffix = PathSuffix(r, path_, separator_);
        if (options_.headless && options_.filter && !options_.filter->Empty()) {
            filterText_.assign(path_).append(suffix);
            if (!options_.filter->Passes(filterText_)) return;
        }

        const TFolderTotals totals = scan_.Totals(&r);
        std::string& line = out_.Buffer();
        AppendQuoted(line, path_, suffix);
        line += ',';
        AppendNumber(line, totals.SubFoldersTotSize);
        line += ',';
        if (r.DoNotCountFlag()) line += '0';
        AppendNumber(line, totals.SubFoldersTotSizeAlloc);
        line += ',';
        dates_.Append(line, r.ModifiedDate);
        line += ',';
        AppendNumber(line, uint64_t{r.DOSAttrib});
        line += ',';
        AppendNumber(line, static_cast<int64_t>(r.IsFolder() ? totals.SubFoldersNumFiles : 0));
        line += ',';
        AppendNumber(line, static_cast<int64_t>(r.IsFolder() ? totals.SubFoldersNumDirs : 0));
        if (options_.headless) AppendOptionFields(line, r, totals, suffix.empty());
        line += "\r\n";
        out_.Written();
    }

    void AppendOptionFields(std::string& line, const TMFT_RECORD& r, const TFolderTotals& totals,
                            bool noSuffix) {
        if (options_.mftRecNo) {
            line += ',';
            AppendNumber(line, r.RecNo());
            line += ',';
            AppendNumber(line, r.ParentMFTRec ? r.ParentMFTRec->RecNo() : uint64_t{0});
        }
        if (options_.allDates) {
            line += ',';
            dates_.Append(line, r.LastAccessDate);
            line += ',';
            dates_.Append(line, r.CreatedDate);
        }
        if (options_.allSizes) {
            line += ',';
            AppendNumber(line, totals.ThisFolderTotSize);
            line += ',';
            AppendNumber(line, totals.ThisFolderTotSizeAlloc);
        }
        if (options_.splitFilename) AppendSplitName(line, noSuffix);
        if (options_.comparison) {
            line += ',';
            AppendNumber(line, options_.comparison->BaselineSize(&r));
            line += ',';
            AppendNumber(line, options_.comparison->Change(&r));
        }
        if (options_.driveCapacity && !r.ParentMFTRec) {
            const bool drive = path_.size() > 1 && path_[1] == ':';
            if (drive || path_.starts_with('/')) {
                line += ',';
                AppendNumber(line, DriveCapacity(path_, drive));
            }
        }
    }

    static int64_t DriveCapacity(const std::string& path, bool windowsDrive) {
        if (windowsDrive) return -1; // no Windows volume on this system
        struct statvfs vfs {};
        if (::statvfs(path.c_str(), &vfs) != 0) return -1;
        return static_cast<int64_t>(vfs.f_blocks) * static_cast<int64_t>(vfs.f_frsize);
    }

    void AppendSplitName(std::string& line, bool noSuffix) {
        std::string_view p = path_;
        std::string_view root, rest;
        if (p.size() > 1 && p[1] == ':') {
            root = p.substr(0, 2);
            rest = p.size() > 3 ? p.substr(3) : std::string_view();
        } else if (separator_ == '/') {
            root = p.substr(0, p.starts_with('/') ? 1 : 0);
            rest = p.substr(root.size());
        } else {
            const size_t k = p.size() > 2 ? p.find(separator_, 2) : std::string_view::npos;
            root = k == std::string_view::npos ? std::string_view() : p.substr(0, k + 1);
            rest = k == std::string_view::npos ? p : p.substr(k + 1);
        }
        if (rest.ends_with(separator_)) rest.remove_suffix(1);
        std::string_view folder, name = rest, extension;
        if (const size_t cut = rest.rfind(separator_); cut != std::string_view::npos) {
            folder = rest.substr(0, cut);
            name = rest.substr(cut + 1);
        }
        if (noSuffix) {
            if (const size_t dot = name.rfind('.'); dot != std::string_view::npos) {
                extension = name.substr(dot + 1);
                name = name.substr(0, dot);
            }
        }
        for (const std::string_view field : {root, folder, name, extension}) {
            line += ',';
            AppendQuoted(line, field);
        }
    }

    // Where the walk of a subtree stands on each level below its top.
    struct TLevel {
        size_t next = 0;   // the child row to write next
        size_t length = 0; // of path_ at the folder's row
        bool addSeparator = false;
    };

    const TTreeRows* rows_ = nullptr;
    std::vector<std::vector<TRowRef>> children_; // of the open folder on each level
    std::vector<TLevel> levels_;
    std::vector<TRowRef> files_; // of a group row
    const TScanResult& scan_;
    const TFileDataExportOptions& options_;
    TExportWriter out_;
    const char separator_;
    std::string path_; // of the row being written, without its suffix
    std::string filterText_;
    TExportDateText dates_;
};

} // namespace

void ExportFileData(const TTreeRows& rows, const std::string& file,
                    const TFileDataExportOptions& options, std::span<const TRowRef> selection) {
    TFileDataExport(rows.Scan(), file, options).Run(rows, selection);
}

void ExportChanges(const TScanResult& scan, const TScanComparison& comparison,
                   const std::string& file, const TFileDataExportOptions& options) {
    TFileDataExportOptions withColumns = options;
    withColumns.comparison = &comparison;
    TFileDataExport(scan, file, withColumns).RunChanges(comparison);
}

} // namespace duskmap
