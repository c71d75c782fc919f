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

// Shared with the thread doing the work: how far it got, and a request to stop early.
struct TRemovalProgress {
    std::atomic<uint64_t> items{0};
    std::atomic<bool> cancel{false};
};

// Removes path for good. A symbolic link is removed itself, never what it points to; a folder
// is emptied and removed without following links and without entering another mounted
// filesystem (a mount point below it is left alone and reported). Paths are bytes: any name
// the system allows works. Every item that could not be removed is returned.
std::vector<TRemovalFailure> DeletePermanently(const std::string& path,
                                               TRemovalProgress* progress = nullptr);

// Moves path to the freedesktop.org trash, where the desktop's trash shows it and can restore
// it: the home trash ($XDG_DATA_HOME/Trash) for items on its filesystem, else the trash at the
// top of the item's own filesystem ($topdir/.Trash/$uid or $topdir/.Trash-$uid). Nothing is
// copied: an item that cannot be renamed into a trash on its own filesystem is reported and
// left in place. Returns the failures (none, or the item itself).
std::vector<TRemovalFailure> MoveToTrash(const std::string& path);

// The trash folder MoveToTrash would use for path; empty when there is none.
std::string TrashFolderFor(const std::string& path);

} // namespace duskmap
