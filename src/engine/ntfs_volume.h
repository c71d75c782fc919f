// SPDX-License-Identifier: MIT
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <sys/types.h>

#include "engine/mft_record.h"

namespace duskmap {

// True when sector holds an NTFS boot sector ("NTFS    " at offset 3, the 0x55AA end mark).
bool IsNtfsBootSector(std::span<const uint8_t> sector);

// Fills the geometry the boot sector gives (sector and cluster size, record size, sizes, $MFT
// and $MFTMirr positions, serial number). False when the values are not those of NTFS.
bool ParseBootSector(std::span<const uint8_t> sector, TNTFS_VOLUME_DATA_BUFFER& volume);

// Reads exactly length bytes at offset unless the file ends first; returns the bytes read.
size_t ReadAt(int fd, uint64_t offset, void* buffer, size_t length);

// Bytes the boot sector says the volume holds; 0 when it gives no sector count.
uint64_t VolumeBytes(const TNTFS_VOLUME_DATA_BUFFER& volume);
// Bytes the open file or block device holds; 0 when it cannot be told.
uint64_t DeviceBytes(int fd);

// Length of the trailer that ends an MFT dump of size bytes open as fd: 105 ("VOLDATA2"), 103
// (the older "VOLDATA") or 0 when there is none.
uint64_t MftDumpTrailerSize(int fd, uint64_t size);

// "The MFT is cut short: read of records records read", translated: an image or device that ends
// before its $MFT does, or a dump that holds fewer records than its trailer says.
std::string MftCutShortMessage(uint64_t read, uint64_t records);

// Whether the file or device at path starts with an NTFS boot sector. Only regular files and
// block devices are probed; anything else (a FIFO, a socket, a character device) is not one.
bool HasNtfsBootSector(const std::string& path);

// Opens a regular file or a block device for reading, never waiting on it: another kind of file
// is refused before it is opened (a FIFO would block the open, /dev/zero never ends). -1 with
// errno set when it cannot be opened; -1 with errno EINVAL for another kind of file.
int OpenSourceFile(const std::string& path);

// "a FIFO", "a socket", "a character device", "a folder", ... for messages.
std::string FileKindName(unsigned mode);
// Whether two paths name one file (device and inode; false when either does not exist), so that
// a dump never truncates the volume or dump it is read from.
bool SameFile(const std::string& a, const std::string& b);

} // namespace duskmap
