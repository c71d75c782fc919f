// SPDX-License-Identifier: MIT
#include "engine/scan_result.h"

#include <atomic>

namespace duskmap {

uint64_t NextRevision() {
    static std::atomic<uint64_t> last{0};
    return last.fetch_add(1, std::memory_order_relaxed) + 1;
}

const TMFT_RECORD* TScanResult::Root() const {
    // Record 5 is looked up among the folders, not all nodes; the bounds check and the nil check
    // cover an index past FDirList and an entry dropped from it.
    const int64_t index = SearchDirRec(5);
    if (index < 0 || static_cast<size_t>(index) >= FDirList.size()) return nullptr;
    const TMFT_RECORD* root = FDirList[static_cast<size_t>(index)];
    return root && root->IsFolder() ? root : nullptr;
}

int64_t TScanResult::SearchFileRec(uint64_t recNo) const {
    // The index stores 1 + position, with 0 for none, so subtracting 1 turns none into -1 and a
    // stored 3 into position 2. A recNo past the index's end also gives -1.
    return recNo < FFileListIndex.size() ? int64_t{FFileListIndex.Get(recNo)} - 1 : -1;
}

int64_t TScanResult::SearchDirRec(uint64_t recNo) const {
    return recNo < FDirListIndex.size() ? int64_t{FDirListIndex.Get(recNo)} - 1 : -1;
}

std::string TScanResult::GetFullPath(const TMFT_RECORD* node) const {
    if (!node) return {};
    std::vector<std::string_view> names;
    PathNames(node, names);
    // Each name plus one separator is an upper bound of the joined length, so the reserve below
    // covers the whole path in one allocation.
    size_t length = 0;
    for (const std::string_view name : names)
        length += name.size() + 1;
    std::string path;
    path.reserve(length);
    ForEachPathPiece(
        names, [&](std::string_view name) { path += name; }, [&] { path += FPathSeparator; });
    return path;
}

TChildList TScanResult::Children(const TMFT_RECORD* node) const {
    // A folder whose slot is past FFolderData gets an empty list; this covers any folder before
    // the totals exist. The node is dereferenced, so it must not be null.
    if (!node->IsFolder() || folderSlot(node) >= FFolderData.size()) return {};
    const TFolderData& data = FFolderData[folderSlot(node)];
    return TChildList(
        FNodes, std::span<const uint32_t>(FChildren).subspan(data.childStart, data.childCount));
}

TFolderTotals TScanResult::Totals(const TMFT_RECORD* node) const {
    if (node->IsFolder()) {
        return folderSlot(node) < FFolderData.size() ? FFolderData[folderSlot(node)].totals
                                                     : TFolderTotals{};
    }
    TFolderTotals own;
    // A file counts as a folder holding only itself, so both its own and its subtree fields carry
    // its size.
    own.ThisFolderTotSize = own.SubFoldersTotSize = node->FileSize;
    own.ThisFolderTotSizeAlloc = own.SubFoldersTotSizeAlloc = node->AllocSize;
    return own;
}

size_t TScanResult::MemoryReserved() const {
    // Capacities are counted rather than sizes, so the figure covers room that is reserved but not
    // yet used.
    return FNodes.BytesReserved() + FNames.BytesReserved() +
           FDirList.capacity() * sizeof(PMFT_RECORD) + FFileListIndex.BytesReserved() +
           FDirListIndex.BytesReserved() + FFolderData.capacity() * sizeof(TFolderData) +
           FChildren.capacity() * sizeof(uint32_t) + FInodes.capacity() * sizeof(uint64_t);
}

} // namespace duskmap
