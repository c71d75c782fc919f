#pragma once

#include <cstdint>
#include <span>
#include <string>

#include "engine/mft_record.h"

namespace duskmap {

// True when sector holds an NTFS boot sector ("NTFS    " at offset 3, the 0x55AA end mark).
bool IsNtfsBootSector(std::span<const uint8_t> sector);

// Fills the geometry the boot sector gives (sector and cluster size, record size, sizes, $MFT
// and $MFTMirr positions, serial number). False when the values are not those of NTFS.
bool ParseBootSector(std::span<const uint8_t> sector, TNTFS_VOLUME_DATA_BUFFER& volume);

// Reads exactly length bytes at offset unless the file ends first; returns the bytes read.
size_t ReadAt(int fd, uint64_t offset, void* buffer, size_t length);

// Whether the file or device at path starts with an NTFS boot sector.
bool HasNtfsBootSector(const std::string& path);

} // namespace duskmap
