// SPDX-License-Identifier: MIT
// Any file as an ext2/3/4 image: the whole file system read from its tables, totalled, and
// every path made, as a scan of the image does it.
#include <cstdint>
#include <string>
#include <sys/mman.h>
#include <unistd.h>

#include "engine/ext4_source.h"
#include "engine/ntfs_files.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace duskmap;
    const int fd = memfd_create("ext", 0);
    if (fd < 0) return 0;
    if (size > 0 && write(fd, data, size) != static_cast<ssize_t>(size)) {
        close(fd);
        return 0;
    }
    const std::string path = "/proc/self/fd/" + std::to_string(fd);
    auto scan = TNTFS_FILES::CreateSlow(path);
    const TExtSource source{path, path, data && size > 0 && data[0] == 's' ? "/a" : "/", {}};
    scan->FReader = [&source](TNTFS_FILES& s) { ReadExtVolume(s, source); };
    scan->ProcessMFTRecords(true);
    if (!scan->WasError) {
        scan->CalculateDirSizes(true, false);
        for (size_t i = 0; i < scan->FFileList.size(); ++i) {
            if (const TMFT_RECORD* node = scan->FFileList[i]) (void)scan->GetFullPath(node);
        }
    }
    close(fd);
    return 0;
}
