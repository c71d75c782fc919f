// SPDX-License-Identifier: MIT
#pragma once

#include <string>

namespace duskmap {

class TScanResult;

// Writes the scan (its totals calculated) as an ncdu export, JSON format 1.2, which ncdu -f and
// gdu -f open: the root under its full path, every folder as an array of its info and its
// entries, in the scan's order. Files give their size (asize) and allocation (dsize); folders
// have no size of their own. Names are written byte for byte, control characters, '"' and '\'
// escaped, as ncdu writes them. Names of one file (same inode) are written with ino, hlnkc and
// the number of names; where the scan knows no inodes, a name whose allocation is not counted is
// written without one, so that every total stays the scan's. A folder not entered (a mount
// point, a link to a folder) is excluded as "otherfs"; links, devices, FIFOs and sockets are
// notreg; a folder that could not be read completely has read_error. Nodes marked deleted are
// left out. "-" is standard output. Throws std::system_error when the file cannot be written.
void ExportNcdu(const TScanResult& scan, const std::string& file);

} // namespace duskmap
