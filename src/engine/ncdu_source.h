// SPDX-License-Identifier: MIT
#pragma once

#include <string>
#include <string_view>

#include "base/translation.h"

namespace duskmap {

class TNTFS_FILES;

// The name that stands for standard input as a source and for standard output as an output.
inline constexpr std::string_view kStandardStream = "-";

inline constexpr const char* kNcduNotAnExport =
    N_("%s is not an ncdu export (a JSON array beginning with the format's version)");

// Whether the file's first bytes are those of an ncdu export, as ncdu -o and gdu -o write it:
// "[", the two version numbers and the metadata's "{", plain or gzip-compressed. Any version: a
// wrong one is refused by the reader with its reason.
bool IsNcduExport(const std::string& path);

// Reads an ncdu export (JSON, major version 1, any minor; gzip-compressed when it starts with
// the gzip magic) into scan's nodes as it streams, from a file or, for "-", from standard input,
// read once. The root is named by the export's root name; folders have no size of their own, as
// in a folder walk. Hard links (ino with hlnkc or nlink above 1) count their allocation once,
// the name met first in a walk's order counting it. An entry on another device than the root,
// and an excluded one, is listed with size 0 (a folder as a mount point: 0x400, nothing below).
// read_error marks a folder incomplete (a file's: its folder). An entry whose name is empty, a
// path or not a name, and a later entry of a folder with a name met before, is left out with
// what lies below it and counted in the scan's note.
// An export that breaks off (cut short, damaged, a number out of range, a value of more than
// 1 MiB of text) keeps what was read before: every folder still open counts as incomplete, the
// scan's note says where and FSourceCutShort is set.
// False, with the reason in failure, when it is not an export, has another major version or
// breaks off before its root folder is known.
bool LoadNcduExport(TNTFS_FILES& scan, const std::string& path, std::string& failure);

} // namespace duskmap
