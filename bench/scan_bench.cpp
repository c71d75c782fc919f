// SPDX-License-Identifier: MIT
// Memory and time of a scan: peak resident memory added by the scan divided by its node count.
//   scan_bench FOLDER          walk a real folder
//   scan_bench --synthetic N   N nodes made in memory as a walk makes them (names of 15 bytes)
//   scan_bench --progress FOLDER   also the percentage shown when 10, 25, 50, 75 and 90 % of the
//                                  entries were read, and how long the bar stood at 99 or more
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <sys/resource.h>
#include <utility>
#include <vector>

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
    const bool progress = std::strcmp(argv[1], "--progress") == 0 && argc > 2;
    auto scan = duskmap::TNTFS_FILES::CreateSlow(synthetic ? "/synthetic" : argv[progress ? 2 : 1]);
    // percentage, entries read, seconds since the start
    std::vector<std::pair<std::pair<int32_t, int64_t>, double>> reports;
    if (progress) {
        scan->OnProgress = [&](int32_t percent, int64_t files, int64_t folders) {
            reports.push_back(
                {{percent, files + folders},
                 std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count()});
        };
    }
    if (synthetic) {
        duskmap::bench::synthesize(*scan, argc > 2 ? std::stoull(argv[2]) : 1000000);
    } else {
        scan->ProcessMFTRecords(true);
    }
    if (progress && !reports.empty()) {
        const int64_t total = reports.back().first.second;
        const double end = reports.back().second;
        std::printf("percent_at");
        for (const int share : {10, 25, 50, 75, 90}) {
            for (const auto& [report, when] : reports) {
                if (report.second * 100 >= total * share) {
                    std::printf(" %d:%d", share, report.first);
                    break;
                }
            }
        }
        double high = end;
        for (const auto& [report, when] : reports) {
            if (report.first >= 99) {
                high = when;
                break;
            }
        }
        std::printf("\nseconds_at_99_or_more %.3f of %.3f\n", end - high, end);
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
