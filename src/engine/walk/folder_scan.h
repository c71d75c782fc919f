// SPDX-License-Identifier: MIT
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <string_view>

#include "base/date_time.h"

namespace duskmap {

class TNTFS_FILES;

// How a folder walk runs. None of it changes the result: every setting gives the same nodes in
// the same order with the same hard-link decisions.
struct TFolderWalkOptions {
    // Worker threads. 0: the DUSKMAP_WALK_THREADS environment variable when set, else eight, as
    // a walk of a cold disk mostly waits for it. 1: the walk runs on the calling thread alone.
    uint32_t threads = 0;
    // Folder descriptors kept open at once by the whole walk; 0: a quarter of the process's
    // descriptor limit, at most 4096. Each worker keeps at least two.
    uint32_t maxOpenFolders = 0;
    // Find mount points through /proc/self/mountinfo, as on kernels whose statx gives no mount
    // ID. Set by tests; the walk falls back to it by itself where needed.
    bool useMountInfo = false;
    // How often progress is reported at most. Tests set 0: a single-threaded walk then reports
    // after every folder and every 4096 entries of a large one.
    std::chrono::milliseconds reportEvery{25};
    // Test hook: called on a worker with the parent's descriptor and the name just before a
    // listed subfolder is entered.
    std::function<void(int parentFd, std::string_view name)> beforeEnter;
};

// Walks scan.FSource into scan's nodes by file descriptors: the root is node 5, every entry of a
// folder is numbered before any of its subfolders is entered (depth first). Progress is the
// entries read against those read plus an estimate of those left (from the sizes and link
// counts of the folders still to read, the trees read so far and the file system's used
// inodes), never going back and 100 only when the reading ends. Symbolic links, mount points (also
// a bind mount of a folder inside itself) and folders already entered are listed with attribute
// 0x400 and never entered; a subfolder is opened relative to its parent without following links and
// must still be the folder that was listed. An entry that is listed but cannot be examined stays
// with size 0; scan.FIncompleteFolders counts the folders that could not be read completely.
// Folders are read by scan.FWalkOptions.threads workers; the result is that of a single-threaded
// walk.
void DoSlowMode(TNTFS_FILES& scan);

} // namespace duskmap
