// SPDX-License-Identifier: MIT
#include "platform/drives.h"

#include <algorithm>
#include <set>
#include <sys/statvfs.h>
#include <unistd.h>

namespace duskmap {

namespace {

// The types left out of the list. A type must match whole, so "fuse.portal" is dropped while
// "fuse.sshfs" is kept.
bool isPseudo(const std::string& type) {
    static const std::set<std::string> pseudo = {
        "proc",      "sysfs",     "cgroup",      "cgroup2",        "devpts", "devtmpfs", "mqueue",
        "debugfs",   "tracefs",   "securityfs",  "pstore",         "bpf",    "configfs", "fusectl",
        "hugetlbfs", "autofs",    "binfmt_misc", "rpc_pipefs",     "nsfs",   "efivarfs", "overlay",
        "squashfs",  "selinuxfs", "fuse.portal", "fuse.gvfsd-fuse"};
    return pseudo.contains(type);
}

// Chosen from the mount's own type, not from drive.fsType, so an NTFS volume gets drive-harddisk.
// Any type starting with "fuse.sshfs" counts as remote.
std::string iconFor(const TMount& m) {
    if (m.fsType == "nfs" || m.fsType == "nfs4" || m.fsType == "cifs" || m.fsType == "smb3" ||
        m.fsType.starts_with("fuse.sshfs") || m.fsType == "9p") {
        return "folder-remote";
    }
    if (m.fsType == "iso9660" || m.fsType == "udf") return "media-optical";
    if (m.fsType == "tmpfs" || m.fsType == "ramfs") return "media-flash";
    return "drive-harddisk";
}

} // namespace

std::vector<TDrive> ListDrives(const std::vector<TMount>& mounts,
                               const std::function<bool(const std::string&)>& isNtfsVolume) {
    std::vector<TDrive> drives;
    std::set<std::string> seen;
    for (const TMount& m : mounts) {
        // Mounts under /proc, /sys, /dev and /run/user are skipped whatever their type.
        if (isPseudo(m.fsType) || m.mountPoint.starts_with("/proc") ||
            m.mountPoint.starts_with("/sys") || m.mountPoint.starts_with("/dev") ||
            m.mountPoint.starts_with("/run/user")) {
            continue;
        }
        // Where several mounts share a mount point, only the first in the list is kept.
        if (!seen.insert(m.mountPoint).second) continue;
        TDrive drive;
        drive.mountPoint = m.mountPoint;
        drive.device = m.source;
        const bool ntfs =
            MayBeNtfs(m) && ::access(m.source.c_str(), R_OK) == 0 && isNtfsVolume(m.source);
        drive.fsType = ntfs ? "NTFS" : m.fsType;
        drive.kind = ntfs ? DT_NTFS : DT_DRIVE;
        // With no '/', rfind gives npos and npos + 1 is 0, so the whole source is kept. For
        // example, "/dev/sda1" gives "sda1" and "tmpfs" stays "tmpfs".
        const std::string deviceName = m.source.substr(m.source.rfind('/') + 1);
        drive.caption = "[" + m.mountPoint + "] " + drive.fsType +
                        (deviceName.empty() ? "" : " (" + deviceName + ")");
        drive.iconName = iconFor(m);
        drives.push_back(std::move(drive));
    }
    // FirstNtfsDeviceReadable relies on this mount-point order to mean "first".
    std::stable_sort(drives.begin(), drives.end(),
                     [](const TDrive& a, const TDrive& b) { return a.mountPoint < b.mountPoint; });
    return drives;
}

bool IsUnreadableNtfsMount(const TDrive& drive) {
    // Readable NTFS volumes are already DT_NTFS, so only those that failed the read check remain
    // here.
    return drive.kind == DT_DRIVE &&
           (drive.fsType == "ntfs" || drive.fsType == "ntfs3" || drive.fsType == "fuseblk" ||
            drive.fsType == "fuse") &&
           drive.device.starts_with("/") && ::access(drive.device.c_str(), R_OK) != 0;
}

bool FirstNtfsDeviceReadable(const std::vector<TMount>& mounts,
                             const std::function<bool(const std::string&)>& isNtfsVolume) {
    // The first NTFS-like drive decides the result, and non-NTFS drives are passed over.
    for (const TDrive& drive : ListDrives(mounts, isNtfsVolume)) {
        if (drive.kind == DT_NTFS) return true;
        if (IsUnreadableNtfsMount(drive)) return false;
    }
    return false;
}

std::pair<uint64_t, uint64_t> DriveSpace(const std::string& path) {
    struct statvfs vfs {};
    // Counts are widened to 64 bits before multiplying by the fragment size.
    if (::statvfs(path.c_str(), &vfs) != 0) return {0, 0};
    // Free as the filesystem counts it (blocks reserved for root included), so that total minus
    // free is the used space df reports.
    return {uint64_t{vfs.f_blocks} * vfs.f_frsize, uint64_t{vfs.f_bfree} * vfs.f_frsize};
}

} // namespace duskmap
