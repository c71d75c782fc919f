// SPDX-License-Identifier: MIT
#pragma once

#include "engine/mft_record.h"

namespace duskmap {

// True when a is on b's parent chain (within 256 links). With a nil, true when b's chain ends
// within 256 links.
bool IsAncestorOf(const TMFT_RECORD* a, const TMFT_RECORD* b);

// Name order of two nodes through the upcase table.
int CompareNames(const TMFT_RECORD* a, const TMFT_RECORD* b);

} // namespace duskmap
