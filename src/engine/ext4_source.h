// SPDX-License-Identifier: MIT
#pragma once

#include <string>

namespace duskmap {

class TNTFS_FILES;

// Whether device (a block device or an image) holds an ext2, ext3 or ext4 file system: the
// superblock's magic and a block size the format allows.
bool IsExtVolume(const std::string& device);

// An ext2/3/4 file system read from its inode tables.
struct TExtSource {
    std::string device;     // the block device or image, opened read-only
    std::string rootName;   // the root's name: the folder scanned, or the device
    std::string folder;     // the folder inside the file system to read; "/" for all of it
    std::string mountPoint; // the scanned folder's real path when mounted; empty if not
};

// Reads source into scan's nodes as the folder walk of the mounted file system would make them:
// the same names, sizes, allocation, dates and attributes, in the order the kernel lists each
// folder, hard links counted once, mounts below the scanned folder not entered. Used inode
// tables are read group by group in large requests, folder blocks in disk order. A mounted
// file system is synced first. Progress is the inode groups read; Cancel keeps the root alone.
// A source that cannot be opened ends in scan.WasError with a message naming it; damage
// (folders with unreadable blocks or entries, unreadable inode groups) ends in a partial listing
// whose damaged folders are counted in scan.FIncompleteFolders.
void ReadExtVolume(TNTFS_FILES& scan, const TExtSource& source);

} // namespace duskmap
