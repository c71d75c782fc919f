// SPDX-License-Identifier: MIT
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace duskmap {

// One mounted filesystem as /proc/self/mountinfo lists it.
struct TMount {
    std::string mountPoint;
    std::string fsType;
    std::string source;     // the device or image, as mounted
    std::string root = "/"; // the folder of the file system mounted there ("/" for all of it)
};

// Mounts from mountinfo text (escaped blanks and other octal escapes decoded).
std::vector<TMount> ParseMountInfo(std::string_view text);
std::vector<TMount> ReadMounts();

// The filesystem mounted exactly at path, the last one when several are stacked.
std::optional<TMount> MountAt(const std::vector<TMount>& mounts, std::string_view path);
// Where source (a device or image path) is mounted.
std::optional<TMount> MountOfSource(const std::vector<TMount>& mounts, std::string_view source);

// Filesystems that may be NTFS: ntfs, ntfs3, and the FUSE mounts of ntfs-3g; the caller checks
// the boot sector of the source.
bool MayBeNtfs(const TMount& mount);

} // namespace duskmap
