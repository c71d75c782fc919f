// SPDX-License-Identifier: MIT
#include "app/headless_run.h"

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

#include "base/app_paths.h"
#include "base/clparameters.h"
#include "base/debug_log.h"
#include "base/translation.h"
#include "engine/duplicates.h"
#include "engine/ncdu_source.h"
#include "engine/ntfs_volume.h"
#include "engine/path_filter.h"
#include "engine/scan_compare.h"
#include "engine/scan_session.h"
#include "engine/upcase.h"
#include "export/atomic_file.h"
#include "export/export_duplicates.h"
#include "export/export_file_data.h"
#include "export/export_file_types.h"
#include "export/export_ncdu.h"
#include "export/export_writer.h"
#include "filetypes/file_type_stats.h"
#include "platform/desktop_integration.h"
#include "platform/drives.h"
#include "platform/mounts.h"
#include "treemap/treemap.h"
#include "views/format.h"
#include "engine/path_filter.h"
#include "views/scan_warnings.h"
#include "views/tree_rows.h"

namespace duskmap {

namespace {

class THeadlessError : public std::runtime_error {
    using std::runtime_error::runtime_error;
};

// A progress line on stderr at most ten times a second, when stderr is a terminal.
class TTerminalProgress {
  public:
    TTerminalProgress() : enabled_(::isatty(STDERR_FILENO) == 1) {}
    ~TTerminalProgress() {
        if (enabled_ && shown_) std::fputs("\r\033[K", stderr);
    }
    void operator()(int32_t percent, int64_t files, int64_t folders) {
        if (!enabled_) return;
        const auto now = std::chrono::steady_clock::now();
        if (percent == lastPercent_ && now - lastShown_ < std::chrono::milliseconds(100)) return;
        lastPercent_ = percent;
        lastShown_ = now;
        shown_ = true;
        std::fprintf(stderr, "\r%s: %3d%%  %lld %s  %lld %s\033[K", Translate("Scanning").c_str(),
                     percent, static_cast<long long>(files), Translate("files").c_str(),
                     static_cast<long long>(folders), Translate("folders").c_str());
    }
    // A step after the reading: its name replaces the line until the next one.
    void Phase(TScanPhase phase) {
        if (!enabled_) return;
        shown_ = true;
        std::fprintf(stderr, "\r%s\033[K", Translate(ScanPhaseName(phase)).c_str());
    }

  private:
    bool enabled_;
    bool shown_ = false;
    int32_t lastPercent_ = -1;
    std::chrono::steady_clock::time_point lastShown_{};
};

TScanSource planSource(const std::string& source, bool walk) {
    TSourcePlan plan = PlanScanSource(source, ReadMounts(), walk);
    if (!plan.source) {
        // The reason is English from the engine; its words are in the catalogue.
        if (plan.reason.empty()) throw THeadlessError(plan.error);
        throw THeadlessError(Translate(plan.reason.c_str()) + plan.joiner + plan.subject);
    }
    return *plan.source;
}

std::unique_ptr<TScan> scanSource(const TScanSource& source) {
    TScanSession session(source);
    TTerminalProgress progress;
    session.OnProgress = [&progress](int32_t p, int64_t files, int64_t folders) {
        progress(p, files, folders);
    };
    session.OnPhase = [&progress](TScanPhase phase) { progress.Phase(phase); };
    DebugLogNoThrow("ProcessMFTRecords");
    TScanSession::TOutcome outcome = session.Run();
    if (!outcome.scan) {
        // The line names the source, which the reader's own words may not.
        if (outcome.openFailed) {
            throw THeadlessError(outcome.error.find(source.path) == std::string::npos
                                     ? source.path + ": " + outcome.error
                                     : outcome.error);
        }
        // The line names the source once: some messages begin with it already.
        const bool named = outcome.error.starts_with(source.path);
        throw THeadlessError(Translate("Scan failed") + ": " +
                             (named ? outcome.error : source.path + ": " + outcome.error));
    }
    // How the scan was read, on a terminal only: scripts read the files written.
    if (::isatty(STDERR_FILENO) == 1) {
        if (outcome.fromTables) {
            char seconds[32];
            std::snprintf(seconds, sizeof seconds, "%.2f", outcome.seconds);
            std::fprintf(stderr, "duskmap: %s\n",
                         Formatted(Translate("Read from the file system's tables in %s s"), seconds)
                             .c_str());
        }
        if (outcome.walkReason.text)
            std::fprintf(stderr, "duskmap: %s: %s\n", source.path.c_str(),
                         WalkReasonText(outcome.walkReason).c_str());
    }
    const TScanResult& scan = *outcome.scan;
    for (const std::string& warning :
         ScanWarningTexts(ScanWarningsOf(scan), source.path, TWarningForm::Terminal))
        std::fprintf(stderr, "duskmap: %s\n", warning.c_str());
    return std::move(outcome.scan);
}

// Only an NTFS volume has an MFT to dump, and the dump must not take the volume's place; both
// are refused before anything is written.
void checkDumpSource(const TScanSource& plan, const std::string& file) {
    if (plan.kind != TScanSource::Volume)
        throw THeadlessError(Translate("Only an NTFS volume can be dumped") + ": " + plan.path);
    if (SameFile(file, plan.path))
        throw THeadlessError(Translate("The dump would replace the volume it is read from") +
                             std::string(": ") + file);
}

// The MFT of an NTFS volume into a dump file, which takes its name only once complete: a dump
// cut short by a full disk or a volume that ends early leaves no file.
void dumpMft(const TScanSource& plan, const std::string& file) {
    checkDumpSource(plan, file);
    std::string error;
    auto dump = TMftDump::Open(plan, error);
    if (!dump) throw THeadlessError(error);
    CreateFolderOf(file);
    TAtomicFile out(file);
    try {
        dump->Write(out.Fd());
    } catch (const std::exception& e) {
        // The engine's words name the volume or nothing; the line must name the file.
        throw THeadlessError(
            Formatted(Translate("The MFT dump %s was not written: %s"), file.c_str(), e.what()));
    }
    out.Commit();
}

// The scan compared with an earlier one; lines of the baseline that could not be read are
// reported as a warning, as for a CSV source.
std::unique_ptr<TScanComparison> compareWith(TScan& scan, const TScanSource& plan,
                                             const std::string& baseline) {
    std::unique_ptr<TScanComparison> comparison;
    try {
        comparison = TScanComparison::Load(scan, plan.kind == TScanSource::Csv, baseline);
    } catch (const std::exception& e) {
        throw THeadlessError(e.what());
    }
    if (comparison->SkippedLines() > 0) {
        const auto lines = static_cast<unsigned long>(comparison->SkippedLines());
        std::fprintf(
            stderr, "duskmap: %s\n",
            Formatted(TranslatePlural("warning: %lld line of the baseline %s could not be read and "
                                      "was skipped (the first is line %zu); what it held counts "
                                      "as new",
                                      "warning: %lld lines of the baseline %s could not be read "
                                      "and were skipped (the first is line %zu); what they held "
                                      "counts as new",
                                      lines),
                      static_cast<long long>(lines), baseline.c_str(),
                      comparison->FirstSkippedLine())
                .c_str());
    }
    return comparison;
}

// Duplicate files need the files themselves: refused before the scan for sources without them.
void checkDuplicatesSource(const TScanSource& plan) {
    std::string why;
    if (plan.kind == TScanSource::Csv) {
        why =
            Translate("--duplicates needs the files themselves: scan a folder or a mounted volume "
                      "(%s is a CSV file, which holds no file contents)");
    } else if (plan.kind == TScanSource::Dump) {
        why =
            Translate("--duplicates needs the files themselves: scan a folder or a mounted volume "
                      "(%s is an MFT dump, which holds no file contents)");
    } else if (plan.kind == TScanSource::NcduExport) {
        why =
            Translate("--duplicates needs the files themselves: scan a folder or a mounted volume "
                      "(%s is an ncdu export, which holds no file contents)");
    } else if (plan.kind == TScanSource::Volume && plan.rootName.empty()) {
        why =
            Translate("--duplicates needs the files themselves: scan a folder or a mounted volume "
                      "(%s is not mounted, so its files cannot be opened)");
    }
    if (!why.empty()) throw THeadlessError(Formatted(why, plan.path.c_str()));
}

// The groups of duplicate files into a CSV file; files that changed since the scan or could
// not be read are counted in a warning.
void writeDuplicates(const TProgramOptions& options, const TScanResult& scan,
                     const std::string& date, const std::string& time) {
    TDuplicateProgress progress;
    TDuplicateOptions find;
    find.minSize = options.DuplicatesMinSize;
    TDuplicateFinder finder(scan, find);
    const bool terminal = ::isatty(STDERR_FILENO) == 1;
    std::atomic<bool> done{false};
    std::thread shower;
    if (terminal) {
        const std::string line = Translate("Finding duplicates: %s of %s read");
        shower = std::thread([&]() noexcept {
            while (!done.load()) {
                const uint64_t total = progress.bytesToHash.load();
                const uint64_t hashed = progress.bytesHashed.load();
                std::fprintf(stderr, "\r%s\033[K",
                             Formatted(line, FormatSize(hashed, TSizeFormat{}).c_str(),
                                       FormatSize(total, TSizeFormat{}).c_str())
                                 .c_str());
                std::this_thread::sleep_for(std::chrono::milliseconds(100));
            }
            std::fputs("\r\033[K", stderr);
        });
    }
    finder.Hash(progress);
    done.store(true);
    if (shower.joinable()) shower.join();
    const TDuplicateResult result = finder.TakeResult(scan);
    if (!result.Error.empty())
        throw THeadlessError(
            Formatted(Translate("Finding duplicates failed: %s"), result.Error.c_str()));
    DebugLogNoThrow("Duplicates: " + std::to_string(result.Groups().size()) + " groups, " +
                    std::to_string(result.CandidateFiles) + " candidate files of " +
                    std::to_string(result.CandidateBytes) + " bytes, " +
                    std::to_string(result.BytesRead) + " bytes read");
    if (result.SkippedChanged > 0) {
        const auto n = static_cast<unsigned long>(result.SkippedChanged);
        std::fprintf(
            stderr, "duskmap: %s\n",
            Formatted(TranslatePlural("%lld file changed since the scan and was skipped",
                                      "%lld files changed since the scan and were skipped", n),
                      static_cast<long long>(n))
                .c_str());
    }
    if (result.Unreadable > 0) {
        const auto n = static_cast<unsigned long>(result.Unreadable);
        std::fprintf(stderr, "duskmap: %s\n",
                     Formatted(TranslatePlural("%lld file could not be read and was left out",
                                               "%lld files could not be read and were left out", n),
                               static_cast<long long>(n))
                         .c_str());
    }
    const std::string file = ExpandExportFileName(options.DuplicatesFileName, date, time);
    CreateFolderOf(file);
    ExportDuplicates(scan, result, file);
}

void sortForExport(TTreeRows& rows, int32_t sortBy) {
    if (sortBy == 1) {
        rows.SetSort(colSize, true);
    } else if (sortBy == 2) {
        rows.SetSort(colAllocated, true);
    } else {
        rows.SetSort(colName, false);
    }
}

// Capacity and free bytes of the scanned volume: its filesystem for a folder that is a mount
// point, the volume data of NTFS volumes and images; zeros for what has no capacity of its own
// (a folder inside a filesystem, a CSV file, an MFT dump), which then gets no free-space block.
// Free is what the filesystem has free, so that used = total - free agrees with df.
std::pair<uint64_t, uint64_t> volumeSpace(const TScanResult& scan) {
    if (scan.FSlowMode) {
        if (IsCsvPath(scan.FSource)) return {0, 0};
        // An export's root names a folder of the machine it was made on.
        if (scan.FSource == "-" || IsNcduExport(scan.FSource)) return {0, 0};
        const TMFT_RECORD* root = scan.FFileList.empty() ? nullptr : scan.FFileList[0];
        const std::string path = root ? scan.GetFullPath(root) : scan.FSource;
        if (!MountAt(ReadMounts(), path)) return {0, 0};
        return DriveSpace(path);
    }
    struct stat st {};
    if (IsMftPath(scan.FSource) && ::stat(scan.FSource.c_str(), &st) == 0 && S_ISREG(st.st_mode))
        return {0, 0};
    const uint64_t cluster = scan.FVolData.BytesPerCluster;
    return {static_cast<uint64_t>(std::max<int64_t>(scan.FVolData.TotalClusters, 0)) * cluster,
            static_cast<uint64_t>(std::max<int64_t>(scan.FVolData.FreeClusters, 0)) * cluster};
}

// The treemap image, laid out by size (or allocated size with --sortby=2) whatever the CSV
// order, as on screen after a scan.
void writeTreemap(const TProgramOptions& options, const TScanResult& scan,
                  const TFileTypeStats& stats, const std::string& file) {
    TTreeRows rows(scan);
    rows.SetSort(options.ExportSortBy == 2 || options.TreemapAllocated ? colAllocated : colSize,
                 true);
    TTreemapColors colors;
    colors.SetExtSizesTop12(stats.ExtSizesTop12());
    colors.RebuildExtensionColors();
    TTreemapOptions treemap;
    treemap.width = options.TreemapWidth;
    treemap.height = options.TreemapHeight;
    treemap.allocated = options.TreemapAllocated;
    treemap.shadesOfGray = options.TreemapGray;
    if (options.TreemapFreeSpace) {
        treemap.showFreeSpace = true;
        std::tie(treemap.totalSpace, treemap.freeSpace) = volumeSpace(scan);
    }
    // Painted and written a band at a time; a large image shows its progress on a terminal.
    const bool terminal = ::isatty(STDERR_FILENO) == 1;
    const auto show = [terminal](const char* what, int percent) {
        if (terminal) std::fprintf(stderr, "\r%s: %3d%%\033[K", what, percent);
    };
    treemap.progress = [&](int percent) { show(Translate("Drawing treemap").c_str(), percent); };
    TTreemapDrawer drawer(rows, colors);
    TTreemapPaint paint = drawer.Layout(rows.TopRow(), treemap);
    WriteTreemapPng(paint, file, [&](int percent) { show("Writing treemap image", percent); });
    if (terminal) std::fputs("\r\033[K", stderr);
}

// Writes the requested CSV files. The scan is released once its rows are written and its
// file types counted, before the type descriptions load the MIME database.
void runExports(const TProgramOptions& options, std::unique_ptr<TScan> owned,
                const TScanComparison* comparison, const std::string& date,
                const std::string& time) {
    const TScanResult& scan = *owned;
    TTreeRows rows(scan);
    sortForExport(rows, options.ExportSortBy);
    const TPathFilter filter(options.ExportFilter, options.ExportFilterExclude);

    // The switches' columns and filters, the same for the file data and the changes.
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
    if (!options.ExportFileName.empty()) {
        const std::string file = ExpandExportFileName(options.ExportFileName, date, time);
        CreateFolderOf(file);
        TFileDataExportOptions withComparison = exportOptions;
        withComparison.comparison = comparison;
        ExportFileData(rows, file, withComparison);
    }
    if (comparison && !options.ExportChangesFileName.empty()) {
        const std::string file = ExpandExportFileName(options.ExportChangesFileName, date, time);
        CreateFolderOf(file);
        ExportChanges(scan, *comparison, file, exportOptions);
    }
    if (options.FileTypesExportFileName.empty() && options.ExportTreemapFileName.empty()) return;
    TFileTypeStats stats;
    if (!options.ExportTreemapFileName.empty()) {
        // The image shows the whole scan, layout and colours alike: the filters choose CSV rows
        // and counted file types only.
        stats.UpdateFileTypeStats(scan, nullptr);
        const std::string file = ExpandExportFileName(options.ExportTreemapFileName, date, time);
        CreateFolderOf(file);
        writeTreemap(options, scan, stats, file);
    }
    stats.UpdateFileTypeStats(scan, &filter);
    if (options.FileTypesExportFileName.empty()) return;
    const TRowRef top = rows.TopRow();
    std::vector<TExtRow> extRows =
        MakeExtRows(stats, top ? scan.Totals(top.rec).SubFoldersTotSize : 0);
    SortExtRowsForExport(extRows, options.FileTypesSortBy);
    owned.reset();
    TFileAssociationDetails fass(MimeTypeDescription);
    const std::string file = ExpandExportFileName(options.FileTypesExportFileName, date, time);
    CreateFolderOf(file);
    ExportFileTypes(extRows, fass, file);
}

// Every file the run will write, each name expanded once.
struct TOutputFiles {
    std::vector<std::string> all;
    std::string dump;
};

TOutputFiles outputFiles(const TProgramOptions& options, const std::string& date,
                         const std::string& time) {
    TOutputFiles files;
    for (const std::string* name :
         {&options.ExportFileName, &options.ExportChangesFileName, &options.FileTypesExportFileName,
          &options.ExportTreemapFileName, &options.DuplicatesFileName,
          &options.ExportNcduFileName}) {
        if (!name->empty()) files.all.push_back(ExpandExportFileName(*name, date, time));
    }
    if (!options.DumpMFTFileName.empty()) {
        files.dump = MftDumpFileName(ExpandExportFileName(options.DumpMFTFileName, date, time));
        files.all.push_back(files.dump);
    }
    return files;
}

// Outputs that plainly cannot be written (a folder in the file's place, a folder this user may
// not write to) are refused before the scan: a long scan then ends in none of the files rather
// than in some of them and an error.
void checkOutputs(const std::vector<std::string>& files) {
    namespace fs = std::filesystem;
    for (const std::string& file : files) {
        if (file == "-") continue; // standard output
        std::error_code ec;
        int error = 0;
        if (fs::exists(file, ec)) {
            if (fs::is_directory(file, ec)) {
                error = EISDIR;
            } else if (::access(file.c_str(), W_OK) != 0) {
                error = errno;
            }
        } else {
            // The nearest folder that exists is where the missing ones will be made.
            fs::path folder = fs::absolute(file, ec).parent_path();
            while (folder.has_relative_path() && !fs::exists(folder, ec))
                folder = folder.parent_path();
            if (!fs::is_directory(folder, ec)) {
                error = ENOTDIR;
            } else if (::access(folder.c_str(), W_OK | X_OK) != 0) {
                error = errno;
            }
        }
        if (error != 0)
            throw THeadlessError(
                Formatted(Translate("Cannot create %s: %s"), file.c_str(), std::strerror(error)));
    }
}

} // namespace

int RunHeadless(const TProgramOptions& options) {
    try {
        const TScanSource plan = planSource(GetPlainParam(1), options.Walk);
        // One date and time for every name, so that the files checked are the files written.
        const std::string date = LocalTimeStamp("%Y%m%d"), time = LocalTimeStamp("%H%M%S");
        const TOutputFiles files = outputFiles(options, date, time);
        // Everything that can be refused is refused before the first file is written.
        if (!files.dump.empty()) checkDumpSource(plan, files.dump);
        checkOutputs(files.all);
        if (!options.DuplicatesFileName.empty()) checkDuplicatesSource(plan);
        // The dump comes first; the other outputs are written from a scan of the volume, as
        // without the dump.
        if (!files.dump.empty()) {
            dumpMft(plan, files.dump);
            if (files.all.size() == 1) return 0;
        }
        auto scan = scanSource(plan);
        // An export that broke off is written out as far as it was read, and the run fails.
        const bool cutShort = scan->FSourceCutShort;
        if (!options.DuplicatesFileName.empty()) writeDuplicates(options, *scan, date, time);
        if (!options.ExportNcduFileName.empty()) {
            const std::string file = ExpandExportFileName(options.ExportNcduFileName, date, time);
            CreateFolderOf(file);
            ExportNcdu(*scan, file);
        }
        std::unique_ptr<TScanComparison> comparison;
        if (!options.CompareFileName.empty())
            comparison = compareWith(*scan, plan, options.CompareFileName);
        runExports(options, std::move(scan), comparison.get(), date, time);
        return cutShort ? 1 : 0;
    } catch (const std::exception& e) {
        DebugLogNoThrow(std::string("Headless run failed: ") + e.what());
        std::fprintf(stderr, "duskmap: %s\n", e.what());
        return 1;
    }
}

} // namespace duskmap
