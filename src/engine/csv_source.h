// SPDX-License-Identifier: MIT
#pragma once

#include <string>
#include <string_view>

#include "base/translation.h"
#include "engine/mft_record.h"

namespace duskmap {

class TNTFS_FILES;

// Why a CSV source is refused, with its path for %s: the reader's words, not the MFT's.
inline constexpr const char* kCsvNoDataRows =
    N_("%s is not a file-data CSV written by Duskmap (it has no data rows)");
inline constexpr const char* kCsvFirstRowNotFolder =
    N_("%s is not a file-data CSV written by Duskmap (its first row is not a folder)");

// Reads a file-data CSV written by the export back into scan's nodes. Paths may use "\" (files
// from Windows scans, dumps and unmounted images) or "/" (Linux scans); folders that have no
// row of their own are made from the paths, at a cost of the path's length whatever its depth.
// Escaped bytes in a path (AppendEscapedUtf8) come back as they were. Any quoted field may span
// lines; lines may end in LF, CRLF or CR. Lines that are not rows are skipped, and so are rows
// cut short (ending before their attributes, or before a folder's two counts) and rows whose
// size, allocated size, attributes or counts hold digits that are not a plain decimal fitting
// the field (a sign, a blank, too many digits); all but empty lines are counted (the header
// excepted) and reported with the files flag and the separator through the sink's SetCsvRows
// and SetPathSeparator. False, with the reason in failure, when no line
// was usable (a single blank-named folder is then the root) or a complete row's date could not
// be read.
// Throws std::system_error when the file cannot be opened, std::runtime_error when it is not a
// regular file.
bool LoadCSVFile(TNTFS_FILES& scan, const std::string& path, std::string& failure);

// "yyyy/mm/dd hh:nn:ss" by character positions, any separators; local time as written by the
// export, returned in UTC. The export's mark for an unset date, 1899/12/30 00:00:00, reads as 0.
// ok is false when the parts do not form a valid date and time.
double ParseCSVDate(std::string_view text, bool& ok);

// The suffix the export puts after a path: the separator for a folder not ending in one, "." for
// a file whose name has no dot. On "/" scans a name made of a dot-free part and trailing dots
// gets one more dot too, so that the reader can take the suffix off again and every Linux name
// survives the round trip.
std::string_view PathSuffix(const TMFT_RECORD& node, std::string_view path, char separator);

// A file name read from a "/" file without the suffix the export added.
std::string_view NameWithoutExportSuffix(std::string_view name);

} // namespace duskmap
