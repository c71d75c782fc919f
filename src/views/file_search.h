// SPDX-License-Identifier: MIT
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "engine/mft_record.h"
#include "engine/path_filter.h"

namespace duskmap {

class TScanResult;

// What the file list shows.
struct TFileSearchQuery {
    std::string text;         // UTF-8 alternatives separated by "|"; empty lists everything
    bool matchPath = false;   // search the full path instead of the name
    bool showFolders = false; // folders are listed too, by their total size
    size_t limit = 0;         // rows at most; 0 means all
};

// The ordering a scan's record list was last sorted by (the window's LastSortMethod).
using TRecordOrder = int (*)(const TScanResult&, const TMFT_RECORD*, const TMFT_RECORD*);

// Path order of two records of one scan: an ancestor before its descendants, otherwise the
// names of the two differing components under the deepest common ancestor through the upcase
// table (dirsFirst: a folder before a file there). Components whose names compare equal (POSIX
// "a" and "A") are ordered by identity, so that this is a strict order for any sort. Negative:
// a first. Never throws.
int CompareFilePaths(const TMFT_RECORD* a, const TMFT_RECORD* b, bool dirsFirst);

// The order the record list is kept in: larger total size first, then CompareFilePaths with
// folders first. Nil entries last.
int CompareSizeOrder(const TScanResult& scan, const TMFT_RECORD* a, const TMFT_RECORD* b);

// The file list's sort for a column (0 path, 1 and 2 size, 3 date, 4 attributes, 5 allocated),
// ascending; ties fall back to the path order (dates to the names).
int CompareFileRows(const TScanResult& scan, const TMFT_RECORD* a, const TMFT_RECORD* b,
                    int column);

// One query made ready for matching records: the patterns are upper-cased once, and the buffers
// for the text of a record are kept between calls. Not shared between threads: each worker
// matches with its own copy.
class TFileMatcher {
  public:
    TFileMatcher(const TScanResult& scan, const TFileSearchQuery& query);

    // Whether the record is listed: a file, or a folder when folders are shown, whose name (or
    // full path) one pattern matches. A file without "." in its name is matched with a "."
    // after it, so "*." finds files without an extension; a versioned shared library
    // ("libc.so.6") also with its name cut before the version, so "*.so" finds it. Case is
    // folded through SearchUpcase on every path, single-threaded or not.
    bool Matches(const TMFT_RECORD& record);

  private:
    const TScanResult* scan_;
    TSearchPatterns patterns_;
    bool matchPath_;
    bool showFolders_;
    std::vector<std::string_view> names_; // of one path, from the record up
    std::u16string text_;
};

// The number of search workers: the machine's cores, at most eight.
unsigned SearchThreadCount();

// The records of one scan in size order, largest first, and the searches over them. Holds
// positions in the scan's list, never copies of records or names; the scan must outlive it.
class TFileSearch {
  public:
    explicit TFileSearch(const TScanResult& scan) : scan_(scan) {}

    // Orders the records by total size, largest first, equal sizes in path order with folders
    // first, unless LastSortMethod says that they are so ordered already.
    void SortFileListBySize();
    TRecordOrder LastSortMethod() const { return LastSortMethod_; }

    // Entries of the ordered list (nil entries of the scan are left out).
    size_t Count() const { return order_.size(); }
    const TMFT_RECORD* At(size_t position) const;
    const TScanResult& Scan() const { return scan_; }

    // Whether a query runs on worker threads: a full-path search with a text over more than
    // 999 records, where building the paths is the slow part.
    bool Threaded(const TFileSearchQuery& query) const;

    // Looks at up to count entries from position from on and appends each match to rows, until
    // rows holds limit entries (0: no limit). Returns the position after the last entry looked
    // at; Count() when the list is done.
    size_t Collect(TFileMatcher& matcher, size_t limit, size_t from, size_t count,
                   std::vector<const TMFT_RECORD*>& rows) const;

  private:
    const TScanResult& scan_;
    std::vector<uint32_t> order_;
    TRecordOrder LastSortMethod_ = nullptr;
};

// A search on worker threads. The workers take blocks of the size order in turn, so the
// matches at the top of the list are found first, at the speed of all of them together; the
// job stops once the blocks finished from the first on hold enough matches for the limit. A
// worker keeps its results in this job (one byte per entry), never in the records, so the
// window goes on reading the records while the workers run. Nothing is thrown across a
// worker's boundary: a failing worker ends the job as Failed.
class TThreadedSearch {
  public:
    // Entries of the size order a worker takes at a time, unless told otherwise.
    static constexpr size_t kBlockEntries = 4096;

    // Starts threads workers (at least one) over search's list, which must be sorted. onDone is
    // called once, on the thread that finishes last (or on this one when no worker could be
    // started), after everything the job wrote can be read; it must not throw.
    TThreadedSearch(const TFileSearch& search, const TFileSearchQuery& query, unsigned threads,
                    std::function<void()> onDone, size_t blockEntries = kBlockEntries);
    // Cancels and waits for the workers.
    ~TThreadedSearch();
    TThreadedSearch(const TThreadedSearch&) = delete;
    TThreadedSearch& operator=(const TThreadedSearch&) = delete;

    // Asks the workers to stop after their current entry; the job then ends as Cancelled.
    void Cancel();
    bool Finished() const { return pending_.load(std::memory_order_acquire) == 0; }
    // Blocks until every worker has ended.
    void Wait();
    bool Cancelled() const { return cancelled_.load(); }
    bool Failed() const { return failed_.load(); }
    unsigned Threads() const { return static_cast<unsigned>(threads_.size()); }

    // Once Finished, and neither cancelled nor failed: the matches in size order, at most the
    // query's limit.
    std::vector<const TMFT_RECORD*> Rows() const;

  private:
    static constexpr size_t kUnfinished = static_cast<size_t>(-1);
    void work() noexcept;
    void blockDone(size_t block, size_t found);
    void finishOne() noexcept;

    const TFileSearch& search_;
    const size_t limit_;
    std::function<void()> onDone_;
    const TFileMatcher prototype_; // each worker matches with a copy
    std::vector<uint8_t> marks_;   // 1 for a match, by position in the size order
    size_t blockEntries_;
    size_t blocks_ = 0;
    std::atomic<size_t> nextBlock_{0};
    std::mutex prefixLock_;          // guards the three below
    std::vector<size_t> blockFound_; // matches of each finished block, kUnfinished before
    size_t prefixBlocks_ = 0;        // blocks finished from the first on without a gap
    size_t prefixFound_ = 0;         // their matches
    std::atomic<bool> stop_{false};
    std::atomic<bool> cancelled_{false};
    std::atomic<bool> failed_{false};
    std::atomic<size_t> pending_{0};
    std::vector<std::thread> threads_;
};

// The whole search, on the calling thread (threads <= 1 or a query that is not threaded) or on
// threads workers, waiting for them. The window runs the same steps without blocking; tests
// and benchmarks use this. A failed threaded search is done again on the calling thread.
std::vector<const TMFT_RECORD*> SearchFiles(TFileSearch& search, const TFileSearchQuery& query,
                                            unsigned threads,
                                            size_t blockEntries = TThreadedSearch::kBlockEntries);

} // namespace duskmap
