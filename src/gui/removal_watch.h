// SPDX-License-Identifier: MIT
#pragma once

#include <atomic>
#include <deque>
#include <functional>
#include <thread>

#include <QObject>
#include <QTimer>

#include "engine/live_update.h"
#include "engine/scan_result.h"
#include "platform/folder_mon.h"
#include "views/tree_rows.h"

namespace duskmap {

// Keeps a finished scan true while files come, grow and go: removals below the scanned folder
// (by our own file actions or by anything else) strike the rows out at once; arrivals, writes,
// moves and attribute changes are gathered by folder and read again from disk 250 ms after the
// first of a burst, and the folder totals are summed again once for all of them.
class TRemovalWatch : public QObject {
    Q_OBJECT
  public:
    explicit TRemovalWatch(QObject* parent = nullptr);
    ~TRemovalWatch() override;

    // Watches folder for the rows of scan (the scan must outlive Stop). Returns false when the
    // folder cannot be watched; the reason is in Error().
    bool Start(const QString& folder, TScan& scan, const TTreeRows& rows);
    void Stop();
    bool Active() const { return monitor_.Active(); }
    QString Error() const { return error_; }

    // Marks the row of path and everything below it removed; true when such a row exists.
    bool MarkRemoved(const std::string& path);
    // Looks at the records below these paths on disk again (none: every record, after the
    // kernel dropped events) and marks the vanished ones.
    void CheckVanished(const std::vector<std::string>& below = {});
    // Runs the pending recalculation now instead of when the timer fires.
    void RefreshNow();
    // Puts a new walk of folder (a folder of the scan) in place of its nodes; false when the
    // walk is not of that folder any more.
    bool ReplaceFolder(const TMFT_RECORD* folder, TSubtreeWalk walk);
    // Folders read again from disk so far, for the tests and the bench.
    size_t FoldersLookedAt() const { return looked_; }
    // Reports waiting to be read again.
    bool Pending() const {
        return !queue_.Empty() || !backlog_.empty() || walking_ || !walks_.empty();
    }
    // While this says busy (a treemap being drawn from the totals), the timer's recalculation
    // waits for another round.
    std::function<bool()> Busy;

  signals:
    // Records are about to be marked or totals summed again: stop whoever reads them.
    void aboutToChangeRecords();
    void rowsStruck();    // rows were marked removed; repaint
    void nodesChanged();  // rows came or went: lists made from the nodes are made again
    void totalsChanged(); // totals were summed again; re-sort and update every figure
    void watchLimitReached(qulonglong watched);

  private:
    void changed(const TFolderItemInfo& info);
    void queued();
    void startNextWalk();

    TFolderMon monitor_;
    TScan* scan_ = nullptr;
    const TTreeRows* rows_ = nullptr;
    std::string folder_;
    QTimer timRefreshTree_;
    QTimer timContinue_; // the rest of a large burst, after the window had its turn
    TLiveQueue queue_;
    std::unique_ptr<TLiveUpdate> live_;
    struct TTaken {
        TLiveQueue::TFolder folder;
        uint64_t generation;
    };
    std::vector<TTaken> backlog_;
    uint64_t generation_ = 0;
    // Folders that arrived are walked on a thread of their own, one at a time.
    std::deque<TLiveUpdate::TPendingWalk> walks_;
    std::thread walker_;
    std::atomic<bool> walkCancel_{false};
    bool walking_ = false;
    size_t looked_ = 0;
    QString error_;
};

} // namespace duskmap
