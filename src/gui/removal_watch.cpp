// SPDX-License-Identifier: MIT
#include "gui/removal_watch.h"

#include <memory>
#include <sys/stat.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QMetaObject>

#include "base/debug_log.h"

namespace duskmap {

TRemovalWatch::TRemovalWatch(QObject* parent) : QObject(parent) {
    timRefreshTree_.setSingleShot(true);
    timRefreshTree_.setInterval(250);
    connect(&timRefreshTree_, &QTimer::timeout, this, [this] {
        if (Busy && Busy()) return timRefreshTree_.start();
        // A folder filling by the thousand is read once the storm calms (within two seconds).
        using std::chrono::milliseconds;
        if (queue_.Storming(milliseconds(250), milliseconds(2000))) return timRefreshTree_.start();
        RefreshNow();
    });
    // The worker's reports reach this object's thread as queued calls; none after Stop, as the
    // monitor joins its worker there.
    timContinue_.setSingleShot(true);
    timContinue_.setInterval(0);
    connect(&timContinue_, &QTimer::timeout, this, [this] {
        if (Busy && Busy()) return timRefreshTree_.start();
        RefreshNow();
    });
    // Removals strike their rows at once; the rest is gathered by folder on the worker thread,
    // so that a storm of events costs one wake-up of this thread per burst.
    monitor_.OnFolderChange = [this](const TFolderItemInfo& info) {
        if (info.Action == TFolderAction::faRemoved) {
            QMetaObject::invokeMethod(
                this, [this, info] { changed(info); }, Qt::QueuedConnection);
        }
        if (queue_.Add(info.Name))
            QMetaObject::invokeMethod(this, &TRemovalWatch::queued, Qt::QueuedConnection);
    };
    // Events were lost: every record is checked against the disk, every folder read again.
    monitor_.OnOverflow = [this] {
        QMetaObject::invokeMethod(
            this,
            [this] {
                CheckVanished();
                if (!scan_) return;
                const std::string root = scan_->GetFullPath(scan_->Root());
                for (size_t i = 0; i < scan_->FolderCount(); ++i) {
                    const TMFT_RECORD* folder = scan_->FolderAt(i);
                    if (!folder || folder->Deleted() || folder->Has(kReparsePoint)) continue;
                    const std::string path = scan_->GetFullPath(folder);
                    queue_.AddFolder(path.size() > root.size() ? path.substr(root.size() + 1)
                                                               : std::string());
                }
                queued();
            },
            Qt::QueuedConnection);
    };
    monitor_.OnWatchLimit = [this](size_t watched) {
        DebugLogNoThrow("Folder monitor: watch limit reached after " + std::to_string(watched) +
                        " folders");
        QMetaObject::invokeMethod(
            this, [this, watched] { emit watchLimitReached(watched); }, Qt::QueuedConnection);
    };
}

TRemovalWatch::~TRemovalWatch() {
    Stop();
}

bool TRemovalWatch::Start(const QString& folder, TScan& scan, const TTreeRows& rows) {
    Stop();
    scan_ = &scan;
    rows_ = &rows;
    folder_ = folder.toStdString();
    error_.clear();
    // Only a walk knows where its nodes are on disk; other sources' facts are not the walk's.
    if (scan.FSlowMode && scan.Root() && scan.InodeOf(scan.Root()) != 0) {
        live_ = std::make_unique<TLiveUpdate>(scan);
        live_->DeferWalks(true);
    }
    try {
        monitor_.SetMonitorSubFolders(true);
        monitor_.SetFolder(folder_);
        monitor_.SetMonitoredChanges(ctFileName | ctDirName | ctSize | ctAttr);
        monitor_.Activate();
    } catch (const std::exception& e) {
        error_ = QString::fromUtf8(e.what());
        return false;
    }
    DebugLogNoThrow("Folder monitor active, watching \"" + folder_ + "\"");
    return true;
}

void TRemovalWatch::Stop() {
    monitor_.Deactivate();
    walkCancel_ = true;
    if (walker_.joinable()) walker_.join();
    walkCancel_ = false;
    walks_.clear();
    walking_ = false;
    // Reports already queued belong to the scan that is going away.
    QCoreApplication::removePostedEvents(this, QEvent::MetaCall);
    timRefreshTree_.stop();
    timContinue_.stop();
    queue_.Clear();
    backlog_.clear();
    live_.reset();
    scan_ = nullptr;
    rows_ = nullptr;
}

void TRemovalWatch::queued() {
    if (scan_ && !timRefreshTree_.isActive() && !timContinue_.isActive()) timRefreshTree_.start();
}

namespace {

// Whether node is no longer where the scan saw it: nothing is at its path, or something else is
// (the scan knows what it saw there when it walked the tree itself).
bool vanished(const TScanResult& scan, const TMFT_RECORD* node) {
    struct stat st {};
    if (::lstat(scan.GetFullPath(node).c_str(), &st) != 0)
        return errno == ENOENT || errno == ENOTDIR;
    const uint64_t inode = scan.InodeOf(node);
    return inode != 0 && (st.st_ino != inode || st.st_dev != scan.Device());
}

} // namespace

bool TRemovalWatch::MarkRemoved(const std::string& path) {
    if (!scan_ || !rows_) return false;
    const TRowRef row = rows_->FindNodeByPath(path);
    if (!row || row.group) return false;
    emit aboutToChangeRecords();
    scan_->MarkDeleted(row.rec);
    timRefreshTree_.start();
    emit rowsStruck();
    return true;
}

void TRemovalWatch::changed(const TFolderItemInfo& info) {
    if (info.Action != TFolderAction::faRemoved || !scan_) return;
    const std::string path =
        info.Name.empty() ? folder_ : folder_ + (folder_.ends_with('/') ? "" : "/") + info.Name;
    // An event names a path; a row is struck only when its item really went from there.
    const TRowRef row = rows_ ? rows_->FindNodeByPath(path) : TRowRef{};
    if (!row || row.group || row.rec->Deleted() || !vanished(*scan_, row.rec)) return;
    MarkRemoved(path);
}

void TRemovalWatch::CheckVanished(const std::vector<std::string>& below) {
    if (!scan_ || !rows_) return;
    std::vector<const TMFT_RECORD*> pending;
    if (below.empty()) {
        if (const TRowRef top = rows_->TopRow()) pending.push_back(top.rec);
    }
    for (const std::string& path : below) {
        if (const TRowRef row = rows_->FindNodeByPath(path); row && !row.group)
            pending.push_back(row.rec);
    }
    bool any = false;
    while (!pending.empty()) {
        const TMFT_RECORD* n = pending.back();
        pending.pop_back();
        if (n->Deleted()) continue;
        if (vanished(*scan_, n)) {
            if (!any) emit aboutToChangeRecords();
            scan_->MarkDeleted(n);
            any = true;
            continue;
        }
        if (n->IsFolder()) {
            for (const TMFT_RECORD* child : scan_->Children(n))
                pending.push_back(child);
        }
    }
    if (any) {
        timRefreshTree_.start();
        emit rowsStruck();
    }
}

void TRemovalWatch::RefreshNow() {
    timRefreshTree_.stop();
    timContinue_.stop();
    if (!scan_) return;
    emit aboutToChangeRecords();
    bool structure = false;
    if (live_) {
        ++generation_;
        for (TLiveQueue::TFolder& folder : queue_.Take())
            backlog_.push_back({std::move(folder), generation_});
        live_->SetGeneration(generation_);
        // A large burst is read in slices, so that the window keeps answering meanwhile.
        constexpr qint64 kSliceMs = 30;
        QElapsedTimer slice;
        slice.start();
        size_t done = 0;
        while (done < backlog_.size() && slice.elapsed() < kSliceMs) {
            const TTaken& taken = backlog_[done];
            // A folder inside one still being walked is read again once the walk is in.
            if (!live_->Look(taken.folder.relative, taken.folder.names, taken.generation) &&
                (walking_ || !walks_.empty()))
                queue_.AddFolder(taken.folder.relative);
            ++done;
        }
        looked_ += done;
        backlog_.erase(backlog_.begin(), backlog_.begin() + static_cast<std::ptrdiff_t>(done));
        structure = live_->StructureChanged();
        if (!live_->Finish()) scan_->RecalculateTotals();
        if (!backlog_.empty()) timContinue_.start();
        for (TLiveUpdate::TPendingWalk& walk : live_->TakeWalks())
            walks_.push_back(std::move(walk));
        startNextWalk();
    } else {
        scan_->RecalculateTotals();
    }
    if (structure) emit nodesChanged();
    emit totalsChanged();
}

void TRemovalWatch::startNextWalk() {
    if (walking_ || walks_.empty() || !live_) return;
    // Every folder that arrived so far, walked in one go and put in place together.
    std::vector<TLiveUpdate::TPendingWalk> next(std::make_move_iterator(walks_.begin()),
                                                std::make_move_iterator(walks_.end()));
    walks_.clear();
    walking_ = true;
    if (walker_.joinable()) walker_.join();
    // Reports taken from now on may be newer than what the walks read.
    const uint64_t generation = generation_;
    walker_ = std::thread([this, next = std::move(next), generation] {
        auto walks = std::make_shared<std::vector<TSubtreeWalk>>();
        for (const TLiveUpdate::TPendingWalk& w : next)
            walks->push_back(WalkSubtree(w.path, nullptr, &walkCancel_, 1));
        QMetaObject::invokeMethod(
            this,
            [this, next, generation, walks] {
                walking_ = false;
                if (!scan_ || !live_) return;
                emit aboutToChangeRecords();
                live_->SetGeneration(generation);
                bool grafted = false;
                for (size_t i = 0; i < next.size(); ++i) {
                    if ((*walks)[i].inode == next[i].inode)
                        grafted |= live_->Graft(next[i].folder, std::move((*walks)[i]));
                }
                live_->SetGeneration(generation_);
                if (!live_->Finish()) scan_->RecalculateTotals();
                if (grafted) emit nodesChanged();
                emit totalsChanged();
                startNextWalk();
            },
            Qt::QueuedConnection);
    });
}

bool TRemovalWatch::ReplaceFolder(const TMFT_RECORD* folder, TSubtreeWalk walk) {
    if (!scan_ || !live_) return false;
    emit aboutToChangeRecords();
    // Made before reports taken meanwhile were read: it stands for none of them.
    live_->SetGeneration(0);
    const bool replaced = live_->Graft(folder, std::move(walk));
    live_->SetGeneration(generation_);
    if (!live_->Finish()) scan_->RecalculateTotals();
    if (replaced) emit nodesChanged();
    emit totalsChanged();
    return replaced;
}

} // namespace duskmap
