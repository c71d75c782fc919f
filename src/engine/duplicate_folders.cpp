// SPDX-License-Identifier: MIT
// What the groups of duplicates mean for folders: duplicated bytes and files at and below each
// folder, and folders whose every file has a copy in one other folder.
#include <algorithm>

#include "engine/duplicates.h"
#include "engine/scan_result.h"

namespace duskmap {

namespace {

bool inside(const TMFT_RECORD* node, const TMFT_RECORD* folder) {
    for (const TMFT_RECORD* up = node->ParentMFTRec; up; up = up->ParentMFTRec)
        if (up == folder) return true;
    return false;
}

// Calls f for every name of a copy: its first name and its hard links.
template <typename F> void forEachName(const TDuplicateCopy& copy, F f) {
    f(copy.node);
    for (const TMFT_RECORD* link : copy.links)
        f(link);
}

} // namespace

int32_t TDuplicateResult::FolderIndex(const TMFT_RECORD* folder) const {
    const auto it = folderIndex_.find(folder);
    return it == folderIndex_.end() ? -1 : it->second;
}

int32_t TDuplicateResult::GroupOf(const TMFT_RECORD* node) const {
    const auto it = groupOf_.find(node);
    return it == groupOf_.end() ? -1 : it->second;
}

uint64_t TDuplicateResult::Wasted() const {
    uint64_t total = 0;
    for (const TDuplicateGroup& group : groups_)
        total += group.Wasted();
    return total;
}

size_t TDuplicateResult::DuplicateFiles() const {
    size_t total = 0;
    for (const TDuplicateGroup& group : groups_)
        total += group.copies.size();
    return total;
}

void TDuplicateResult::Refresh(const TScanResult& scan) {
    for (TDuplicateGroup& group : groups_) {
        for (TDuplicateCopy& copy : group.copies) {
            std::erase_if(copy.links, [](const TMFT_RECORD* n) { return n->Deleted(); });
            // A removed first name hands the copy to a name that is left.
            if (copy.node && copy.node->Deleted()) {
                copy.node = copy.links.empty() ? nullptr : copy.links.front();
                if (copy.node) copy.links.erase(copy.links.begin());
            }
        }
        std::erase_if(group.copies, [](const TDuplicateCopy& c) { return c.node == nullptr; });
    }
    std::erase_if(groups_, [](const TDuplicateGroup& g) { return g.copies.size() < 2; });
    std::stable_sort(groups_.begin(), groups_.end(),
                     [](const TDuplicateGroup& a, const TDuplicateGroup& b) {
                         if (a.Wasted() != b.Wasted()) return a.Wasted() > b.Wasted();
                         if (a.size != b.size) return a.size > b.size;
                         return a.hash < b.hash;
                     });
    indexNames();
    makeFolders(scan);
    markFolderCopies(scan);
}

void TDuplicateResult::indexNames() {
    groupOf_.clear();
    for (size_t g = 0; g < groups_.size(); ++g)
        for (const TDuplicateCopy& copy : groups_[g].copies)
            forEachName(copy, [&](const TMFT_RECORD* n) { groupOf_[n] = static_cast<int32_t>(g); });
}

void TDuplicateResult::makeFolders(const TScanResult& scan) {
    folders_.clear();
    folderIndex_.clear();
    std::vector<const TMFT_RECORD*> chain;
    std::vector<int32_t> holding; // folders holding a name of one copy
    for (const TDuplicateGroup& group : groups_) {
        for (const TDuplicateCopy& copy : group.copies) {
            holding.clear();
            forEachName(copy, [&](const TMFT_RECORD* name) {
                chain.clear();
                for (const TMFT_RECORD* up = name->ParentMFTRec; up; up = up->ParentMFTRec)
                    chain.push_back(up);
                // Top down, so that a parent's entry is made before its children's.
                for (auto it = chain.rbegin(); it != chain.rend(); ++it) {
                    auto [at, made] =
                        folderIndex_.try_emplace(*it, static_cast<int32_t>(folders_.size()));
                    if (made) {
                        TDuplicateFolder& folder = folders_.emplace_back();
                        folder.node = *it;
                        folder.parent = it == chain.rbegin() ? -1 : folderIndex_.at(*(it - 1));
                        folder.files = scan.Totals(*it).SubFoldersNumFiles;
                    }
                    holding.push_back(at->second);
                }
            });
            // Hard links are one copy: a folder holding several names of it counts it once.
            std::sort(holding.begin(), holding.end());
            holding.erase(std::unique(holding.begin(), holding.end()), holding.end());
            for (const int32_t at : holding) {
                folders_[static_cast<size_t>(at)].duplicateBytes += group.size;
                folders_[static_cast<size_t>(at)].duplicateFiles += 1;
            }
        }
    }
    for (size_t i = 0; i < folders_.size(); ++i)
        if (folders_[i].parent >= 0)
            folders_[folders_[i].parent].children.push_back(static_cast<int32_t>(i));
    for (TDuplicateFolder& folder : folders_) {
        std::sort(folder.children.begin(), folder.children.end(), [this](int32_t a, int32_t b) {
            if (folders_[a].duplicateBytes != folders_[b].duplicateBytes)
                return folders_[a].duplicateBytes > folders_[b].duplicateBytes;
            return folders_[a].node->Name() < folders_[b].node->Name();
        });
    }
}

void TDuplicateResult::markFolderCopies(const TScanResult& scan) {
    if (folders_.empty()) return;
    // Files with contents (more than 0 bytes, not a link or device) below each folder that
    // holds duplicates: one walk of the scan from the top, children before their folder.
    std::vector<int64_t> contentFiles(folders_.size(), 0);
    struct TFrame {
        const TMFT_RECORD* folder;
        TChildList children;
        size_t next;
        int64_t count;
    };
    std::vector<TFrame> stack;
    stack.push_back({folders_.front().node, scan.Children(folders_.front().node), 0, 0});
    while (!stack.empty()) {
        TFrame& top = stack.back();
        if (top.next < top.children.size()) {
            const TMFT_RECORD* child = top.children[top.next++];
            if (child->Deleted()) continue;
            if (child->IsFolder()) {
                stack.push_back({child, scan.Children(child), 0, 0});
            } else if (child->FileSize > 0 && !child->Has(kReparsePoint) && !child->Has(kSystem)) {
                ++top.count;
            }
            continue;
        }
        const TFrame done = top;
        stack.pop_back();
        if (const int32_t at = FolderIndex(done.folder); at >= 0) contentFiles[at] = done.count;
        if (!stack.empty()) stack.back().count += done.count;
    }

    // The names of duplicates directly in each folder.
    std::vector<std::vector<const TMFT_RECORD*>> direct(folders_.size());
    for (const TDuplicateGroup& group : groups_)
        for (const TDuplicateCopy& copy : group.copies)
            forEachName(copy, [&](const TMFT_RECORD* n) {
                if (const int32_t at = FolderIndex(n->ParentMFTRec); at >= 0)
                    direct[at].push_back(n);
            });
    const auto namesBelow = [&](int32_t folder) {
        std::vector<const TMFT_RECORD*> names;
        std::vector<int32_t> pending{folder};
        while (!pending.empty()) {
            const int32_t f = pending.back();
            pending.pop_back();
            names.insert(names.end(), direct[f].begin(), direct[f].end());
            pending.insert(pending.end(), folders_[f].children.begin(), folders_[f].children.end());
        }
        return names;
    };
    // Whether name has a copy (another inode of its group) inside folder.
    const auto copyInside = [&](const TMFT_RECORD* name, const TMFT_RECORD* folder) {
        for (const TDuplicateCopy& copy : groups_[GroupOf(name)].copies) {
            bool same = false, found = false;
            forEachName(copy, [&](const TMFT_RECORD* n) {
                same = same || n == name;
                found = found || inside(n, folder);
            });
            if (found && !same) return true;
        }
        return false;
    };

    for (size_t f = 0; f < folders_.size(); ++f) {
        TDuplicateFolder& folder = folders_[f];
        folder.copyOf = nullptr;
        if (contentFiles[f] == 0 || folder.duplicateFiles != contentFiles[f]) continue;
        const std::vector<const TMFT_RECORD*> names = namesBelow(static_cast<int32_t>(f));
        if (names.empty()) continue;
        // The other folder holds a copy of the first name: try that copy's folders, the
        // closest first, up to (not into) a folder that holds this one.
        const TMFT_RECORD* first = names.front();
        for (const TDuplicateCopy& copy : groups_[GroupOf(first)].copies) {
            forEachName(copy, [&](const TMFT_RECORD* n) {
                if (folder.copyOf || n == first || inside(n, folder.node)) return;
                for (const TMFT_RECORD* g = n->ParentMFTRec; g && !folder.copyOf;
                     g = g->ParentMFTRec) {
                    if (g == folder.node || inside(folder.node, g)) break;
                    if (std::all_of(names.begin(), names.end(),
                                    [&](const TMFT_RECORD* m) { return copyInside(m, g); }))
                        folder.copyOf = g;
                }
            });
            if (folder.copyOf) break;
        }
    }
}

} // namespace duskmap
