// SPDX-License-Identifier: MIT
#pragma once

#include <cstdint>

namespace duskmap {

// Unix time to TDateTime (days since 1899-12-30). One conversion for the scan and for the checks
// made later against what it saw, so that equal times compare equal.
inline double UnixToDateTime(int64_t seconds, uint32_t nanoseconds) {
    return 25569.0 + (static_cast<double>(seconds) + nanoseconds / 1e9) / 86400.0;
}

} // namespace duskmap
