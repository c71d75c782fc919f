// SPDX-License-Identifier: MIT
#pragma once

// MFT dumps that hold only what a scan reads: names, parents, sizes, times and attributes. The
// privileged helper writes these for a user who may not read the device itself, so that small
// files (NTFS keeps them inside their records) and the leftovers of deleted ones stay on the
// device.

#include <cstdint>
#include <span>

namespace duskmap {

// Blanks in one MFT record, as it lies on disk (update sequence applied, or an update sequence
// count of 0), everything the decoder does not read, and leaves it in the same form:
// - a record that is not a record in use, or whose update sequence array is out of place, is
//   zeroed whole;
// - in a record in use, the values of resident attributes other than $STANDARD_INFORMATION,
//   $FILE_NAME and $ATTRIBUTE_LIST are zeroed (a resident $DATA keeps its header, so its value
//   length still gives the file's size), and so are the names of those attributes, the bytes
//   between the header and the first attribute and everything after the end marker;
// - the update sequence array is rewritten for the blanked sectors, so that the record still
//   reads back.
// Non-resident attributes (runs and sizes, no content) are kept. Returns whether the record was
// kept (in use).
bool SanitizeMftRecord(std::span<uint8_t> record);

// Writes the MFT dump of the NTFS volume open as volumeFd to destFd: its $MFT up to the valid
// data length, each record through SanitizeMftRecord, then the trailer with the volume's
// geometry, as an ordinary MFT dump is laid out. Reads the boot sector, record 0 and the $MFT's
// own extension records through the descriptor alone, so that the caller may have given up
// the right to open the device by name. Throws std::runtime_error with the reason when the
// volume cannot be read (not NTFS, record 0 damaged, runs that do not cover the $MFT) and
// std::system_error when destFd cannot be written.
void WriteSanitizedMftDump(int volumeFd, int destFd);

} // namespace duskmap
