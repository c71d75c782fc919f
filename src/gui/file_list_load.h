// SPDX-License-Identifier: MIT
#pragma once

#include <functional>
#include <memory>
#include <thread>
#include <vector>

#include <QObject>

#include "engine/mft_record.h"
#include "views/file_search.h"

namespace duskmap {

class TScanResult;

// One load of the File View's list at a time: a new scan's size order made on a thread of its
// own, then the search, on worker threads or in short steps on the window thread. Each load has
// a generation: the steps and callbacks of a stopped one find another and do nothing. Lives on
// the window thread, where OnFinished is called.
class TFileListLoad : public QObject {
  public:
    explicit TFileListLoad(QObject* parent = nullptr);
    ~TFileListLoad() override;

    // The end of a load: the rows found, and whether it was cancelled or failed (what was found
    // before a failure is kept).
    std::function<void(std::vector<const TMFT_RECORD*> rows, bool cancelled)> OnFinished;

    // The scan to search, or nullptr: stops a running load and forgets the size order.
    void SetScan(const TScanResult* scan);
    bool HasScan() const { return search_ != nullptr; }
    // Starts a load of query; a short one may reach OnFinished before this returns.
    void Start(const TFileSearchQuery& query);
    // Asks the running load to end soon; it ends through OnFinished, cancelled.
    void Cancel();
    // Ends the running load at once, without OnFinished, waiting for its threads.
    void Stop();
    // A size order is being made, or made and not yet taken up.
    bool Sorting() const { return sorter_.joinable(); }

  private:
    void sorted(unsigned generation);
    void startSearch(unsigned generation);
    void startSingleThreaded(unsigned generation);
    void step(unsigned generation);
    void threadedDone(unsigned generation);
    void finish(std::vector<const TMFT_RECORD*> rows, bool cancelled);

    std::unique_ptr<TFileSearch> search_;
    std::thread sorter_; // makes a new scan's size order off the window thread
    std::unique_ptr<TThreadedSearch> job_;
    std::unique_ptr<TFileMatcher> matcher_;
    TFileSearchQuery query_;
    std::vector<const TMFT_RECORD*> found_; // rows of the single-threaded load so far
    size_t position_ = 0;                   // where that load goes on
    unsigned generation_ = 0; // of the current load; stale steps and callbacks see another
    bool CancelGet100_ = false;
};

} // namespace duskmap
