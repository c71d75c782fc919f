// SPDX-License-Identifier: MIT
// Where the time of an MFT scan goes, phase by phase, beside the floor of reading the $MFT's
// bytes: user, system and wall seconds of each, best of five warm runs.
//   mft_bench IMAGE_OR_DEVICE_OR_DUMP
#include <chrono>
#include <cstdio>
#include <string>
#include <sys/resource.h>
#include <vector>

#include "engine/mapped_reader.h"
#include "engine/mft_source.h"
#include "engine/ntfs_files.h"
#include "engine/ntfs_volume.h"
#include "filetypes/file_type_stats.h"

namespace {

using Clock = std::chrono::steady_clock;

// Subtracting one sample from another gives the elapsed time, field by field.
struct TTimes {
    double user = 0, sys = 0, wall = 0;
    TTimes operator-(const TTimes& o) const { return {user - o.user, sys - o.sys, wall - o.wall}; }
};

TTimes now() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    // Turns a timeval into seconds, so 1 s plus 250000 microseconds gives 1.25.
    const auto seconds = [](timeval t) { return static_cast<double>(t.tv_sec) + t.tv_usec / 1e6; };
    return {seconds(usage.ru_utime), seconds(usage.ru_stime),
            std::chrono::duration<double>(Clock::now().time_since_epoch()).count()};
}

} // namespace

int main(int argc, char** argv) {
    using namespace duskmap;
    if (argc < 2) {
        std::fprintf(stderr, "usage: mft_bench IMAGE_OR_DEVICE_OR_DUMP\n");
        return 2;
    }
    const std::string source = argv[1];
    // The first four names match the spans t[0]→t[1] through t[3]→t[4]; "all" covers t[0]→t[4].
    const char* names[] = {"open", "read+decode+merge", "folder sizes", "file types", "all"};
    // Every best value starts at 1e9 so that the first run replaces it.
    TTimes best[5];
    for (auto& b : best)
        b = {1e9, 1e9, 1e9};
    size_t nodes = 0;
    for (int run = 0; run < 5; ++run) {
        TTimes t[6];
        t[0] = now();
        auto scan = TNTFS_FILES::Create(source);
        t[1] = now();
        scan->ProcessMFTRecords(true);
        // A failed scan ends the benchmark with status 1.
        if (scan->WasError) {
            std::fprintf(stderr, "scan failed: %s\n", scan->ErrorMEssage.c_str());
            return 1;
        }
        t[2] = now();
        scan->CalculateDirSizes(true, false);
        t[3] = now();
        TFileTypeStats stats;
        stats.UpdateFileTypeStats(*scan, nullptr);
        t[4] = now();
        // The node count is taken from the last run.
        nodes = scan->FFileList.size();
        // Each phase keeps its own lowest user plus system time. The best rows can therefore come
        // from different runs, and "all" need not equal their sum.
        for (int p = 0; p < 4; ++p) {
            const TTimes d = t[p + 1] - t[p];
            if (d.user + d.sys < best[p].user + best[p].sys) best[p] = d;
        }
        const TTimes all = t[4] - t[0];
        if (all.user + all.sys < best[4].user + best[4].sys) best[4] = all;
    }
    // The floors: the bytes of every record that a decoder reads (its first 512) touched where
    // the page cache holds them, and the whole $MFT read into a buffer; best of five.
    TTimes floors[2] = {{1e9, 1e9, 1e9}, {1e9, 1e9, 1e9}};
    // The sums are stored in a volatile so that the reads count as observable work.
    volatile uint64_t sink = 0;
    for (int run = 0; run < 5; ++run) {
        auto mft = TMftSource::Open(source);
        const int fd = mft->Handle();
        // R is the record size in bytes. With 1 GiB of valid data and R = 1024, total is 1,048,576
        // records.
        const uint64_t R = mft->VolumeData().BytesPerFileRecordSegment;
        const uint64_t total = static_cast<uint64_t>(mft->VolumeData().MftValidDataLength) / R;
        // Kind 0 maps the records into memory, and kind 1 reads them into the buffer with ReadAt.
        for (int kind = 0; kind < 2; ++kind) {
            const TTimes t0 = now();
            TMappedReader mapped(fd);
            // The buffer holds one batch of up to 512 records.
            std::vector<uint8_t> buffer(512 * R);
            uint64_t sum = 0;
            // The walk goes in batches of up to 512 records. GetRecordPos2 gives a position and
            // how many records follow it in a row. For a dump, records lie end to end at next * R,
            // and everything left counts as available.
            for (uint64_t next = 0, batch = 0; next < total; ++batch) {
                uint64_t available = 0;
                const uint64_t position =
                    !mft->IsDump() ? mft->GetRecordPos2(next, available) : next * R;
                if (mft->IsDump()) available = total - next;
                // A position of 1, or no records available, ends the walk early.
                if (position == 1 || available == 0) break;
                const uint64_t n = std::min<uint64_t>(available, 512);
                const uint8_t* records = buffer.data();
                if (kind == 0) {
                    records = mapped.View(position, n * R, batch);
                    if (!records) break;
                    mapped.Release(batch);
                } else {
                    ReadAt(fd, position, buffer.data(), n * R);
                }
                // One byte is touched every 64 bytes within each record's first 512. With R =
                // 1024, that is offsets 0, 64, ..., 448, or 8 bytes per record.
                for (uint64_t i = 0; i < n; ++i) {
                    for (uint64_t line = 0; line < std::min<uint64_t>(R, 512); line += 64)
                        sum += records[i * R + line];
                }
                next += n;
            }
            sink = sink + sum;
            // Each floor is kept by its lowest user plus system time, the same rule used for the
            // phases.
            const TTimes d = now() - t0;
            if (d.user + d.sys < floors[kind].user + floors[kind].sys) floors[kind] = d;
        }
    }
    std::printf("%zu nodes, best of five\n%-30s %8s %8s %8s %8s\n", nodes, "phase", "user s",
                "sys s", "cpu s", "wall s");
    const auto row = [](const char* name, const TTimes& t) {
        std::printf("%-30s %8.4f %8.4f %8.4f %8.4f\n", name, t.user, t.sys, t.user + t.sys, t.wall);
    };
    for (int p = 0; p < 5; ++p)
        row(names[p], best[p]);
    // The two floor rows follow the phase rows in the same columns.
    row("floor: records' bytes mapped", floors[0]);
    row("floor: the $MFT read (pread)", floors[1]);
    return 0;
}
