#pragma once

#include <string>

namespace duskmap {

class TNTFS_FILES;

// Walks scan.FSource folder by folder into scan's nodes: the root is node 5, every entry of a
// folder is numbered before any of its subfolders is entered (depth first), and progress shares
// split evenly among the subfolders entered. Symbolic links and mount points of other
// filesystems are listed and never entered; unreadable or vanished folders stay empty.
void DoSlowMode(TNTFS_FILES& scan);

// Unix time to TDateTime (days since 1899-12-30).
double UnixToDateTime(int64_t seconds, uint32_t nanoseconds);

} // namespace duskmap
