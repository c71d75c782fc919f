#include "export/export_file_data.h"

#include <sys/statvfs.h>
#include <vector>

#include "engine/ntfs_files.h"
#include "settings/translation.h"
#include "views/format.h"
#include "views/path_filter.h"
#include "export/export_writer.h"

namespace duskmap {

namespace {

class TFileDataExport {
  public:
    TFileDataExport(const TTreeRows& rows, const std::string& file,
                    const TFileDataExportOptions& options)
        : rows_(rows), scan_(rows.Scan()), options_(options), out_(file),
          separator_(scan_.PathSeparator()) {}

    void Run(std::span<const TRowRef> selection) {
        WriteHeader();
        if (selection.empty()) {
            if (const TRowRef top = rows_.TopRow()) ExportSubtree(top, rows_.RowPath(top));
        } else {
            for (const auto& [path, row] : rows_.CollectSelection(selection, false, true, false)) {
                if (row.rec->IsFolder() && !row.group) {
                    ExportSubtree(row, path);
                } else {
                    ExportNode(row, path);
                }
            }
        }
        out_.Close();
    }

  private:
    void WriteHeader() {
        std::string header = "\xEF\xBB\xBF";
        bool first = true;
        for (const char* title :
             {"File Name", "Size", "Allocated", "Modified", "Attributes", "Files", "Folders"}) {
            if (!first) header += ',';
            header += Translate(title);
            first = false;
        }
        if (options_.headless) {
            if (options_.mftRecNo) header += ",MFTRECNO,MFTPARENTRECNO";
            if (options_.allDates) header += ",LASTACCESSDATE,CREATEDDATE";
            if (options_.allSizes) header += ",FOLDERSIZE,FOLDERALLOCATED";
            if (options_.splitFilename) header += ",ROOT,FOLDERNAME,FILENAME,FILEEXT";
            if (options_.driveCapacity) header += ",DRIVECAPACITY";
        }
        header += "\r\n";
        out_.Write(header);
    }

    // The row, then everything below it in display order.
    void ExportSubtree(TRowRef row, const std::string& path) {
        ExportNode(row, path);
        if (!row.rec->IsFolder() || row.group) return;
        std::vector<TRowRef> children;
        rows_.ChildRows(row, children);
        const std::string prefix = path.ends_with(separator_) ? path : path + separator_;
        for (const TRowRef child : children) {
            ExportSubtree(child, child.group ? path : prefix + std::string(child.rec->Name()));
        }
    }

    void ExportNode(TRowRef row, const std::string& path) {
        if (row.group) {
            std::vector<TRowRef> files;
            rows_.ChildRows(row, files);
            const std::string prefix = path.ends_with(separator_) ? path : path + separator_;
            for (const TRowRef file : files)
                ExportNode(file, prefix + std::string(file.rec->Name()));
            return;
        }
        const TMFT_RECORD& r = *row.rec;
        const std::string_view suffix = PathSuffix(r, path, separator_);
        if (options_.headless && options_.filter && !options_.filter->Empty() &&
            !options_.filter->Passes(path + std::string(suffix))) {
            return;
        }
        if (options_.headless && !(r.IsFolder() ? options_.exportFolders : options_.exportFiles))
            return;

        const TFolderTotals totals = scan_.Totals(&r);
        line_.clear();
        line_ += '"';
        for (const char c : path) {
            line_ += c;
            if (c == '"') line_ += '"';
        }
        line_ += suffix;
        line_ += "\",";
        line_ += std::to_string(totals.SubFoldersTotSize);
        line_ += ',';
        if (r.DoNotCountFlag()) line_ += '0';
        line_ += std::to_string(totals.SubFoldersTotSizeAlloc);
        line_ += ',';
        line_ += FormatExportDate(r.ModifiedDate);
        line_ += ',';
        line_ += std::to_string(r.DOSAttrib);
        line_ += ',';
        line_ += std::to_string(r.IsFolder() ? totals.SubFoldersNumFiles : 0);
        line_ += ',';
        line_ += std::to_string(r.IsFolder() ? totals.SubFoldersNumDirs : 0);
        if (options_.headless) AppendOptionFields(r, totals, path, suffix.empty());
        line_ += "\r\n";
        out_.Write(line_);
    }

    void AppendOptionFields(const TMFT_RECORD& r, const TFolderTotals& totals,
                            const std::string& path, bool noSuffix) {
        if (options_.mftRecNo) {
            line_ += ',' + std::to_string(r.RecNo()) + ',' +
                     std::to_string(r.ParentMFTRec ? r.ParentMFTRec->RecNo() : 0);
        }
        if (options_.allDates) {
            line_ +=
                ',' + FormatExportDate(r.LastAccessDate) + ',' + FormatExportDate(r.CreatedDate);
        }
        if (options_.allSizes) {
            line_ += ',' + std::to_string(totals.ThisFolderTotSize) + ',' +
                     std::to_string(totals.ThisFolderTotSizeAlloc);
        }
        if (options_.splitFilename) AppendSplitName(path, noSuffix);
        if (options_.driveCapacity && !r.ParentMFTRec) {
            const bool drive = path.size() > 1 && path[1] == ':';
            if (drive || path.starts_with('/'))
                line_ += ',' + std::to_string(DriveCapacity(path, drive));
        }
    }

    static int64_t DriveCapacity(const std::string& path, bool windowsDrive) {
        if (windowsDrive) return -1; // no Windows volume on this system
        struct statvfs vfs {};
        if (::statvfs(path.c_str(), &vfs) != 0) return -1;
        return static_cast<int64_t>(vfs.f_blocks) * static_cast<int64_t>(vfs.f_frsize);
    }

    void AppendSplitName(const std::string& path, bool noSuffix) {
        std::string_view p = path;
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
            line_ += ',';
            AppendQuoted(line_, field);
        }
    }

    const TTreeRows& rows_;
    const TNTFS_FILES& scan_;
    const TFileDataExportOptions& options_;
    TExportWriter out_;
    const char separator_;
    std::string line_;
};

} // namespace

void ExportFileData(const TTreeRows& rows, const std::string& file,
                    const TFileDataExportOptions& options, std::span<const TRowRef> selection) {
    TFileDataExport(rows, file, options).Run(selection);
}

} // namespace duskmap
