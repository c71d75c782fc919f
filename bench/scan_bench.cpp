// Memory and time of a scan: peak resident memory added by the scan divided by its node count.
//   scan_bench FOLDER          walk a real folder
//   scan_bench --synthetic N   N nodes made in memory as a walk makes them (names of 15 bytes)
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <sys/resource.h>

#include "engine/ntfs_files.h"
#include "synthetic_scan.h"

namespace {

size_t peakBytes() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return static_cast<size_t>(usage.ru_maxrss) * 1024;
}

} // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: scan_bench FOLDER | --synthetic N\n");
        return 2;
    }
    const size_t before = duskmap::bench::residentBytes();
    const auto start = std::chrono::steady_clock::now();
    const bool synthetic = std::strcmp(argv[1], "--synthetic") == 0;
    auto scan = duskmap::TNTFS_FILES::CreateSlow(synthetic ? "/synthetic" : argv[1]);
    if (synthetic) {
        duskmap::bench::synthesize(*scan, argc > 2 ? std::stoull(argv[2]) : 1000000);
    } else {
        scan->ProcessMFTRecords(true);
    }
    scan->CalculateDirSizes(true, false);
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    const size_t nodes = scan->FFileList.size();
    const size_t peak = peakBytes();
    std::printf("nodes %zu\nseconds %.3f\nsizeof(TMFT_RECORD) %zu\n", nodes, seconds,
                sizeof(duskmap::TMFT_RECORD));
    std::printf("bytes_per_node_reserved %.1f\n",
                static_cast<double>(scan->MemoryReserved()) / static_cast<double>(nodes));
    std::printf("bytes_per_node_peak_rss %.1f\n",
                static_cast<double>(peak - before) / static_cast<double>(nodes));
    return 0;
}
