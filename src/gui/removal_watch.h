// SPDX-License-Identifier: MIT
#pragma once

#include <functional>

#include <QObject>
#include <QTimer>

#include "engine/scan_result.h"
#include "platform/folder_mon.h"
#include "views/tree_rows.h"

namespace duskmap {

// Keeps a finished scan true while files go away: removals below the scanned folder (by our
// own file actions or by anything else) strike the rows out at once, and 250 ms after the last
// removal of a burst the folder totals are summed again, once.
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
    // While this says busy (a treemap being drawn from the totals), the timer's recalculation
    // waits for another round.
    std::function<bool()> Busy;

  signals:
    // Records are about to be marked or totals summed again: stop whoever reads them.
    void aboutToChangeRecords();
    void rowsStruck();    // rows were marked removed; repaint
    void totalsChanged(); // totals were summed again; re-sort and update every figure
    void watchLimitReached(qulonglong watched);

  private:
    void changed(const TFolderItemInfo& info);

    TFolderMon monitor_;
    TScan* scan_ = nullptr;
    const TTreeRows* rows_ = nullptr;
    std::string folder_;
    QTimer timRefreshTree_;
    QString error_;
};

} // namespace duskmap
