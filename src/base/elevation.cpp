// SPDX-License-Identifier: MIT
#include "base/elevation.h"

#include <unistd.h>

#include "base/debug_log.h"

namespace duskmap {

bool TRootElevation::IsElevated(bool runningAsSwitch) const {
    // The switch or root is taken as elevated without running the probe; with no probe set, anyone
    // else counts as not elevated.
    if (runningAsSwitch || ::geteuid() == 0) return true;
    return probe_ && probe_();
}

bool TRootElevation::RelaunchElevated(const std::string&, const std::vector<std::string>&) {
    DebugLogNoThrow("No elevated relaunch: NTFS drives are read through the MFT helper");
    return false;
}

bool ShouldRelaunchElevated(bool adminSwitch, bool runAsAdminAtStart, bool elevated) {
    return (adminSwitch || runAsAdminAtStart) && !elevated;
}

} // namespace duskmap
