// SPDX-License-Identifier: MIT
// Any file as an MFT source: a dump (with or without trailer) or, when it starts with an NTFS
// boot sector, a volume image; read through the whole pipeline.
#include <cstdint>
#include <string>
#include <sys/mman.h>
#include <unistd.h>

#include "engine/ntfs_files.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace duskmap;
    const int fd = memfd_create("mft", 0);
    if (fd < 0) return 0;
    if (size > 0 && write(fd, data, size) != static_cast<ssize_t>(size)) {
        close(fd);
        return 0;
    }
    const std::string path = "/proc/self/fd/" + std::to_string(fd);
    try {
        auto scan = TNTFS_FILES::Create(path);
        scan->ProcessMFTRecords(true);
        scan->CalculateDirSizes(true, false);
        for (size_t i = 0; i < scan->FFileList.size(); ++i) {
            if (const TMFT_RECORD* node = scan->FFileList[i]) (void)scan->GetFullPath(node);
        }
    } catch (const std::exception&) {
        // Sources that cannot be opened are reported by throwing; that is fine here.
    }
    close(fd);
    return 0;
}
