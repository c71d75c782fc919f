// SPDX-License-Identifier: MIT
#pragma once

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "engine/ntfs_files.h"

namespace duskmap::test {

// Scans a folder or CSV file and calculates the sizes, as the scan command does.
inline std::unique_ptr<TNTFS_FILES> ScanAndTotal(const std::string& source) {
    auto scan = TNTFS_FILES::CreateSlow(source);
    scan->ProcessMFTRecords(true);
    scan->CalculateDirSizes(true, IsCsvPath(source));
    return scan;
}

// Adds a node as a folder walk makes it: the root (no parent) is number 5, the others 24, 25, ...
// in order; sizes as given (allocation equal to the size unless told).
inline PMFT_RECORD AddNode(TNTFS_FILES& scan, const TMFT_RECORD* parent, std::string_view name,
                           bool folder, uint64_t size = 0,
                           std::optional<uint64_t> alloc = std::nullopt) {
    TScanItem item;
    // 25 for the first node below the root, as numbers were given before.
    item.facts.SetRecNo(parent ? 25 + scan.FFileList.size() : 5);
    item.facts.SetParentRec(parent ? parent->RecNo() : 0);
    item.facts.SetFileRecFlags(folder ? 2 : 0);
    item.facts.FileSize = size;
    item.facts.AllocSize = alloc.value_or(size);
    item.parent = parent;
    item.name = name;
    return scan.AddItem(item);
}

// A scanner for decoding records handed to it: 1 KiB records, 4 KiB clusters, records records.
inline std::unique_ptr<TNTFS_FILES> RecordScanner(uint64_t records) {
    TNTFS_VOLUME_DATA_BUFFER volume{};
    volume.BytesPerFileRecordSegment = 1024;
    volume.BytesPerCluster = 4096;
    volume.MftValidDataLength = static_cast<int64_t>(1024 * records);
    return TNTFS_FILES::CreateForRecords(volume);
}

// Every node by its full path.
inline std::map<std::string, const TMFT_RECORD*> NodesByPath(const TNTFS_FILES& scan) {
    std::map<std::string, const TMFT_RECORD*> nodes;
    for (size_t i = 0; i < scan.FFileList.size(); ++i) {
        if (const TMFT_RECORD* n = scan.FFileList[i]) nodes[scan.GetFullPath(n)] = n;
    }
    return nodes;
}

} // namespace duskmap::test
