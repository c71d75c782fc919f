// SPDX-License-Identifier: MIT
#include "engine/scan_session.h"

#include <cerrno>
#include <chrono>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <linux/capability.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include "base/translation.h"
#include "engine/ncdu_source.h"
#include "engine/ext4_source.h"
#include "engine/ntfs_files.h"
#include "engine/ntfs_volume.h"

namespace duskmap {

namespace {

std::string absoluteSource(const std::string& source) {
    std::error_code ec;
    const std::filesystem::path path = std::filesystem::absolute(source, ec);
    if (ec) return source;
    std::string text = path.lexically_normal().string();
    // lexically_normal keeps a trailing separator, so it is dropped here, except for "/" itself:
    // "/mnt/data/" becomes "/mnt/data". If absolute fails, the source is returned unchanged.
    if (text.size() > 1 && text.ends_with('/')) text.pop_back();
    return text;
}

TSourcePlan failed(std::string error) {
    return {std::nullopt, std::move(error), {}, {}, {}};
}

// The reasons are extracted for translation (keyword PlanRefused); error is in the interface
// language, as the window shows it.
TSourcePlan PlanRefused(std::string reason, std::string joiner, std::string subject) {
    // For example, PlanRefused("Source not found", ": ", "/x") gives the error "<translated
    // reason>: /x" and keeps the untranslated reason with its parts.
    return {std::nullopt, Translate(reason.c_str()) + joiner + subject, reason, joiner, subject};
}

TSourcePlan planned(TScanSource::TKind kind, std::string path, std::string rootName = {}) {
    return {TScanSource{kind, std::move(path), std::move(rootName)}, {}, {}, {}, {}};
}

bool isExtType(const std::string& type) {
    return type == "ext2" || type == "ext3" || type == "ext4";
}

// The mount holding path (a real path): the longest mount point above it, the last of equals.
std::optional<TMount> mountHolding(const std::vector<TMount>& mounts, const std::string& path) {
    std::optional<TMount> found;
    for (const TMount& m : mounts) {
        // "/" is above every path; any other mount point must equal the path or be followed by
        // '/', so "/mnt/a" does not hold "/mnt/ab".
        const bool above = m.mountPoint == "/" || path == m.mountPoint ||
                           (path.starts_with(m.mountPoint) && path[m.mountPoint.size()] == '/');
        // Because the comparison is >=, the later of two mounts on the same point wins, as with a
        // mount stacked over another.
        if (above && (!found || m.mountPoint.size() >= found->mountPoint.size())) found = m;
    }
    return found;
}

// Whether this thread reads every folder regardless of its permissions (root): only then does
// the walk see all that the tables hold.
bool readsEveryFolder() {
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct data[2]{};
    // If capget fails, the folder counts as unreadable and is walked. Both capabilities tested lie
    // in the first of the two data words.
    if (::syscall(SYS_capget, &header, data) != 0) return false;
    return (data[0].effective & ((1u << CAP_DAC_OVERRIDE) | (1u << CAP_DAC_READ_SEARCH))) != 0;
}

// A folder on a mounted ext2/3/4 file system read from its tables; nullopt (with the reason
// when there is one) when it is walked.
std::optional<TScanSource> planExtFolder(const std::string& path, const std::vector<TMount>& mounts,
                                         TWalkReason& reason) {
    std::error_code ec;
    // Mounts are matched against the canonical path, so a symlink into a mount finds that mount.
    // If the path cannot be resolved, the folder is walked with no reason.
    const std::string real = std::filesystem::canonical(path, ec).string();
    if (ec) return std::nullopt;
    const auto mount = mountHolding(mounts, real);
    if (!mount || !isExtType(mount->fsType)) return std::nullopt;
    // Permissions alone do not tell: a device the container does not allow opens with EPERM.
    const int fd = ::open(mount->source.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        // errno is kept as a number and only worded by WalkReasonText, in the language shown at
        // that time.
        reason = {N_("walked, as the device %s cannot be read: %s"), mount->source, {}, errno};
        return std::nullopt;
    }
    ::close(fd);
    // The device must open before the capability test, which comes before the superblock test. The
    // reason set is the first one met.
    if (!readsEveryFolder()) {
        reason = {N_("walked, as the tables of %s would also list the folders this user may not "
                     "read"),
                  mount->source};
        return std::nullopt;
    }
    if (!IsExtVolume(mount->source)) {
        reason = {N_("walked, as %s holds no ext2/3/4 file system"), mount->source};
        return std::nullopt;
    }
    // With mount root "/", mount point "/home" and real "/home/u/docs", below is "/u/docs" and
    // inside is "/u/docs". With a bind of "/srv" on "/data", "/data/x" gives "/srv/x". When real
    // equals the mount point, inside stays the mount's root.
    std::string inside = mount->root.empty() ? "/" : mount->root;
    const std::string below = real.substr(mount->mountPoint == "/" ? 0 : mount->mountPoint.size());
    if (!below.empty()) inside = (inside == "/" ? "" : inside) + below;
    // The device becomes the path that is opened, and the folder as given becomes the root's name.
    TScanSource source{TScanSource::Ext, mount->source, path};
    source.extFolder = inside;
    source.extMounted = real;
    return source;
}

} // namespace

std::string WalkReasonText(const TWalkReason& reason) {
    if (!reason.text) return {};
    // A nonzero error takes the place of detail and is worded through strerror.
    const std::string detail = reason.error ? std::strerror(reason.error) : reason.detail;
    return Formatted(Translate(reason.text), reason.device.c_str(), detail.c_str());
}

bool IsNtfsVolume(const std::string& device) {
    return HasNtfsBootSector(device);
}

TSourcePlan PlanScanSource(const std::string& source, const std::vector<TMount>& mounts,
                           bool walk) {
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
        // A missing path gets "Source not found"; any other stat failure, such as EACCES, names
        // the system's error.
        if (errno == ENOENT || errno == ENOTDIR)
            return PlanRefused("Source not found", ": ", source);
        return PlanRefused("Cannot open", " ", source + ": " + std::strerror(errno));
    }
    // FIFOs, sockets and character devices are refused before anything is opened.
    if (!S_ISDIR(st.st_mode) && !S_ISREG(st.st_mode) && !S_ISBLK(st.st_mode)) {
        return failed(Formatted(
            Translate("%s is %s: a source must be a folder, a regular file or a block device"),
            source.c_str(), FileKindName(st.st_mode).c_str()));
    }
    const std::string path = absoluteSource(source);
    if (S_ISDIR(st.st_mode)) {
        // A mounted NTFS volume whose device can be read is read through its MFT.
        const auto mount = MountAt(mounts, path);
        // This test comes before the access check, so a mount point that cannot be listed still
        // becomes a Volume plan when its device reads as NTFS; walk turns this off.
        if (!walk && mount && MayBeNtfs(*mount) && IsNtfsVolume(mount->source))
            return planned(TScanSource::Volume, mount->source, path);
        if (::access(path.c_str(), R_OK | X_OK) != 0)
            return PlanRefused("Folder cannot be read", ": ", source);
        TWalkReason reason;
        if (!walk) {
            // When planExtFolder declines, the reason it left (possibly none) goes into the Folder
            // plan below.
            if (auto ext = planExtFolder(path, mounts, reason))
                return {std::move(ext), {}, {}, {}, {}};
        }
        TSourcePlan plan = planned(TScanSource::Folder, path);
        plan.source->walkReason = reason;
        return plan;
    }
    // An ncdu export is known by its content, so it is tested before the CSV test, which goes by
    // name.
    if (S_ISREG(st.st_mode) && IsNcduExport(source))
        return planned(TScanSource::NcduExport, source);
    if (S_ISREG(st.st_mode) && IsCsvPath(source)) return planned(TScanSource::Csv, source);
    if (::access(path.c_str(), R_OK) != 0)
        return PlanRefused("Cannot open", " ", source + ": " + std::strerror(errno));
    // NTFS is tested before ext. An unmounted volume gets an empty root name, the "C:" style.
    if (IsNtfsVolume(path)) {
        const auto mount = MountOfSource(mounts, path);
        return planned(TScanSource::Volume, path, mount ? mount->mountPoint : std::string());
    }
    if (IsExtVolume(path)) {
        const auto mount = MountOfSource(mounts, path);
        // An unmounted ext image is named by its own path. extMounted is set only when the whole
        // file system is mounted, not a bind of one of its folders.
        TSourcePlan plan = planned(TScanSource::Ext, path, mount ? mount->mountPoint : path);
        if (mount && mount->root == "/") plan.source->extMounted = mount->mountPoint;
        return plan;
    }
    // A block device that is neither NTFS nor ext is refused here, so it never reaches the MFT
    // dump test.
    if (S_ISBLK(st.st_mode)) return PlanRefused("Not an NTFS volume", ": ", source);
    if (IsMftPath(path)) return planned(TScanSource::Dump, path);
    return PlanRefused("Not a folder, an NTFS volume, an MFT dump or a CSV file", ": ", source);
}

std::unique_ptr<TNTFS_FILES> TScanSession::Open(const TScanSource& source, std::string& error) {
    // Exceptions thrown while creating the scanner become the error text and a nullptr.
    try {
        if (source.kind == TScanSource::Folder || source.kind == TScanSource::Csv)
            return TNTFS_FILES::CreateSlow(source.path);
        if (source.kind == TScanSource::NcduExport) {
            auto scanner = TNTFS_FILES::CreateSlow(source.path);
            scanner->FNcduExport = true;
            return scanner;
        }
        if (source.kind == TScanSource::Ext) {
            auto scan = TNTFS_FILES::CreateSlow(source.rootName);
            // The reader captures its own copy of the source's fields, so it does not depend on
            // source once Open returns.
            scan->FReader = [ext = TExtSource{source.path, source.rootName, source.extFolder,
                                              source.extMounted}](TNTFS_FILES& s) {
                ReadExtVolume(s, ext);
            };
            return scan;
        }
        // Volume and Dump sources are both created this way.
        return TNTFS_FILES::Create(source.path, source.rootName);
    } catch (const std::exception& e) {
        error = e.what();
        return nullptr;
    }
}

TScanSession::TOutcome TScanSession::Run() {
    TOutcome outcome;
    // A Cancel made before Run is cleared here. One that arrives while Open runs is kept and
    // applied just below.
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
    // running_ is published before cancelRequested_ is read, while Cancel sets the flag before it
    // reads running_. A Cancel racing with this step is therefore seen by at least one side.
    running_ = &scan;
    // A cancel that came while the source was opened.
    if (cancelRequested_) scan.CancelProcess();
    const auto start = std::chrono::steady_clock::now();
    try {
        scan.ProcessMFTRecords(true);
    } catch (const std::exception& e) {
        scan.WasError = true;
        // The message is cut to the field's 255-character limit.
        scan.ErrorMEssage = std::string(e.what()).substr(0, 255);
    }
    outcome.seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    // From here on, Cancel no longer reaches the scanner, and the callbacks that capture this are
    // dropped before the totals run.
    running_ = nullptr;
    scan.OnProgress = nullptr;
    scan.OnPhase = nullptr;
    outcome.cancelled = scan.Cancelled();
    outcome.fromTables = source_.kind == TScanSource::Ext;
    outcome.walkReason = source_.walkReason;
    // This fallback runs only for a mounted ext source that failed without a cancel and whose root
    // name is an existing absolute folder. The retry's source is a Folder, so it cannot fall back
    // again.
    if (scan.WasError && source_.kind == TScanSource::Ext && !source_.extMounted.empty() &&
        !outcome.cancelled && source_.rootName.starts_with('/') &&
        std::filesystem::is_directory(source_.rootName)) {
        // A mounted file system whose tables cannot be read is walked as before.
        const std::string device = source_.path;
        const std::string error = scan.ErrorMEssage;
        source_ = TScanSource{TScanSource::Folder, source_.rootName, {}};
        source_.walkReason = {N_("walked, as the tables of %s cannot be read: %s"), device, error};
        return Run();
    }
    // A cancelled scan without an error goes on to the totals, which keeps what was read.
    if (scan.WasError) {
        outcome.error = scan.ErrorMEssage;
        return outcome;
    }
    scan.FShowMaxModifiedDate = ShowMaxModifiedDate;
    if (OnPhase) OnPhase(TScanPhase::Totals);
    // The second argument is true only for CSV sources.
    scan.CalculateDirSizes(true, source_.kind == TScanSource::Csv);
    // Whether there is a root is checked after the totals. When there is none, the scanner is
    // freed with the outcome, and only the error is returned.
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
        // "D:" gives 'D'; an empty root name takes the dump's own letter; any other name, such as
        // a mount point, gives 'C'.
        const char letter = root.size() == 2 && root[1] == ':' ? root[0]
                            : root.empty()                     ? mft->DriveLetter()
                                                               : 'C';
        // new is used because the constructor is private, so make_unique cannot reach it.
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
    // The flag is set first so that a Cancel arriving before running_ is published is still
    // applied by Run.
    cancelRequested_ = true;
    if (TNTFS_FILES* scan = running_.load()) scan->CancelProcess();
}

} // namespace duskmap
