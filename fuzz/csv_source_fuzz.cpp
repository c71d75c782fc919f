// SPDX-License-Identifier: MIT
// Any text as a CSV source: the record splitter, the row reader and the tree built from it.
#include <cstdint>
#include <string>
#include <sys/mman.h>
#include <unistd.h>

#include "engine/csv_format.h"
#include "engine/csv_source.h"
#include "engine/ntfs_files.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace duskmap;
    // The splitter alone: every record lies inside the text and reading always advances.
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    TCsvRecords records(text);
    for (TCsvRecords::TRecord record; records.Next(record);) {
        if (record.offset + record.text.size() > size) __builtin_trap();
    }
    // The whole source through a file, as a scan reads it (memfd: no file is left behind). The
    // name must end in ".csv" for the scanner to read it as CSV.
    const int fd = memfd_create("fuzz", 0);
    if (fd < 0) return 0;
    if (size > 0 && write(fd, data, size) != static_cast<ssize_t>(size)) {
        close(fd);
        return 0;
    }
    const std::string link = "/tmp/duskmap-fuzz-" + std::to_string(getpid()) + ".csv";
    unlink(link.c_str());
    if (symlink(("/proc/self/fd/" + std::to_string(fd)).c_str(), link.c_str()) == 0) {
        auto scan = TNTFS_FILES::CreateSlow(link);
        scan->ProcessMFTRecords(true);
        if (!scan->WasError) {
            scan->CalculateDirSizes(true, true);
            // The paths of the nodes nothing lies below: every name is on one of them, and their
            // lengths add up to about the input's, where every node's path would cost a deep
            // row's length squared.
            for (size_t i = 0; i < scan->FFileList.size(); ++i) {
                const TMFT_RECORD* node = scan->FFileList[i];
                if (node && scan->Children(node).empty()) (void)scan->GetFullPath(node);
            }
        }
        unlink(link.c_str());
    }
    close(fd);
    return 0;
}
