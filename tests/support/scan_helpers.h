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
inline PMFT_RECORD AddNode(TNTFS_FILES& scan, PMFT_RECORD parent, std::string_view name,
                           bool folder, uint64_t size = 0,
                           std::optional<uint64_t> alloc = std::nullopt) {
    PMFT_RECORD n = scan.NewNode();
    n->SetRecNo(parent ? 24 + scan.FFileList.size() : 5);
    n->SetParentRec(parent ? parent->RecNo() : 0);
    n->ParentMFTRec = parent;
    n->SetFileRecFlags(folder ? 2 : 0);
    n->FileSize = size;
    n->AllocSize = alloc.value_or(size);
    scan.SetName(n, name);
    scan.AddFileRec(n);
    if (folder) scan.AddDirRec(n);
    return n;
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
