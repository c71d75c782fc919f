// SPDX-License-Identifier: MIT
#include "engine/tree_order.h"

#include "engine/upcase.h"

namespace duskmap {

namespace {

// Upper bound on parent links followed, so a chain that loops back on itself still ends.
constexpr int kMaxLinks = 256;

} // namespace

int CompareNames(const TMFT_RECORD* a, const TMFT_RECORD* b) {
    return CompareUpcase(a->Filename(), a->FilenameLen(), b->Filename(), b->FilenameLen());
}

bool IsAncestorOf(const TMFT_RECORD* a, const TMFT_RECORD* b) {
    // Starts at b's parent, so a node is never its own ancestor. A nil b gives false, unless a is
    // nil too.
    const TMFT_RECORD* link = b ? b->ParentMFTRec : nullptr;
    for (int i = 0; i < kMaxLinks; ++i) {
        if (link == a) return true;
        if (!link) return false;
        link = link->ParentMFTRec;
    }
    return false;
}

} // namespace duskmap
