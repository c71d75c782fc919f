// SPDX-License-Identifier: MIT
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "engine/mft_record.h"

namespace duskmap {

class TScanResult;

// Duplicate files of a finished scan: files of one size are compared by an XXH3-128 hash of
// their first and last 64 KiB, and those still alike by a hash of their whole contents. Only
// files that can be opened on this machine take part: a folder walk or a mounted volume read
// through its MFT ("/" paths); CSV and MFT-dump sources hold no contents (Supported is false).

inline constexpr uint64_t kDefaultDuplicateMinSize = uint64_t{1} << 20;

struct TDuplicateHash {
    uint64_t high = 0;
    uint64_t low = 0;
    bool operator==(const TDuplicateHash&) const = default;
    auto operator<=>(const TDuplicateHash&) const = default;
    // 32 lower-case hexadecimal digits, high half first (as xxhsum -H2 writes it).
    std::string Hex() const;
};

// One file of a group: its first name in the scan and the further names of the same inode
// (hard links), which are one file and never duplicates of each other.
struct TDuplicateCopy {
    const TMFT_RECORD* node = nullptr;
    std::vector<const TMFT_RECORD*> links;
};

struct TDuplicateGroup {
    uint64_t size = 0;
    TDuplicateHash hash;
    std::vector<TDuplicateCopy> copies; // by path
    // Bytes that removing all copies but one would free.
    uint64_t Wasted() const { return copies.empty() ? 0 : size * (copies.size() - 1); }
};

// A folder that holds duplicates at or below it. Share: DuplicateFiles of Files.
struct TDuplicateFolder {
    const TMFT_RECORD* node = nullptr;
    int32_t parent = -1;           // position of the parent's entry; -1 for the top
    std::vector<int32_t> children; // positions, most duplicated bytes first
    uint64_t duplicateBytes = 0;   // size of every name below that has a copy elsewhere
    int64_t duplicateFiles = 0;    // such names
    int64_t files = 0;             // all file names below (the scan's count)
    // Every file below (of more than 0 bytes) has a copy inside this other folder.
    const TMFT_RECORD* copyOf = nullptr;
};

// Shared with the threads that read: how far they got, and a request to stop.
struct TDuplicateProgress {
    std::atomic<uint64_t> bytesHashed{0};
    std::atomic<uint64_t> bytesToHash{0}; // grows when the full hashes are planned
    std::atomic<bool> cancel{false};
};

struct TDuplicateOptions {
    uint64_t minSize = kDefaultDuplicateMinSize; // 0 is taken as 1: empty files never take part
    unsigned threads = 0;                        // 0: one per processor, at most 8
    // Test hook: called on the thread that runs Hash once the candidates' identities are taken,
    // before the first of them is opened for reading.
    std::function<void()> beforeReading;
};

// What a search found, by nodes of the scan it ran on; the scan must outlive it.
class TDuplicateResult {
  public:
    const std::vector<TDuplicateGroup>& Groups() const { return groups_; }
    // Folders holding duplicates; the first entry is the scan's top folder (none when there
    // are no groups).
    const std::vector<TDuplicateFolder>& Folders() const { return folders_; }
    // The entry of a folder, or -1 when it holds no duplicates.
    int32_t FolderIndex(const TMFT_RECORD* folder) const;
    // Group of a name (any of its copies' names), or -1.
    int32_t GroupOf(const TMFT_RECORD* node) const;
    uint64_t Wasted() const;
    size_t DuplicateFiles() const; // copies in all groups

    // Files skipped because they changed (size, kind or inode) or vanished since the scan, and
    // files that could not be read (no permission, I/O error).
    int64_t SkippedChanged = 0;
    int64_t Unreadable = 0;
    // Files and bytes of the files whose size another file shares (what had to be looked at),
    // and the bytes actually read.
    int64_t CandidateFiles = 0;
    uint64_t CandidateBytes = 0;
    uint64_t BytesRead = 0;
    bool Cancelled = false;
    // Set when a worker could not go on (out of memory); the groups are then empty.
    std::string Error;

    // Drops names marked deleted since (removed files), copies without names, groups with one
    // copy left, and works the folders out again. Reads the scan: call it where the scan is
    // not being changed.
    void Refresh(const TScanResult& scan);

  private:
    friend class TDuplicateFinder;
    void indexNames();
    void makeFolders(const TScanResult& scan);
    void markFolderCopies(const TScanResult& scan);

    std::vector<TDuplicateGroup> groups_;
    std::vector<TDuplicateFolder> folders_;
    std::unordered_map<const TMFT_RECORD*, int32_t> folderIndex_;
    std::unordered_map<const TMFT_RECORD*, int32_t> groupOf_;
};

// The search in three steps, so that a window can read files on a worker thread while it goes
// on: the constructor picks the candidates from the scan (on the thread that owns the scan),
// Hash reads files and touches nothing of the scan (any thread; never throws), TakeResult turns
// what was found back into nodes (on the scan's thread again).
class TDuplicateFinder {
  public:
    TDuplicateFinder(const TScanResult& scan, TDuplicateOptions options);
    ~TDuplicateFinder();
    TDuplicateFinder(const TDuplicateFinder&) = delete;
    TDuplicateFinder& operator=(const TDuplicateFinder&) = delete;

    // Whether the scan's files can be read here (see the top of this file).
    static bool Supported(const TScanResult& scan);

    void Hash(TDuplicateProgress& progress) noexcept;
    TDuplicateResult TakeResult(const TScanResult& scan);

    struct TFile; // a candidate: its path, size, inode and hashes

  private:
    // Hash's stages, in order; each one leaves groups_ holding the candidates still alike.
    // The inode of every candidate, or why it cannot be read.
    void takeIdentities(TDuplicateProgress& progress);
    // Names of one inode are one file: the first keeps the others as links.
    void keepOneNamePerInode();
    // Head and tail of each candidate (the whole of a small one).
    void hashEdges(TDuplicateProgress& progress, std::atomic<uint64_t>& bytesRead);
    // Regrouped by those hashes; kept heads only of the files still alike.
    void keepAlikeEdges();
    // The whole contents of the larger files still alike.
    void hashWhole(TDuplicateProgress& progress, std::atomic<uint64_t>& bytesRead);

    TDuplicateOptions options_;
    uint64_t scannedDevice_ = 0; // of the scanned tree, when the scan tells its files' inodes
    std::vector<TFile> files_;
    std::vector<std::vector<uint32_t>> groups_; // candidate positions, alike so far
    TDuplicateResult result_;
};

// All three steps on the calling thread, for the headless run and the tests.
TDuplicateResult FindDuplicates(const TScanResult& scan, TDuplicateOptions options,
                                TDuplicateProgress& progress);

} // namespace duskmap
