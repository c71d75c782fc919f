// SPDX-License-Identifier: MIT
#include "views/removal_route.h"

#include <vector>

namespace duskmap {

TItemRoute RouteOf(const TScanResult& scan, const TMFT_RECORD* node) {
    std::vector<const TMFT_RECORD*> chain;
    // A parent loop (possible in a damaged MFT) ends after as many steps as there are nodes.
    for (const TMFT_RECORD* n = node; n && chain.size() <= scan.FFileList.size();
         n = n->ParentMFTRec)
        chain.push_back(n);
    TItemRoute route;
    if (chain.empty()) return route;
    route.top = std::string(chain.back()->Name());
    route.device = scan.Device();
    route.topInode = scan.InodeOf(chain.back());
    for (auto it = chain.rbegin() + 1; it != chain.rend(); ++it)
        route.steps.push_back({std::string((*it)->Name()), scan.InodeOf(*it)});
    return route;
}

} // namespace duskmap
