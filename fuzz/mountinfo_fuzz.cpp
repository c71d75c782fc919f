// SPDX-License-Identifier: MIT
// Any text as /proc/self/mountinfo, and the lookups made over what it gives.
#include <cstdint>
#include <string_view>

#include "platform/mounts.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace duskmap;
    const std::vector<TMount> mounts =
        ParseMountInfo(std::string_view(reinterpret_cast<const char*>(data), size));
    for (const TMount& m : mounts) {
        (void)MountAt(mounts, m.mountPoint);
        (void)MountOfSource(mounts, m.source);
        (void)MayBeNtfs(m);
    }
    return 0;
}
