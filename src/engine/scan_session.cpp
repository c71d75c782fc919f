// SPDX-License-Identifier: MIT
#include "engine/scan_session.h"

#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <sys/stat.h>
#include <unistd.h>

#include "base/translation.h"
#include "engine/ncdu_source.h"
#include "engine/ntfs_files.h"
#include "engine/ntfs_volume.h"

namespace duskmap {

namespace {

std::string absoluteSource(const std::string& source) {
    std::error_code ec;
    const std::filesystem::path path = std::filesystem::absolute(source, ec);
    if (ec) return source;
    std::string text = path.lexically_normal().string();
    if (text.size() > 1 && text.ends_with('/')) text.pop_back();
    return text;
}

TSourcePlan failed(std::string error) {
    return {std::nullopt, std::move(error), {}, {}, {}};
}

// The reasons are extracted for translation (keyword PlanRefused); error is in the interface
// language, as the window shows it.
TSourcePlan PlanRefused(std::string reason, std::string joiner, std::string subject) {
    return {std::nullopt, Translate(reason.c_str()) + joiner + subject, reason, joiner, subject};
}

TSourcePlan planned(TScanSource::TKind kind, std::string path, std::string rootName = {}) {
    return {TScanSource{kind, std::move(path), std::move(rootName)}, {}, {}, {}, {}};
}

} // namespace

bool IsNtfsVolume(const std::string& device) {
    return HasNtfsBootSector(device);
}

TSourcePlan PlanScanSource(const std::string& source, const std::vector<TMount>& mounts) {
    if (source.empty())
        return PlanRefused(
            "No source given: name a folder, an NTFS volume, an MFT dump or a CSV file", "", "");
    // Standard input streams an export, read once; a terminal would only wait for typing.
    if (source == kStandardStream) {
        if (::isatty(STDIN_FILENO) == 1)
            return PlanRefused("Standard input is a terminal, not an ncdu export", "", "");
        return planned(TScanSource::NcduExport, source);
    }
    struct stat st {};
    if (::stat(source.c_str(), &st) != 0) {
        if (errno == ENOENT || errno == ENOTDIR)
            return PlanRefused("Source not found", ": ", source);
        return PlanRefused("Cannot open", " ", source + ": " + std::strerror(errno));
    }
    if (!S_ISDIR(st.st_mode) && !S_ISREG(st.st_mode) && !S_ISBLK(st.st_mode)) {
        return failed(Formatted(
            Translate("%s is %s: a source must be a folder, a regular file or a block device"),
            source.c_str(), FileKindName(st.st_mode).c_str()));
    }
    const std::string path = absoluteSource(source);
    if (S_ISDIR(st.st_mode)) {
        // A mounted NTFS volume whose device can be read is read through its MFT.
        const auto mount = MountAt(mounts, path);
        if (mount && MayBeNtfs(*mount) && IsNtfsVolume(mount->source))
            return planned(TScanSource::Volume, mount->source, path);
        if (::access(path.c_str(), R_OK | X_OK) != 0)
            return PlanRefused("Folder cannot be read", ": ", source);
        return planned(TScanSource::Folder, path);
    }
    if (S_ISREG(st.st_mode) && IsNcduExport(source))
        return planned(TScanSource::NcduExport, source);
    if (S_ISREG(st.st_mode) && IsCsvPath(source)) return planned(TScanSource::Csv, source);
    if (::access(path.c_str(), R_OK) != 0)
        return PlanRefused("Cannot open", " ", source + ": " + std::strerror(errno));
    if (IsNtfsVolume(path)) {
        const auto mount = MountOfSource(mounts, path);
        return planned(TScanSource::Volume, path, mount ? mount->mountPoint : std::string());
    }
    if (S_ISBLK(st.st_mode)) return PlanRefused("Not an NTFS volume", ": ", source);
    if (IsMftPath(path)) return planned(TScanSource::Dump, path);
    return PlanRefused("Not a folder, an NTFS volume, an MFT dump or a CSV file", ": ", source);
}

std::unique_ptr<TNTFS_FILES> TScanSession::Open(const TScanSource& source, std::string& error) {
    try {
        if (source.kind == TScanSource::Folder || source.kind == TScanSource::Csv)
            return TNTFS_FILES::CreateSlow(source.path);
        if (source.kind == TScanSource::NcduExport) {
            auto scanner = TNTFS_FILES::CreateSlow(source.path);
            scanner->FNcduExport = true;
            return scanner;
        }
        return TNTFS_FILES::Create(source.path, source.rootName);
    } catch (const std::exception& e) {
        error = e.what();
        return nullptr;
    }
}

TScanSession::TOutcome TScanSession::Run() {
    TOutcome outcome;
    cancelRequested_ = false;
    std::unique_ptr<TNTFS_FILES> scanner = Open(source_, outcome.error);
    if (!scanner) {
        outcome.openFailed = true;
        return outcome;
    }
    TNTFS_FILES& scan = *scanner;
    scan.OnProgress = [this](int32_t percent, int64_t files, int64_t folders) {
        if (OnProgress) OnProgress(percent, files, folders);
    };
    scan.OnPhase = [this](TScanPhase phase) {
        if (OnPhase) OnPhase(phase);
    };
    running_ = &scan;
    // A cancel that came while the source was opened.
    if (cancelRequested_) scan.CancelProcess();
    const auto start = std::chrono::steady_clock::now();
    try {
        scan.ProcessMFTRecords(true);
    } catch (const std::exception& e) {
        scan.WasError = true;
        scan.ErrorMEssage = std::string(e.what()).substr(0, 255);
    }
    outcome.seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    running_ = nullptr;
    scan.OnProgress = nullptr;
    scan.OnPhase = nullptr;
    outcome.cancelled = scan.Cancelled();
    if (scan.WasError) {
        outcome.error = scan.ErrorMEssage;
        return outcome;
    }
    scan.FShowMaxModifiedDate = ShowMaxModifiedDate;
    if (OnPhase) OnPhase(TScanPhase::Totals);
    scan.CalculateDirSizes(true, source_.kind == TScanSource::Csv);
    if (!scan.HasRootFolder()) {
        outcome.error = Translate(kRootNotFound);
        return outcome;
    }
    outcome.scan = std::move(scanner);
    return outcome;
}

std::unique_ptr<TMftDump> TMftDump::Open(const TScanSource& source, std::string& error) {
    try {
        std::unique_ptr<TMftSource> mft = TMftSource::Open(source.path);
        // The trailer keeps a "C:" style root's letter; a dump of a dump keeps the one it had.
        const std::string& root = source.rootName;
        const char letter = root.size() == 2 && root[1] == ':' ? root[0]
                            : root.empty()                     ? mft->DriveLetter()
                                                               : 'C';
        return std::unique_ptr<TMftDump>(new TMftDump(std::move(mft), letter));
    } catch (const std::exception& e) {
        error = e.what();
        return nullptr;
    }
}

TMftDump::TMftDump(std::unique_ptr<TMftSource> source, char driveLetter)
    : source_(std::move(source)), driveLetter_(driveLetter) {}

TMftDump::~TMftDump() = default;

void TMftDump::Write(int destFd) {
    source_->SaveFileToStream(source_->MFTRecord(), destFd, true, driveLetter_, OnProgress);
}

void TScanSession::Cancel() {
    cancelRequested_ = true;
    if (TNTFS_FILES* scan = running_.load()) scan->CancelProcess();
}

} // namespace duskmap
