// SPDX-License-Identifier: MIT
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "engine/scan_phase.h"
#include "engine/scan_result.h"
#include "engine/source_path.h"
#include "platform/mounts.h"

namespace duskmap {

class TNTFS_FILES;
class TMftSource;

// Why a folder on a mounted ext2/3/4 file system was walked rather than read from its tables:
// an English text (a catalogue entry) with the device for its first "%s" and the system's
// words for its second, if it has one. Kept in parts so that it reads in the language shown.
struct TWalkReason {
    const char* text = nullptr; // nullptr: no reason, the walk was not a fallback
    std::string device{};
    std::string detail{};
    int error = 0; // the system's error instead of detail, worded when shown
};
// The reason in the interface language; empty when there is none.
std::string WalkReasonText(const TWalkReason& reason);

// What a source names and how it is read.
struct TScanSource {
    enum TKind { Folder, Csv, Volume, Dump, NcduExport, Ext } kind = Folder;
    std::string path;     // what the scanner opens: the folder, file or the volume's device
    std::string rootName; // the root's name for MFT and ext sources (empty: "C:" style)
    // ext2/3/4: the folder read inside the file system ("/" for all of it) and, when mounted,
    // the scanned folder's real path there (empty for a file system not mounted).
    std::string extFolder = "/";
    std::string extMounted{};
    // Why a folder on a mounted ext2/3/4 file system is walked rather than read from its tables.
    TWalkReason walkReason{};
};

// The source a path names, or why it cannot be scanned.
struct TSourcePlan {
    std::optional<TScanSource> source;
    std::string error; // one line naming the source and what is wrong; empty when planned
    // The same in parts, the reason in English: error = translated reason + joiner + subject.
    // reason is empty where the line has no part of its own to translate.
    std::string reason;
    std::string joiner;
    std::string subject;
};

// Decides what source names: a folder (a mount point of a readable NTFS volume is read from its
// MFT instead), a CSV file, an NTFS volume (block device or image, known by its boot sector) or
// an MFT dump. FIFOs, sockets and character devices are refused: reading one never ends.
// A regular file that starts as an ncdu export (plain or gzip) is one, whatever its name; "-"
// is standard input, read as an ncdu export.
// ext2/3/4: a block device or image is read from its inode tables, and so is a folder on a
// mounted one whose device can be read; walk forces the folder walk for mounted file systems.
TSourcePlan PlanScanSource(const std::string& source, const std::vector<TMount>& mounts,
                           bool walk = false);

// Whether a block device or image holds an NTFS volume: boot signature and OEM name. The one
// test every part uses (drive list, command line, window).
bool IsNtfsVolume(const std::string& device);

// One scan of one source: opens it, reads it with progress and cancel, totals the folders, and
// hands back the scan or why it failed. The window and the command line both scan through it;
// the scanner itself stays inside the engine.
class TScanSession {
  public:
    struct TOutcome {
        std::unique_ptr<TScan> scan; // nullptr when the scan failed
        std::string error;           // why it failed
        bool openFailed = false;     // the source could not even be opened
        bool cancelled = false;      // what was read before the cancel is kept
        double seconds = 0;          // the reading alone, without the totals
        bool fromTables = false;     // read from an ext2/3/4 file system's inode tables
        TWalkReason walkReason;      // why a mounted ext2/3/4 file system was walked instead
    };

    explicit TScanSession(TScanSource source) : source_(std::move(source)) {}

    const TScanSource& Source() const { return source_; }
    // Called on the scanning thread; it may call Cancel.
    TNFTS_OnProgress OnProgress;
    // Called on the scanning thread when a step after the reading begins.
    TScanOnPhase OnPhase;
    // Folders show the latest date found below them rather than their own.
    bool ShowMaxModifiedDate = false;

    TOutcome Run();
    // Asks the scan to stop: from the progress callback, or from another thread while it runs.
    void Cancel();
    bool Running() const { return running_.load() != nullptr; }

  private:
    // The scanner for the source, not yet read; nullptr and the reason in error when it cannot
    // be opened.
    static std::unique_ptr<TNTFS_FILES> Open(const TScanSource& source, std::string& error);

    TScanSource source_;
    std::atomic<TNTFS_FILES*> running_{nullptr};
    std::atomic<bool> cancelRequested_{false};
};

// The MFT of an NTFS volume (or image), opened to be copied into a dump file; nothing is scanned.
class TMftDump {
  public:
    // nullptr and the reason in error when the source cannot be opened.
    static std::unique_ptr<TMftDump> Open(const TScanSource& source, std::string& error);
    ~TMftDump();
    TMftDump(const TMftDump&) = delete;
    TMftDump& operator=(const TMftDump&) = delete;

    // Called while writing, with the percentage, the bytes written and the bytes to write.
    TNFTS_OnProgress OnProgress;
    // Writes the $MFT's data and the 105-byte trailer to the file destFd. Throws
    // std::system_error when writing fails.
    void Write(int destFd);

  private:
    TMftDump(std::unique_ptr<TMftSource> source, char driveLetter);
    std::unique_ptr<TMftSource> source_;
    char driveLetter_; // for the trailer
};

} // namespace duskmap
