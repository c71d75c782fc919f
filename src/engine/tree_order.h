#pragma once

#include <stdexcept>

#include "engine/mft_record.h"

namespace duskmap {

class TNTFS_FILES;

// True when a is on b's parent chain (within 256 links). With a nil, true when b's chain ends
// within 256 links.
bool IsAncestorOf(const TMFT_RECORD* a, const TMFT_RECORD* b);

// The ancestors (or the nodes themselves) a' of a and b' of b that share a parent; false when
// there are none.
bool FindSiblingAncestors(const TMFT_RECORD* a, const TMFT_RECORD* b, const TMFT_RECORD*& aOut,
                          const TMFT_RECORD*& bOut);

// Tree order: each folder before its content, siblings by name through the upcase table
// (folders before files in the DirsFirst form); nil entries last. Negative: a first. Two tops
// (both without parent) count as siblings. Throws std::runtime_error("no common ancestors
// found!") when the parent chains never meet (a loop in a damaged MFT).
int ComparePathOrder(const TMFT_RECORD* a, const TMFT_RECORD* b);
int ComparePathOrderDirsFirst(const TMFT_RECORD* a, const TMFT_RECORD* b);
// Larger subtree size first, then ComparePathOrderDirsFirst.
int CompareTotalSizeDesc(const TNTFS_FILES& scan, const TMFT_RECORD* a, const TMFT_RECORD* b);

// Name order of two nodes through the upcase table.
int CompareNames(const TMFT_RECORD* a, const TMFT_RECORD* b);

} // namespace duskmap
