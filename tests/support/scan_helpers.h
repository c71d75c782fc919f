#pragma once

#include <map>
#include <memory>
#include <string>

#include "engine/ntfs_files.h"

namespace duskmap::test {

// Scans a folder or CSV file and calculates the sizes, as the scan command does.
inline std::unique_ptr<TNTFS_FILES> ScanAndTotal(const std::string& source) {
    auto scan = TNTFS_FILES::CreateSlow(source);
    scan->ProcessMFTRecords(true);
    scan->CalculateDirSizes(true, IsCsvPath(source));
    return scan;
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
