// SPDX-License-Identifier: MIT
#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

namespace duskmap {

// An item that could not be removed, and why (the system's words).
struct TRemovalFailure {
    std::string path;
    std::string reason;
};

// What a removal left behind. Only the first kMaxListedFailures failures are listed; a deep tree
// that cannot be removed would otherwise fill memory with messages.
struct TRemovalReport {
    static constexpr size_t kMaxListedFailures = 1000;

    std::vector<TRemovalFailure> failures;
    uint64_t unlisted = 0; // failures beyond the listed ones
    bool gone = false;     // the item is no longer where the scan saw it

    bool ok() const { return failures.empty() && unlisted == 0; }
    void Fail(std::string path, std::string reason);
    // Adds another report's failures, keeping the bound.
    void Add(TRemovalReport&& other);
};

// Shared with the thread doing the work: how far it got, and a request to stop early.
struct TRemovalProgress {
    std::atomic<uint64_t> items{0};
    std::atomic<bool> cancel{false};
};

// How an item is reached from the folder the user scanned, and what the scan saw on the way: a
// removal follows it one name at a time from a descriptor of that folder, never through a link,
// and acts only when every folder and the item itself are still the ones the scan saw. Another
// user who swaps a folder for a link, or moves things around, after the scan gets a refusal, not
// the removal of something else.
struct TItemRoute {
    // The kind of entry the scan saw: an inode number alone is handed on to the next file made,
    // even to one of another kind (a folder's to a link put in its place).
    enum class TKind : uint8_t { Unknown, Folder, Link, Other };
    struct TStep {
        std::string name;
        uint64_t inode = 0; // 0: not known
        TKind kind = TKind::Unknown;
        // Born when the scan saw it born (days since 1899-12-30); 0: not known. A number handed
        // on to a new entry of the same kind shows here.
        double created = 0;
    };
    std::string top;       // the scanned folder, as the user named it
    uint64_t device = 0;   // of the scanned tree; 0: not known
    uint64_t topInode = 0; // 0: not known
    TKind topKind = TKind::Unknown;
    double topCreated = 0;
    std::vector<TStep> steps; // each folder below top, then the item; none: the item is top

    // top and the steps joined by "/", for messages.
    std::string Path() const;
};

// A route to path as it is now: its folder as named, then the item, with their identities read
// now. For callers without a scan (tools, tests).
TItemRoute RouteOfPath(const std::string& path);

// Removes the item for good. A symbolic link is removed itself, never what it points to; a folder
// is emptied and removed without following links and without entering another mounted
// filesystem (a mount point below it is left alone and reported). Any depth works with a few
// dozen descriptors. Paths are bytes: any name the system allows works.
TRemovalReport DeletePermanently(const TItemRoute& route, TRemovalProgress* progress = nullptr);
TRemovalReport DeletePermanently(const std::string& path, TRemovalProgress* progress = nullptr);

// Moves the item to the freedesktop.org trash, where the desktop's trash shows it and can restore
// it: the home trash ($XDG_DATA_HOME/Trash) for items on its filesystem, else the trash at the
// top of the item's own filesystem: $topdir/.Trash/$uid when $topdir/.Trash is a sticky folder
// (not a link) and everything of ours in it is owned by us and writable by nobody else, else
// $topdir/.Trash-$uid, checked the same way. Nothing is copied: an item that cannot be renamed
// into a trash on its own filesystem is reported and left in place.
TRemovalReport MoveToTrash(const TItemRoute& route);
TRemovalReport MoveToTrash(const std::string& path);

// The trash folder MoveToTrash would use for path; empty when there is none.
std::string TrashFolderFor(const std::string& path);

} // namespace duskmap
