// SPDX-License-Identifier: MIT
#pragma once

#include <string>

namespace duskmap {

class TScanResult;
class TDuplicateResult;

// Writes the duplicates CSV: a header, then one row per file of every group (group number from
// 1, size in bytes, the XXH3-128 hash in hexadecimal, the quoted path), the group that wastes
// the most first and each group's files by path. Names of one inode (hard links) are one file,
// written under its first name. UTF-8 with a byte-order mark, lines ending in CR LF, as the
// other exports. Throws std::system_error when the file cannot be written.
void ExportDuplicates(const TScanResult& scan, const TDuplicateResult& result,
                      const std::string& file);

} // namespace duskmap
