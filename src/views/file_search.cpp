// SPDX-License-Identifier: MIT
#include "views/file_search.h"

#include <algorithm>
#include <limits>

#include "engine/file_extension.h"
#include "engine/scan_result.h"
#include "engine/tree_order.h"

namespace duskmap {

namespace {

// Parent chains longer than this only come from damaged data (a loop); the walks stop there.
constexpr size_t kMaxDepth = size_t{1} << 16;

// Counts parent links up to a record without a parent, so a root gives 0. It stops at kMaxDepth so
// that a parent loop still ends.
size_t depthOf(const TMFT_RECORD* node) {
    size_t depth = 0;
    while (node->ParentMFTRec && depth < kMaxDepth) {
        node = node->ParentMFTRec;
        ++depth;
    }
    return depth;
}

// Walks up to steps parents and stops early at a root; with steps 0 it returns node itself.
const TMFT_RECORD* ancestor(const TMFT_RECORD* node, size_t steps) {
    while (steps-- > 0 && node->ParentMFTRec)
        node = node->ParentMFTRec;
    return node;
}

// Three-way comparison reduced to -1, 0 or 1.
template <typename T> int compareValues(T a, T b) {
    return a == b ? 0 : (a < b ? -1 : 1);
}

} // namespace

int CompareSizeOrder(const TScanResult& scan, const TMFT_RECORD* a, const TMFT_RECORD* b) {
    if (!a || !b) return (!a && !b) ? 0 : (!a ? 1 : -1);
    // The totals are read with b before a, so a larger size sorts first: a at 10 and b at 5 give
    // compareValues(5, 10) = -1, and a comes first.
    const int bySize =
        compareValues(scan.Totals(b).SubFoldersTotSize, scan.Totals(a).SubFoldersTotSize);
    return bySize != 0 ? bySize : CompareFilePaths(a, b, true);
}

int CompareFilePaths(const TMFT_RECORD* a, const TMFT_RECORD* b, bool dirsFirst) {
    if (a == b) return 0;
    if (!a || !b) return !a ? 1 : -1;
    // Both depths are needed to lift the deeper record to the shallower one's level before the
    // climb below. With depths 5 and 3, x is a's ancestor two steps up and y is b itself.
    const size_t depthA = depthOf(a), depthB = depthOf(b);
    const TMFT_RECORD* x = ancestor(a, depthA > depthB ? depthA - depthB : 0);
    const TMFT_RECORD* y = ancestor(b, depthB > depthA ? depthB - depthA : 0);
    // a and b differ here, so equal ancestors at one level mean different depths.
    if (x == y) return depthA < depthB ? -1 : 1; // the shallower one is the other's ancestor
    // Climbs both in step until they share a parent, so that x and y are the differing components
    // under the deepest common ancestor. The climb stops at a root or at kMaxDepth on looping
    // data.
    for (size_t steps = 0; x->ParentMFTRec != y->ParentMFTRec && steps < kMaxDepth; ++steps) {
        if (!x->ParentMFTRec || !y->ParentMFTRec) break;
        x = x->ParentMFTRec;
        y = y->ParentMFTRec;
    }
    if (dirsFirst && x->IsFolder() != y->IsFolder()) return x->IsFolder() ? -1 : 1;
    const int byName = CompareNames(x, y);
    if (byName != 0) return byName < 0 ? -1 : 1;
    // Equal names fall back to address order, so that two distinct records never compare as equal.
    return std::less<const TMFT_RECORD*>()(x, y) ? -1 : 1;
}

int CompareFileRows(const TScanResult& scan, const TMFT_RECORD* a, const TMFT_RECORD* b,
                    int column) {
    int result = 0;
    // Columns 1 and 2 both sort by total size. Column 0 and any unknown column leave result at 0
    // and go straight to the path order, without folders first.
    switch (column) {
    case 1:
    case 2:
        result = compareValues(scan.Totals(a).SubFoldersTotSize, scan.Totals(b).SubFoldersTotSize);
        break;
    case 3:
        result = compareValues(a->ModifiedDate, b->ModifiedDate);
        if (result == 0) result = std::clamp(CompareNames(a, b), -1, 1);
        break;
    case 4:
        result = compareValues(a->DOSAttrib, b->DOSAttrib);
        break;
    case 5:
        result = compareValues(scan.Totals(a).SubFoldersTotSizeAlloc,
                               scan.Totals(b).SubFoldersTotSizeAlloc);
        break;
    default:
        break;
    }
    return result != 0 ? result : CompareFilePaths(a, b, false);
}

TFileMatcher::TFileMatcher(const TScanResult& scan, const TFileSearchQuery& query)
    : scan_(&scan), patterns_(query.text), matchPath_(query.matchPath),
      showFolders_(query.showFolders) {}

bool TFileMatcher::Matches(const TMFT_RECORD& record) {
    // Folders are filtered before any text is built. An empty pattern list matches every remaining
    // record.
    if (record.IsFolder() && !showFolders_) return false;
    if (patterns_.Empty()) return true;
    // text_ is reused between calls, so it is emptied first; its capacity stays.
    text_.clear();
    if (matchPath_) {
        // The path as GetFullPath writes it, converted piece by piece into a buffer that keeps
        // its room.
        scan_->PathNames(&record, names_);
        // The cast through unsigned char keeps a separator byte above 0x7F from being
        // sign-extended into a wrong UTF-16 unit.
        const char16_t separator = static_cast<unsigned char>(scan_->PathSeparator());
        scan_->ForEachPathPiece(
            names_, [&](std::string_view name) { AppendSearchText(name, text_); },
            [&] { text_ += separator; });
    } else {
        AppendSearchText(record.Name(), text_);
    }
    // A folder is matched once, with neither the added "." nor the version cut.
    if (record.IsFolder()) return patterns_.Matches(text_);
    const std::string_view name = record.Name();
    // "README" is matched as "README.", which lets "*." find it.
    if (name.find('.') == std::string_view::npos) text_ += u'.';
    if (patterns_.Matches(text_)) return true;
    // A versioned shared library is a ".so" file: "*.so" finds "libc.so.6" through its name
    // without the version (digits and dots, one unit each).
    const size_t version = ExtensionText(name).size() - ExtensionOf(name).size();
    // A zero difference means there is no version part. The size check keeps the resize from
    // wrapping below zero. Both modes end text_ with the name, so cutting from the end removes the
    // version in either case.
    if (version == 0 || version > text_.size()) return false;
    text_.resize(text_.size() - version);
    return patterns_.Matches(text_);
}

unsigned SearchThreadCount() {
    // hardware_concurrency may report 0; the clamp turns that into one worker and caps the count
    // at eight.
    return std::clamp(std::thread::hardware_concurrency(), 1u, 8u);
}

const TMFT_RECORD* TFileSearch::At(size_t position) const {
    // position indexes the size order; order_ holds places in the scan's list.
    return scan_.NodeAt(order_[position]);
}

void TFileSearch::SortFileListBySize() {
    // Later calls return at once once the list is in this order.
    if (LastSortMethod_ == &CompareSizeOrder) return;
    // Sizes first, read once each; the path order only decides within a run of equal sizes.
    std::vector<std::pair<uint64_t, uint32_t>> keyed;
    keyed.reserve(scan_.FFileList.size());
    for (size_t i = 0; i < scan_.FFileList.size(); ++i) {
        // Nil entries are left out here, so later steps never see a null record.
        if (const TMFT_RECORD* record = scan_.FFileList[i])
            keyed.emplace_back(scan_.Totals(record).SubFoldersTotSize, static_cast<uint32_t>(i));
    }
    // Sorts by size alone, which is cheap. std::sort is not stable, so equal sizes end up in no
    // set order until the pass below.
    std::sort(keyed.begin(), keyed.end(),
              [](const auto& x, const auto& y) { return x.first > y.first; });
    order_.clear();
    order_.reserve(keyed.size());
    for (const auto& entry : keyed)
        order_.push_back(entry.second);
    // Frees the keyed pairs before the path pass.
    keyed = {};
    const auto samePathOrder = [this](uint32_t x, uint32_t y) {
        return CompareFilePaths(scan_.NodeAt(x), scan_.NodeAt(y), true) < 0;
    };
    // Each run of equal sizes is sorted by path with folders first. The result equals
    // CompareSizeOrder without reading both totals on every comparison. Sizes 9, 5, 5, 5, 2 give
    // one run of three to sort.
    for (auto run = order_.begin(); run != order_.end();) {
        const uint64_t size = scan_.Totals(scan_.NodeAt(*run)).SubFoldersTotSize;
        auto end = std::find_if(run + 1, order_.end(), [&](uint32_t p) {
            return scan_.Totals(scan_.NodeAt(p)).SubFoldersTotSize != size;
        });
        if (end - run > 1) std::sort(run, end, samePathOrder);
        run = end;
    }
    LastSortMethod_ = &CompareSizeOrder;
}

bool TFileSearch::Threaded(const TFileSearchQuery& query) const {
    // Threads only pay off when every record's full path must be built and matched.
    return !query.text.empty() && query.matchPath && Count() > 999;
}

size_t TFileSearch::Collect(TFileMatcher& matcher, size_t limit, size_t from, size_t count,
                            std::vector<const TMFT_RECORD*>& rows) const {
    // end never passes Count(). With Count() 10, from 8 and count 5, end is 10. A from beyond
    // Count() gives end equal to from, so nothing is looked at.
    const size_t end = from + std::min(count, Count() - std::min(from, Count()));
    size_t position = from;
    // The limit counts entries rows already held before the call.
    while (position < end && (limit == 0 || rows.size() < limit)) {
        const TMFT_RECORD* const record = At(position++);
        if (matcher.Matches(*record)) rows.push_back(record);
    }
    return position;
}

TThreadedSearch::TThreadedSearch(const TFileSearch& search, const TFileSearchQuery& query,
                                 unsigned threads, std::function<void()> onDone,
                                 size_t blockEntries)
    : search_(search), limit_(query.limit ? query.limit : std::numeric_limits<size_t>::max()),
      onDone_(std::move(onDone)), prototype_(search.Scan(), query),
      blockEntries_(std::max<size_t>(blockEntries, 1)) {
    marks_.assign(search.Count(), 0);
    // Rounds up: 10000 entries in blocks of 4096 give 3 blocks, the last one short.
    blocks_ = (marks_.size() + blockEntries_ - 1) / blockEntries_;
    blockFound_.assign(blocks_, kUnfinished);
    const size_t workers = std::max(threads, 1u);
    // Every worker is counted before any starts. Otherwise a worker that finishes early could
    // bring pending_ to zero and call onDone while others are still starting.
    pending_.store(workers);
    threads_.reserve(workers);
    for (size_t k = 0; k < workers; ++k) {
        // After one start fails, the remaining workers are not started. Each is still counted
        // down, so pending_ reaches zero and onDone runs once.
        if (!failed_.load()) {
            try {
                threads_.emplace_back([this] { work(); });
                continue;
            } catch (...) {
                failed_ = true;
                stop_ = true;
            }
        }
        finishOne(); // this worker never started
    }
}

TThreadedSearch::~TThreadedSearch() {
    // Workers hold this pointer, so they are stopped and joined before the members go.
    Cancel();
    Wait();
}

void TThreadedSearch::Cancel() {
    cancelled_ = true;
    stop_ = true;
}

void TThreadedSearch::Wait() {
    for (std::thread& thread : threads_) {
        // Wait may already have joined the threads; joinable skips those.
        if (thread.joinable()) thread.join();
    }
}

void TThreadedSearch::work() noexcept {
    const bool limited = limit_ != std::numeric_limits<size_t>::max();
    try {
        // A copy per worker, because a matcher's buffers cannot be shared.
        TFileMatcher matcher = prototype_;
        for (;;) {
            // fetch_add hands each block to exactly one worker, in increasing order, so the top of
            // the size order is searched first.
            const size_t block = nextBlock_.fetch_add(1);
            if (block >= blocks_ || stop_.load(std::memory_order_relaxed)) break;
            const size_t from = block * blockEntries_;
            const size_t to = std::min(from + blockEntries_, marks_.size());
            size_t found = 0;
            size_t position = from;
            for (; position < to && !stop_.load(std::memory_order_relaxed); ++position) {
                if (!matcher.Matches(*search_.At(position))) continue;
                marks_[position] = 1;
                ++found;
            }
            // A block left half done is never reported. It stays kUnfinished, and the prefix count
            // never takes in a partial result.
            if (position < to) break; // stopped within the block
            // Without a limit no counting is needed, and no lock is taken.
            if (limited) blockDone(block, found);
        }
    } catch (...) {
        // Any exception marks the job Failed and stops the other workers.
        failed_ = true;
        stop_ = true;
    }
    // Reached on every path, so each worker is counted down exactly once.
    finishOne();
}

void TThreadedSearch::blockDone(size_t block, size_t found) {
    // The blocks are in size order: once those finished from the first on hold limit matches,
    // the rest cannot change the answer.
    const std::lock_guard lock(prefixLock_);
    blockFound_[block] = found;
    // The prefix only grows over blocks finished without a gap. With blocks 0 and 2 done and block
    // 1 open, it stays at 1; when block 1 finishes, it moves to 3 and adds both.
    while (prefixBlocks_ < blocks_ && blockFound_[prefixBlocks_] != kUnfinished)
        prefixFound_ += blockFound_[prefixBlocks_++];
    if (prefixFound_ >= limit_) stop_ = true;
}

void TThreadedSearch::finishOne() noexcept {
    // fetch_sub returns the earlier value, and 1 means this is the last worker. acq_rel makes
    // every worker's marks visible to the thread that runs onDone.
    if (pending_.fetch_sub(1, std::memory_order_acq_rel) != 1) return;
    if (!onDone_) return;
    try {
        onDone_();
    } catch (...) {
        // The callback only hands the news on; a failure to do so leaves Finished() to poll.
    }
}

std::vector<const TMFT_RECORD*> TThreadedSearch::Rows() const {
    std::vector<const TMFT_RECORD*> rows;
    // Walks the marks in size order and stops at the limit. Matches that blocks beyond the prefix
    // found past the limit are dropped.
    for (size_t position = 0; position < marks_.size() && rows.size() < limit_; ++position) {
        if (marks_[position]) rows.push_back(search_.At(position));
    }
    return rows;
}

std::vector<const TMFT_RECORD*> SearchFiles(TFileSearch& search, const TFileSearchQuery& query,
                                            unsigned threads, size_t blockEntries) {
    // Both paths read the size order, so it is made first.
    search.SortFileListBySize();
    if (threads > 1 && search.Threaded(query)) {
        TThreadedSearch job(search, query, threads, {}, blockEntries);
        job.Wait();
        // A failed job is searched again below on this thread.
        if (!job.Failed()) return job.Rows();
    }
    TFileMatcher matcher(search.Scan(), query);
    std::vector<const TMFT_RECORD*> rows;
    // query.limit 0 means no limit to Collect as well.
    search.Collect(matcher, query.limit, 0, search.Count(), rows);
    return rows;
}

} // namespace duskmap
