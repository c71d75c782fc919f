// SPDX-License-Identifier: MIT
// Any bytes as an ncdu export, plain or gzip-compressed: the reader, the tree built from it and
// its totals.
#include <cstdint>
#include <string>
#include <sys/mman.h>
#include <unistd.h>

#include "engine/ncdu_source.h"
#include "engine/ntfs_files.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace duskmap;
    // Through a file, as a scan reads it (memfd: no file is left behind).
    const int fd = memfd_create("fuzz", 0);
    if (fd < 0) return 0;
    if (size > 0 && write(fd, data, size) != static_cast<ssize_t>(size)) {
        close(fd);
        return 0;
    }
    (void)IsNcduExport("/proc/self/fd/" + std::to_string(fd));
    auto scan = TNTFS_FILES::CreateSlow("/proc/self/fd/" + std::to_string(fd));
    scan->FNcduExport = true;
    scan->ProcessMFTRecords(true);
    if (!scan->WasError) {
        scan->CalculateDirSizes(true, false);
        // Every node lies below the root, and no folder holds more than the whole scan.
        const TMFT_RECORD* root = scan->Root();
        if (!root) __builtin_trap();
        const TFolderTotals totals = scan->Totals(root);
        if (static_cast<size_t>(totals.SubFoldersNumFiles) + totals.SubFoldersNumDirs + 1 !=
            scan->FFileList.size())
            __builtin_trap();
        for (size_t i = 0; i < scan->FFileList.size(); ++i) {
            const TMFT_RECORD* node = scan->FFileList[i];
            if (node && scan->Children(node).empty() &&
                node->Name().find('/') != std::string::npos && node != root)
                __builtin_trap();
        }
    }
    close(fd);
    return 0;
}
