// SPDX-License-Identifier: MIT
// A burst of new files under a watched tree: what following it costs against walking the
// affected folders again, and the longest time the event loop was kept from turning.
//   live_bench [files] [folders]   (defaults 100000 files in 100 new folders)
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <string>
#include <sys/resource.h>
#include <thread>
#include <time.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTimer>

#include "engine/live_update.h"
#include "engine/ntfs_files.h"
#include "gui/removal_watch.h"
#include "views/tree_rows.h"

namespace fs = std::filesystem;
using namespace duskmap;

namespace {

// Sums the user and system time of all threads. The tv_usec parts are added before dividing, so
// 700000 + 600000 microseconds contributes 1.3 s.
double processCpu() {
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// Gives CPU time for the calling thread only. The writer thread measures its own time with it, and
// the main thread measures its event-loop time.
double threadCpu() {
    timespec t{};
    ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

// Creates or truncates the file and writes four bytes. A failed open is skipped without notice,
// and the write's result is ignored.
void touch(const fs::path& path) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd >= 0) {
        [[maybe_unused]] const auto written = ::write(fd, "data", 4);
        ::close(fd);
    }
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const int files = argc > 1 ? std::atoi(argv[1]) : 100000;
    const int folders = argc > 2 ? std::atoi(argv[2]) : 100;
    // mkdtemp replaces the XXXXXX in place, so the pattern has to be a writable array.
    char pattern[] = "/tmp/live-bench-XXXXXX";
    const fs::path root = ::mkdtemp(pattern);
    // The 2000 existing files are spread round-robin over 20 folders: f0 goes to old0, f1 to old1,
    // and so on, giving 100 files per folder.
    for (int i = 0; i < 20; ++i)
        fs::create_directories(root / ("old" + std::to_string(i)));
    for (int i = 0; i < 2000; ++i) // what was there before
        touch(root / ("old" + std::to_string(i % 20)) / ("f" + std::to_string(i)));
    // The tree is scanned before watching starts, so the burst of new files is the only change the
    // watch has to follow.
    auto scan = TNTFS_FILES::CreateSlow(root.string());
    scan->ProcessMFTRecords();
    scan->CalculateDirSizes(true, false);
    TTreeRows rows(*scan);
    TRemovalWatch watch;
    if (!watch.Start(QString::fromStdString(root.string()), *scan, rows)) {
        std::fprintf(stderr, "cannot watch: %s\n", watch.Error().toUtf8().constData());
        return 1;
    }
    // The event loop's longest stop: a 5 ms timer that notes how late it comes.
    QElapsedTimer sinceTick;
    qint64 longest = 0;
    QTimer probe;
    probe.setInterval(5);
    // restart returns the milliseconds since the previous restart and resets the timer. longest
    // therefore becomes the widest gap between ticks, including any time the loop was blocked.
    QObject::connect(&probe, &QTimer::timeout,
                     [&] { longest = std::max(longest, sinceTick.restart()); });
    sinceTick.start();
    probe.start();

    double writerCpu = 0;
    bool written = false;
    const double cpuBefore = processCpu();
    QElapsedTimer wall;
    wall.start();
    // Folder d<f> gets files n<f>, n<f+folders>, and so on. With 100000 files in 100 folders, d0
    // holds n0, n100, ..., n99900, which is 1000 files.
    std::thread writer([&] {
        const double start = threadCpu();
        for (int f = 0; f < folders; ++f) {
            const fs::path folder = root / "new" / ("d" + std::to_string(f));
            fs::create_directories(folder);
            for (int i = f; i < files; i += folders)
                touch(folder / ("n" + std::to_string(i)));
        }
        writerCpu = threadCpu() - start;
        written = true;
    });
    // Until everything written is in the tree; the loop sleeps between events.
    const uint64_t expected = static_cast<uint64_t>(files) + 2000;
    bool gaveUp = false;
    QTimer check;
    check.setInterval(100);
    // Every 100 ms after the writer finishes, this checks whether the root's totals have reached
    // the expected count and the watch has nothing pending. It gives up after 120 s.
    QObject::connect(&check, &QTimer::timeout, [&] {
        if (!written) return;
        const TFolderTotals t = scan->Totals(scan->Root());
        // The expected count is the new files plus the 2000 files that existed before.
        if (static_cast<uint64_t>(t.SubFoldersNumFiles) == expected && !watch.Pending())
            app.quit();
        if (wall.elapsed() > 120000) {
            std::fprintf(stderr, "gave up: %d files in the tree, %zu folders looked at\n",
                         t.SubFoldersNumFiles, watch.FoldersLookedAt());
            gaveUp = true;
            app.quit();
        }
    });
    check.start();
    // This is the main thread's CPU time spent while the event loop ran.
    const double mainBefore = threadCpu();
    app.exec();
    const double mainCpu = threadCpu() - mainBefore;
    // The writer is joined on both paths before main returns.
    if (gaveUp) {
        writer.join();
        return 1;
    }
    writer.join();
    // Subtracting the writer's own CPU time leaves the cost of following the changes across the
    // window thread and every other thread.
    const double liveCpu = processCpu() - cpuBefore - writerCpu;
    const double liveWall = static_cast<double>(wall.elapsed()) / 1000;
    probe.stop();

    // The same folders walked again, as a refresh or a new scan of them would.
    const double rescanBefore = processCpu();
    // Only root/new is walked again, because that is the only part the burst changed.
    auto fresh = TNTFS_FILES::CreateSlow((root / "new").string());
    fresh->ProcessMFTRecords();
    fresh->CalculateDirSizes(true, false);
    const double rescanCpu = processCpu() - rescanBefore;

    std::printf("files %d in %d folders; followed in %.2f s (wall)\n", files, folders, liveWall);
    std::printf("live cpu %.3f s, rescan of the affected folders %.3f s: ratio %.2f (target <= "
                "1.10)\n",
                liveCpu, rescanCpu, liveCpu / rescanCpu);
    std::printf("of which the window's thread %.3f s, the monitor's and the walks' threads %.3f s\n",
                mainCpu, liveCpu - mainCpu);
    // The probe reports this figure in milliseconds.
    std::printf("longest event-loop block %lld ms (target <= 50); folders looked at %zu\n",
                static_cast<long long>(longest), watch.FoldersLookedAt());
    // The watch is stopped before the watched folder is deleted.
    watch.Stop();
    fs::remove_all(root);
    return 0;
}
