// SPDX-License-Identifier: MIT
#include "platform/mounts.h"

#include <fstream>
#include <iterator>
#include <sstream>

namespace duskmap {

namespace {

// mountinfo writes blanks, newlines and backslashes as a backslash plus three octal digits, so
// "\040" becomes a space. A backslash not followed by three octal digits is kept as is.
std::string unescape(std::string_view field) {
    std::string text;
    for (size_t i = 0; i < field.size(); ++i) {
        if (field[i] == '\\' && i + 3 < field.size()) {
            const std::string_view digits = field.substr(i + 1, 3);
            if (digits.size() == 3 &&
                digits.find_first_not_of("01234567") == std::string_view::npos) {
                text += static_cast<char>((digits[0] - '0') * 64 + (digits[1] - '0') * 8 +
                                          (digits[2] - '0'));
                i += 3;
                continue;
            }
        }
        text += field[i];
    }
    return text;
}

} // namespace

// Fields are split on whitespace, which the escaping keeps out of values. Index 3 is the root and
// index 4 the mount point. A variable run of optional fields ends at "-", which is followed by the
// filesystem type and the source. Lines too short for these fields are skipped.
std::vector<TMount> ParseMountInfo(std::string_view text) {
    std::vector<TMount> mounts;
    std::istringstream in{std::string(text)};
    for (std::string line; std::getline(in, line);) {
        std::istringstream fields(line);
        std::vector<std::string> parts{std::istream_iterator<std::string>(fields), {}};
        size_t dash = 0;
        while (dash < parts.size() && parts[dash] != "-")
            ++dash;
        if (parts.size() < 5 || dash + 2 >= parts.size()) continue;
        mounts.push_back(
            {unescape(parts[4]), parts[dash + 1], unescape(parts[dash + 2]), unescape(parts[3])});
    }
    return mounts;
}

std::vector<TMount> ReadMounts() {
    std::ifstream in("/proc/self/mountinfo");
    return ParseMountInfo(std::string(std::istreambuf_iterator<char>(in), {}));
}

// Later lines are mounted over earlier ones at the same point, so the last match is kept.
std::optional<TMount> MountAt(const std::vector<TMount>& mounts, std::string_view path) {
    std::optional<TMount> found;
    for (const TMount& m : mounts) {
        if (m.mountPoint == path) found = m;
    }
    return found;
}

std::optional<TMount> MountOfSource(const std::vector<TMount>& mounts, std::string_view source) {
    // The first mount of the source is returned, even when it is mounted in several places.
    for (const TMount& m : mounts) {
        if (m.source == source) return m;
    }
    return std::nullopt;
}

bool MayBeNtfs(const TMount& mount) {
    // ntfs-3g mounts a device as fuseblk and an image file as fuse.
    return mount.fsType == "ntfs" || mount.fsType == "ntfs3" || mount.fsType == "fuseblk" ||
           mount.fsType == "fuse";
}

} // namespace duskmap
