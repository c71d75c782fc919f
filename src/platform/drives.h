// SPDX-License-Identifier: MIT
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "platform/mounts.h"

namespace duskmap {

// Source kinds of the drive box.
enum TDriveKind : int {
    DT_DRIVE = 0,
    DT_NTFS = 1,
    DT_FOLDER = 2,
    DT_MFTFILE = 3,
    DT_CSVFILE = 4,
    DT_SUBST = 5,
    DT_NETWORK = 6,
    DT_NCDUFILE = 7 // an export of ncdu or gdu
};

// A mounted filesystem a user can scan.
struct TDrive {
    std::string caption; // "[/home] ext4 (nvme0n1p3)"
    std::string mountPoint;
    std::string fsType; // "NTFS" for NTFS volumes
    std::string device;
    TDriveKind kind = DT_DRIVE;
    std::string iconName; // a freedesktop icon name
};

// The mounts worth listing: pseudo filesystems (proc, sysfs, cgroup, ...) left out, each mount
// point once; NTFS volumes whose device can be read are DT_NTFS. isNtfsVolume tells whether a
// device holds NTFS; the scan's own test is passed here so that the list and the scan agree.
std::vector<TDrive> ListDrives(const std::vector<TMount>& mounts,
                               const std::function<bool(const std::string&)>& isNtfsVolume);

// A mount of an NTFS driver (ntfs, ntfs3, ntfs-3g's fuseblk) whose device this process cannot
// read: its MFT can be read only through the privileged helper.
bool IsUnreadableNtfsMount(const TDrive& drive);

// The elevation probe: the device of the first NTFS mount (in mount-point order) opens for
// reading. false when there is no NTFS mount.
bool FirstNtfsDeviceReadable(const std::vector<TMount>& mounts,
                             const std::function<bool(const std::string&)>& isNtfsVolume);

// Capacity and free bytes (f_bfree: used = total - free, as df counts it) of the filesystem
// holding path; zeros when it cannot be asked.
std::pair<uint64_t, uint64_t> DriveSpace(const std::string& path);

} // namespace duskmap
