// SPDX-License-Identifier: MIT
#pragma once

#include "engine/scan_result.h"
#include "platform/file_removal.h"

namespace duskmap {

// The way from the scanned folder down to node, with what the scan saw at each step; a removal
// follows it and refuses where the disk no longer matches.
TItemRoute RouteOf(const TScanResult& scan, const TMFT_RECORD* node);

} // namespace duskmap
