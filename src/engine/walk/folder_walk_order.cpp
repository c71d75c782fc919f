// SPDX-License-Identifier: MIT
#include <algorithm>
#include <utility>

#include "engine/walk/folder_walk.h"

namespace duskmap::walk {

namespace {

// Marks a slot that has no new position yet or whose node has already been moved; it cannot
// collide with a real position, which is always below nodeCount.
constexpr uint32_t kPlaced = UINT32_MAX;

// New position of every slot: a depth-first walk over the folders, each folder's entries in the
// order listed, then its subfolders in the order listed. Each folder record is left with its
// node's new position and its entries' first new position and count.
std::vector<uint32_t> depthFirstPositions(TWalkResult& r) {
    std::vector<uint32_t> position(r.nodeCount, kPlaced);
    // Grouping the chunks by folder record, then by first slot, lets placeEntries find all of a
    // folder's extra chunks with one lower_bound and place them in slot order.
    std::sort(r.chunks.begin(), r.chunks.end(), [](const TWalkChunk& a, const TWalkChunk& b) {
        return a.rec != b.rec ? a.rec < b.rec : a.firstEntry < b.firstEntry;
    });
    uint32_t next = 0;
    // The root's node takes position 0 ahead of every entry, so it later gets record number 5.
    position[r.folders[0].node] = next++;
    const auto placeEntries = [&](uint32_t rec) {
        TFolderRec& folder = r.folders[rec];
        const uint32_t first = next;
        for (uint32_t i = 0; i < folder.entryCount; ++i)
            position[folder.firstEntry + i] = next++;
        if (folder.flags & TFolderRec::kMoreChunks) {
            auto it = std::lower_bound(
                r.chunks.begin(), r.chunks.end(), rec,
                [](const TWalkChunk& chunk, uint32_t value) { return chunk.rec < value; });
            for (; it != r.chunks.end() && it->rec == rec; ++it) {
                for (uint32_t i = 0; i < it->entryCount; ++i)
                    position[it->firstEntry + i] = next++;
            }
        }
        // From here the record holds new positions, and its count covers the first chunk and every
        // extra chunk together, which the parent linking in AdoptWalkResult relies on.
        folder.firstEntry = first;
        folder.entryCount = next - first;
    };
    std::vector<std::pair<uint32_t, uint32_t>> stack; // folder record, subfolders done
    placeEntries(0);
    stack.emplace_back(0, 0);
    while (!stack.empty()) {
        // done is advanced before emplace_back, because a push may reallocate the stack and
        // invalidate these references.
        auto& [rec, done] = stack.back();
        const TFolderRec& folder = r.folders[rec];
        // For example, with subCount 2 the frame pushes its first subfolder, later its second, and
        // is popped on the third visit.
        if (done == folder.subCount) {
            stack.pop_back();
            continue;
        }
        const uint32_t sub = folder.firstSub + done++;
        placeEntries(sub);
        stack.emplace_back(sub, 0);
    }
    for (uint32_t rec = 0; rec < r.folderCount; ++rec)
        r.folders[rec].node = position[r.folders[rec].node];
    return position;
}

// Moves every node and its inode to its new position, following each cycle of the permutation
// once.
void permute(TNodeTable& nodes, TInodeTable& inodes, std::vector<uint32_t>& position) {
    // Each slot belongs to exactly one cycle. For position {2,0,1}, start 0 carries node 0 into
    // slot 2, node 2 into slot 1, and node 1 back into slot 0.
    for (uint32_t start = 0; start < position.size(); ++start) {
        if (position[start] == kPlaced) continue;
        TMFT_RECORD carried = nodes[start];
        uint64_t carriedInode = inodes[start];
        uint32_t at = position[start];
        position[start] = kPlaced;
        while (at != start) {
            std::swap(carried, nodes[at]);
            std::swap(carriedInode, inodes[at]);
            const uint32_t next = position[at];
            position[at] = kPlaced;
            at = next;
        }
        nodes[start] = carried;
        inodes[start] = carriedInode;
    }
}

} // namespace

void AdoptWalkResult(TScanSink& scan, TWalkResult r) {
    // Positions are computed before the permutation because link slots still refer to the old
    // slots.
    std::vector<uint32_t> position = depthFirstPositions(r);

    // Hard links are decided in the final order: the first name counts the allocation.
    std::vector<std::pair<TIdentity, uint32_t>> links;
    links.reserve(r.links.size());
    for (const TWalkLink& link : r.links)
        links.emplace_back(link.id, position[link.slot]);
    r.links = {};
    // Sorting by identity, then new position, groups a file's names with the earliest in walk
    // order first.
    std::sort(links.begin(), links.end(), [](const auto& a, const auto& b) {
        if (a.first.device != b.first.device) return a.first.device < b.first.device;
        if (a.first.inode != b.first.inode) return a.first.inode < b.first.inode;
        return a.second < b.second;
    });

    permute(r.nodes, r.inodes, position);
    // permute has set every entry to kPlaced, so the vector is only freed here.
    position = {};

    for (uint32_t i = 0; i < r.nodeCount; ++i)
        r.nodes[i].SetRecNo(i == 0 ? 5 : 23 + uint64_t{i});
    for (uint32_t rec = 0; rec < r.folderCount; ++rec) {
        const TFolderRec& folder = r.folders[rec];
        PMFT_RECORD parent = &r.nodes[folder.node];
        for (uint32_t i = 0; i < folder.entryCount; ++i) {
            TMFT_RECORD& node = r.nodes[folder.firstEntry + i];
            node.ParentMFTRec = parent;
            node.SetParentRec(parent->RecNo());
        }
    }
    for (size_t i = 1; i < links.size(); ++i) {
        // Only a name that follows another with the same identity is marked, so the first name in
        // each group still counts the allocation.
        if (links[i].first == links[i - 1].first) r.nodes[links[i].second].SetDoNotCountFlag(true);
    }

    // The inodes are copied into one contiguous vector before the block table is released.
    std::vector<uint64_t> inodes(r.nodeCount);
    for (uint32_t i = 0; i < r.nodeCount; ++i)
        inodes[i] = r.inodes[i];
    r.inodes.Release();
    TNodeStore store;
    store.Adopt(r.nodes.Release(), r.nodeCount);
    scan.AddItems(std::move(store), r.names);
    scan.SetIdentities(r.device, std::move(inodes));
}

} // namespace duskmap::walk
