// SPDX-License-Identifier: MIT
#include "views/removal_route.h"

#include <vector>

namespace duskmap {

namespace {

// What the scan saw a node as, where its facts tell: a folder it did not enter carries the link
// mark too, like a link to a folder, so those two are left to the inode check.
TItemRoute::TKind kindOf(const TMFT_RECORD& node) {
    const bool link = node.Has(kReparsePoint);
    if (node.IsFolder()) return link ? TItemRoute::TKind::Unknown : TItemRoute::TKind::Folder;
    return link ? TItemRoute::TKind::Link : TItemRoute::TKind::Other;
}

} // namespace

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
    // Kinds and birth times only where the scan read identities from the system (folder walks):
    // other sources' facts (a CSV file, an NTFS record) say nothing reliable of what the system
    // shows now.
    const auto kind = [&scan](const TMFT_RECORD* n) {
        return scan.InodeOf(n) != 0 ? kindOf(*n) : TItemRoute::TKind::Unknown;
    };
    const auto created = [&scan](const TMFT_RECORD* n) {
        return scan.InodeOf(n) != 0 ? n->CreatedDate : 0.0;
    };
    route.topKind = kind(chain.back());
    route.topCreated = created(chain.back());
    for (auto it = chain.rbegin() + 1; it != chain.rend(); ++it)
        route.steps.push_back(
            {std::string((*it)->Name()), scan.InodeOf(*it), kind(*it), created(*it)});
    return route;
}

} // namespace duskmap
