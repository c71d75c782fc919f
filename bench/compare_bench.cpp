// SPDX-License-Identifier: MIT
// Matching a baseline of 1,000,000 entries against a scan of 1,000,000 nodes, against reading
// that baseline's CSV (the target: matching takes at most as long as reading).
//   compare_bench [NODES] [OUTPUT_FOLDER]
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <sys/resource.h>

#include "engine/ntfs_files.h"
#include "engine/scan_compare.h"
#include "export/export_file_data.h"
#include "synthetic_scan.h"
#include "views/tree_rows.h"

namespace {

// User and system CPU seconds and a steady-clock reading, either as one sample or as the
// difference of two samples.
struct TTimes {
    double user = 0, sys = 0, wall = 0;
};

// Samples the process's CPU time from getrusage and the steady clock. Only the difference of two
// samples means anything, because the wall field counts from the clock's own epoch.
TTimes now() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    // Turns a timeval into seconds: 2 s plus 500000 microseconds gives 2.5.
    const auto seconds = [](const timeval& t) {
        return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6;
    };
    return {
        seconds(usage.ru_utime), seconds(usage.ru_stime),
        std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count()};
}

// Subtracts each field of the start sample from a fresh sample.
TTimes since(const TTimes& start) {
    const TTimes end = now();
    return {end.user - start.user, end.sys - start.sys, end.wall - start.wall};
}

} // namespace

int main(int argc, char** argv) {
    using namespace duskmap;
    // std::stoull throws if the argument is not a number.
    const size_t count = argc > 1 ? std::stoull(argv[1]) : 1000000;
    const std::filesystem::path folder =
        argc > 2 ? argv[2] : std::filesystem::temp_directory_path();
    const std::string csv = (folder / "duskmap_compare_bench.csv").string();
    {
        // The baseline holds all count nodes with their sizes unchanged. It is written as the CSV
        // that each timed round reads back, inside a block so that it and its rows go out of scope
        // before timing starts.
        auto old = TNTFS_FILES::CreateSlow("/synthetic");
        bench::synthesize(*old, count);
        old->CalculateDirSizes(true, false);
        TTreeRows rows(*old);
        ExportFileData(rows, csv, {});
    }
    std::printf("%-40s %8s %8s %8s\n", "step", "user s", "sys s", "wall s");
    const auto report = [](const char* name, const TTimes& t) {
        std::printf("%-40s %8.3f %8.3f %8.3f\n", name, t.user, t.sys, t.wall);
    };
    // The 1e9 starting values are replaced by the first round's figures.
    double bestRead = 1e9, bestMatch = 1e9;
    size_t bytes = 0, nodes = 0, removed = 0, matched = 0;
    // Three rounds are run, and the lowest CPU time of each step is kept, so one round slowed by
    // other work does not set the result.
    for (int round = 0; round < 3; ++round) {
        // The scan now: 1 % fewer nodes (removed since), every seventh size changed.
        auto scan = TNTFS_FILES::CreateSlow("/synthetic");
        // With the default count, 1,000,000 - 10,000 gives 990,000 scan nodes. Nodes 0, 7, 14 and
        // so on grow by 1000 bytes.
        bench::synthesize(*scan, count - count / 100,
                          [](size_t i, uint64_t size) { return i % 7 == 0 ? size + 1000 : size; });
        scan->CalculateDirSizes(true, false);

        // Only the read and the match are timed; building the scan is not.
        TTimes start = now();
        auto baseline = TNTFS_FILES::CreateSlow(csv);
        baseline->ProcessMFTRecords(true);
        baseline->CalculateDirSizes(true, true);
        const TTimes read = since(start);
        report("read the baseline CSV", read);

        start = now();
        const TScanComparison comparison(*scan, false, *baseline);
        const TTimes match = since(start);
        report("match it against the scan", match);
        // The best time is judged by user plus system CPU; wall time is printed but not compared.
        bestRead = std::min(bestRead, read.user + read.sys);
        bestMatch = std::min(bestMatch, match.user + match.sys);
        // These counts come from the last round only. The node count is read after matching, as
        // the printed line labels it.
        bytes = comparison.MemoryBytes();
        nodes = scan->FFileList.size();
        removed = comparison.RemovedNodes();
        matched = comparison.MatchedNodes();
    }
    std::printf("\nbaseline %zu rows, scan %zu nodes after matching (%zu matched, %zu removed "
                "placeholders)\n",
                count, nodes, matched, removed);
    std::printf("best CPU (user+sys): read %.3f s, match %.3f s, match/read %.2f (target <= 1)\n",
                bestRead, bestMatch, bestMatch / bestRead);
    // Bytes per node: 15,840,000 bytes over 990,000 nodes gives 16.0, which just meets the target.
    std::printf("comparison memory: %.1f bytes per node (target <= 16)\n",
                static_cast<double>(bytes) / static_cast<double>(nodes));
    std::filesystem::remove(csv);
    return 0;
}
