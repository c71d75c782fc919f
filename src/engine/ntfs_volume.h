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
