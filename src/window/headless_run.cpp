/*
 * Runs the program without a window: the first plain parameter names a folder or a CSV file, which
 * is scanned with a terminal progress line and then written to the data and file-type exports the
 * options ask for. RunHeadless calls scanSource, then runExports over the finished scan. Every
 * refusal or failure along the way is thrown, and RunHeadless turns it into a log entry, a message
 * on stderr and exit code 1.
 */
#include "window/headless_run.h"

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>

#include "app/clparameters.h"
#include "app/debug_log.h"
#include "engine/ntfs_files.h"
#include "filetypes/file_type_stats.h"
#include "views/format.h"
#include "views/path_filter.h"
#include "views/tree_rows.h"
#include "window/export_file_data.h"
#include "window/export_file_types.h"
#include "window/export_writer.h"

namespace duskmap {

namespace {

// Thrown for refusals, with a message meant for the user; RunHeadless catches it along with every
// other std::exception.
class THeadlessError : public std::runtime_error {
    using std::runtime_error::runtime_error;
};

// A progress line on stderr at most ten times a second, when stderr is a terminal.
class TTerminalProgress {
  public:
    TTerminalProgress() : enabled_(::isatty(STDERR_FILENO) == 1) {}
    ~TTerminalProgress() {
        // Clears the progress line so later output starts at column 0; nothing is written when no
        // line was ever shown.
        if (enabled_ && shown_) std::fputs("\r\033[K", stderr);
    }
    void operator()(int32_t percent, int64_t files, int64_t folders) {
        if (!enabled_) return;
        const auto now = std::chrono::steady_clock::now();
        // A new percent is printed at once; the same percent is printed again only after 100 ms,
        // to update the counts.
        if (percent == lastPercent_ && now - lastShown_ < std::chrono::milliseconds(100)) return;
        lastPercent_ = percent;
        lastShown_ = now;
        shown_ = true;
        std::fprintf(stderr, "\rScanning: %3d%%  %lld files  %lld folders\033[K", percent,
                     static_cast<long long>(files), static_cast<long long>(folders));
    }

  private:
    bool enabled_;
    bool shown_ = false;
    int32_t lastPercent_ = -1;
    std::chrono::steady_clock::time_point lastShown_{};
};

std::string absoluteSource(const std::string& source) {
    std::error_code ec;
    std::filesystem::path path = std::filesystem::absolute(source, ec);
    // On failure the source is kept as given. Otherwise a trailing slash is dropped except for the
    // root: from /home/u, "src/" becomes /home/u/src, while "/" stays "/".
    if (ec) return source;
    std::string text = path.lexically_normal().string();
    if (text.size() > 1 && text.ends_with('/')) text.pop_back();
    return text;
}

std::unique_ptr<TNTFS_FILES> scanSource(const std::string& source, bool& csv) {
    struct stat st {};
    if (source.empty())
        throw THeadlessError("No source given: name a folder or a CSV file to scan");
    if (::stat(source.c_str(), &st) != 0) throw THeadlessError("Source not found: " + source);
    // csv is set before any later refusal, true only for a regular file whose path IsCsvPath
    // accepts; a folder must also be readable and searchable (R_OK and X_OK).
    csv = S_ISREG(st.st_mode) && IsCsvPath(source);
    if (!S_ISDIR(st.st_mode) && !csv) {
        throw THeadlessError("Not a folder or a CSV file: " + source);
    }
    if (S_ISDIR(st.st_mode) && ::access(source.c_str(), R_OK | X_OK) != 0) {
        throw THeadlessError("Folder cannot be read: " + source);
    }
    // A CSV source is passed as given, a folder as an absolute path.
    auto scan = TNTFS_FILES::CreateSlow(csv ? source : absoluteSource(source));
    TTerminalProgress progress;
    scan->OnProgress = [&progress](int32_t p, int64_t files, int64_t folders) {
        progress(p, files, folders);
    };
    DebugLogNoThrow("ProcessMFTRecords");
    scan->ProcessMFTRecords(true);
    // The callback holds a reference to the local progress, so it is removed before progress goes
    // out of scope.
    scan->OnProgress = nullptr;
    if (scan->WasError)
        throw THeadlessError("Scan of " + source + " failed: " + scan->ErrorMEssage);
    DebugLogNoThrow("CalculateDirSizes");
    scan->CalculateDirSizes(true, csv);
    return scan;
}

// 1 sorts by size and 2 by allocated size, both largest first; any other value sorts by name,
// ascending.
void sortForExport(TTreeRows& rows, int32_t sortBy) {
    if (sortBy == 1) {
        rows.SetSort(colSize, true);
    } else if (sortBy == 2) {
        rows.SetSort(colAllocated, true);
    } else {
        rows.SetSort(colName, false);
    }
}

void runExports(const TProgramOptions& options, const TNTFS_FILES& scan) {
    TTreeRows rows(scan);
    sortForExport(rows, options.ExportSortBy);
    const TPathFilter filter(options.ExportFilter, options.ExportFilterExclude);
    // Both stamps are taken once, so the two exports of a run expand their file names with the
    // same date and time.
    const std::string date = LocalTimeStamp("%Y%m%d");
    const std::string time = LocalTimeStamp("%H%M%S");

    if (!options.ExportFileName.empty()) {
        const std::string file = ExpandExportFileName(options.ExportFileName, date, time);
        CreateFolderOf(file);
        TFileDataExportOptions exportOptions;
        exportOptions.headless = true;
        exportOptions.filter = &filter;
        exportOptions.exportFolders = options.ExportFolders;
        exportOptions.exportFiles = options.ExportFiles;
        exportOptions.mftRecNo = options.ExportMFTRecNo;
        exportOptions.allDates = options.ExportAllDates;
        exportOptions.allSizes = options.ExportAllSizes;
        exportOptions.splitFilename = options.ExportSplitFilename;
        exportOptions.driveCapacity = options.ExportDriveCapacity;
        ExportFileData(rows, file, exportOptions);
    }
    if (!options.FileTypesExportFileName.empty()) {
        TFileTypeStats stats;
        stats.UpdateFileTypeStats(scan, &filter);
        const TRowRef top = rows.TopRow();
        std::vector<TExtRow> extRows =
            MakeExtRows(stats, top ? scan.Totals(top.rec).SubFoldersTotSize : 0);
        SortExtRowsForExport(extRows, options.FileTypesSortBy);
        TFileAssociationDetails fass(MimeTypeDescription);
        const std::string file = ExpandExportFileName(options.FileTypesExportFileName, date, time);
        CreateFolderOf(file);
        ExportFileTypes(extRows, fass, file);
    }
}

} // namespace

int RunHeadless(const TProgramOptions& options) {
    try {
        if (!options.DumpMFTFileName.empty()) {
            throw THeadlessError("MFT dumps are not available in this build");
        }
        bool csv = false;
        const std::unique_ptr<TNTFS_FILES> scan = scanSource(GetPlainParam(1), csv);
        runExports(options, *scan);
        return 0;
    } catch (const std::exception& e) {
        DebugLogNoThrow(std::string("Headless run failed: ") + e.what());
        std::fprintf(stderr, "duskmap: %s\n", e.what());
        return 1;
    }
}

} // namespace duskmap
