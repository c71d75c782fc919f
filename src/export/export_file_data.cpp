#include "export/export_file_data.h"

#include <algorithm>
#include <sys/statvfs.h>
#include <vector>

#include "engine/scan_compare.h"
#include "engine/scan_result.h"
#include "export/export_date.h"
#include "export/export_writer.h"
#include "settings/translation.h"
#include "views/format.h"
#include "views/path_filter.h"

namespace duskmap {

namespace {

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

    // The changed nodes, largest absolute change first, then by path.
    void RunChanges(const TScanComparison& comparison) {
        struct TChanged {
            uint64_t size;
            std::string path;
            const TMFT_RECORD* node;
        };
        std::vector<TChanged> changed;
        for (size_t i = 0; i < scan_.FFileList.size(); ++i) {
            const TMFT_RECORD* n = scan_.FFileList[i];
            if (!n || comparison.State(n) == TChangeState::Unchanged) continue;
            if (n->Deleted() && !comparison.IsPlaceholder(n)) continue;
            const int64_t change = comparison.Change(n);
            const uint64_t size =
                change < 0 ? 0 - static_cast<uint64_t>(change) : static_cast<uint64_t>(change);
            changed.push_back({size, scan_.GetFullPath(n), n});
        }
        std::sort(changed.begin(), changed.end(), [](const TChanged& a, const TChanged& b) {
            return a.size != b.size ? a.size > b.size : a.path < b.path;
        });
        WriteHeader();
        for (TChanged& c : changed) {
            path_ = std::move(c.path);
            WriteRow(*c.node);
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

    // The row whose path is in path_, then everything below it in display order.
    void ExportSubtree(TRowRef row) {
        if (options_.skipDeleted && !row.group && row.rec->Deleted()) return;
        ExportNode(row);
        if (!row.rec->IsFolder() || row.group) return;
        std::vector<TRowRef> children;
        rows_->ChildRows(row, children);
        const size_t length = path_.size();
        const bool addSeparator = !path_.ends_with(separator_);
        for (const TRowRef child : children) {
            if (!child.group) {
                if (addSeparator) path_ += separator_;
                path_ += child.rec->Name();
            }
            ExportSubtree(child);
            path_.resize(length);
        }
    }

    void ExportNode(TRowRef row) {
        if (options_.skipDeleted && !row.group && row.rec->Deleted()) return;
        if (!row.group) {
            WriteRow(*row.rec);
            return;
        }
        std::vector<TRowRef> files;
        rows_->ChildRows(row, files);
        const size_t length = path_.size();
        const bool addSeparator = !path_.ends_with(separator_);
        for (const TRowRef file : files) {
            if (addSeparator) path_ += separator_;
            path_ += file.rec->Name();
            ExportNode(file);
            path_.resize(length);
        }
    }

    void WriteRow(const TMFT_RECORD& r) {
        const std::string_view suffix = PathSuffix(r, path_, separator_);
        if (options_.headless && options_.filter && !options_.filter->Empty()) {
            filterText_.assign(path_).append(suffix);
            if (!options_.filter->Passes(filterText_)) return;
        }
        if (options_.headless && !(r.IsFolder() ? options_.exportFolders : options_.exportFiles))
            return;

        const TFolderTotals totals = scan_.Totals(&r);
        std::string& line = out_.Buffer();
        line += '"';
        for (std::string_view rest = path_;;) {
            const size_t quote = rest.find('"');
            if (quote == std::string_view::npos) {
                line += rest;
                break;
            }
            line.append(rest.data(), quote + 1);
            line += '"';
            rest.remove_prefix(quote + 1);
        }
        line += suffix;
        line += "\",";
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

    const TTreeRows* rows_ = nullptr;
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
