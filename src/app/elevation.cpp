#include "app/elevation.h"

#include <unistd.h>

namespace duskmap {

bool TRootElevation::IsElevated(bool runningAsSwitch) const {
    return runningAsSwitch || ::geteuid() == 0;
}

bool TRootElevation::RelaunchElevated(const std::string&, const std::vector<std::string>&) {
    return false;
}

bool ShouldRelaunchElevated(bool adminSwitch, bool runAsAdminAtStart, bool elevated) {
    return (adminSwitch || runAsAdminAtStart) && !elevated;
}

} // namespace duskmap
