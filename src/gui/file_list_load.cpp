// SPDX-License-Identifier: MIT
#include "gui/file_list_load.h"

#include <algorithm>
#include <exception>

#include <QElapsedTimer>
#include <QMetaObject>
#include <QTimer>

#include "engine/scan_result.h"

namespace duskmap {

namespace {

// Entries a single-threaded load looks at before the window gets its turn again.
constexpr size_t kStepEntries = 10000;
constexpr qint64 kStepMilliseconds = 20;

} // namespace

TFileListLoad::TFileListLoad(QObject* parent) : QObject(parent) {}

TFileListLoad::~TFileListLoad() {
    Stop(); // the workers end before anything they read goes away
}

void TFileListLoad::SetScan(const TScanResult* scan) {
    Stop();
    search_.reset(); // the size order belongs to the scan
    if (scan) search_ = std::make_unique<TFileSearch>(*scan);
}

void TFileListLoad::Start(const TFileSearchQuery& query) {
    CancelGet100_ = false;
    query_ = query;
    const unsigned generation = ++generation_;
    if (!search_->LastSortMethod()) {
        // The size order of a new scan takes a while over millions of records.
        try {
            if (sorter_.joinable()) sorter_.join(); // never the case: a load ends after its sort
            sorter_ = std::thread([this, generation, search = search_.get()] {
                try {
                    search->SortFileListBySize();
                } catch (...) {
                    // Left unsorted: the window thread sorts, or gives up, in startSearch.
                }
                try {
                    QMetaObject::invokeMethod(
                        this, [this, generation] { sorted(generation); }, Qt::QueuedConnection);
                } catch (...) {
                }
            });
            return;
        } catch (const std::exception&) {
            // No thread to be had: the order is made on this one.
        }
    }
    startSearch(generation);
}

void TFileListLoad::Cancel() {
    CancelGet100_ = true;
    if (job_) job_->Cancel();
}

void TFileListLoad::Stop() {
    ++generation_; // steps and callbacks of the old load find nothing to do
    if (sorter_.joinable()) sorter_.join();
    job_.reset(); // cancels and joins the workers
    matcher_.reset();
    found_.clear();
    CancelGet100_ = false;
}

void TFileListLoad::sorted(unsigned generation) {
    if (generation != generation_) return; // that load was stopped, and its sorter joined
    sorter_.join();
    if (CancelGet100_) return finish({}, true);
    startSearch(generation);
}

void TFileListLoad::startSearch(unsigned generation) {
    try {
        search_->SortFileListBySize(); // nothing to do when made already
    } catch (const std::exception&) {
        return finish({}, true);
    }
    if (search_->Threaded(query_)) {
        try {
            job_ = std::make_unique<TThreadedSearch>(
                *search_, query_, SearchThreadCount(), [this, generation] {
                    // On a worker thread: the window thread takes it from here.
                    QMetaObject::invokeMethod(
                        this, [this, generation] { threadedDone(generation); },
                        Qt::QueuedConnection);
                });
            return;
        } catch (const std::exception&) {
            job_.reset(); // no room for the job: search on this thread instead
        }
    }
    startSingleThreaded(generation);
}

void TFileListLoad::startSingleThreaded(unsigned generation) {
    matcher_ = std::make_unique<TFileMatcher>(search_->Scan(), query_);
    found_.clear();
    position_ = 0;
    step(generation);
}

void TFileListLoad::step(unsigned generation) {
    if (generation != generation_ || !matcher_) return;
    if (CancelGet100_) return finish(std::move(found_), true);
    // A step ends after kStepEntries entries or kStepMilliseconds, whichever comes first, so
    // that even a pathological pattern leaves the window its turn.
    QElapsedTimer slice;
    slice.start();
    const size_t end = position_ + kStepEntries;
    const auto full = [this] { return query_.limit != 0 && found_.size() >= query_.limit; };
    try {
        while (position_ < std::min(end, search_->Count()) && !full() &&
               slice.elapsed() < kStepMilliseconds)
            position_ = search_->Collect(*matcher_, query_.limit, position_, 256, found_);
    } catch (const std::exception&) {
        return finish(std::move(found_), true); // out of memory: keep what was found
    }
    if (!full() && position_ < search_->Count()) {
        QTimer::singleShot(0, this, [this, generation] { step(generation); });
        return;
    }
    finish(std::move(found_), false);
}

void TFileListLoad::threadedDone(unsigned generation) {
    if (generation != generation_ || !job_) return;
    job_->Wait(); // every worker has finished; this only joins them
    if (CancelGet100_) {
        job_.reset();
        return finish({}, true);
    }
    if (job_->Failed()) {
        job_.reset();
        return startSingleThreaded(generation);
    }
    std::vector<const TMFT_RECORD*> rows = job_->Rows();
    job_.reset();
    finish(std::move(rows), false);
}

void TFileListLoad::finish(std::vector<const TMFT_RECORD*> rows, bool cancelled) {
    matcher_.reset();
    if (OnFinished) OnFinished(std::move(rows), cancelled);
}

} // namespace duskmap
