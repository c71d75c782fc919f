// SPDX-License-Identifier: MIT
// The file list's full-path search over a million records: worker threads against one thread in
// the same run, and the time from starting a load in the real File View to its first painted
// rows, with the longest the window thread went without handling its events meanwhile.
// Usage: file_search_bench [RECORDS] [TEXT]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <sys/resource.h>
#include <thread>
#include <vector>

#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QLineEdit>
#include <QRadioButton>
#include <QTimer>
#include <QTreeView>

#include "gui/file_view.h"
#include "synthetic_scan.h"
#include "views/file_search.h"
#include "views/qt/file_list_model.h"

namespace {

struct TTimes {
    double wall = 0, user = 0, sys = 0;
};

double seconds(const timeval& t) {
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6;
}

// Best wall time of three runs of f, with the user and system time of that run (all threads).
template <typename F> TTimes best(F f) {
    TTimes result{1e9, 0, 0};
    for (int run = 0; run < 3; ++run) {
        rusage before{}, after{};
        getrusage(RUSAGE_SELF, &before);
        const auto start = std::chrono::steady_clock::now();
        f();
        const double wall =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        getrusage(RUSAGE_SELF, &after);
        if (wall < result.wall)
            result = {wall, seconds(after.ru_utime) - seconds(before.ru_utime),
                      seconds(after.ru_stime) - seconds(before.ru_stime)};
    }
    return result;
}

void print(const char* what, const TTimes& t, const TTimes& floor) {
    std::printf("  %-34s wall %7.3f s  user %7.3f s  sys %6.3f s  (%.2fx of one thread)\n", what,
                t.wall, t.user, t.sys, t.wall / floor.wall);
}

// Pure arithmetic on n threads against the same amount on one: how many cores the machine gives
// this run now (other work shares them), the ceiling for any speed-up measured beside it.
double parallelCapacity(unsigned n) {
    const auto spin = [] {
        volatile double sum = 0;
        for (int i = 0; i < 20000000; ++i)
            sum = sum + static_cast<double>(i) * 1e-9;
    };
    const TTimes serial = best([&] {
        for (unsigned k = 0; k < n; ++k)
            spin();
    });
    const TTimes parallel = best([&] {
        std::vector<std::thread> threads;
        for (unsigned k = 0; k < n; ++k)
            threads.emplace_back(spin);
        for (std::thread& t : threads)
            t.join();
    });
    return serial.wall / parallel.wall;
}

double threadCpu() {
    rusage usage{};
    getrusage(RUSAGE_THREAD, &usage);
    return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

// One load in the File View: seconds to the first painted rows, the window thread's own CPU
// seconds meanwhile, and its longest gap between two ticks of a 5 ms timer.
struct TLoad {
    double seconds = 0, windowCpu = 0, longestGap = 0;
    int rows = 0;
};

TLoad loadInView(duskmap::TFileView& view) {
    QElapsedTimer ticks;
    double longest = 0;
    QTimer ticker;
    ticker.setInterval(5);
    QObject::connect(&ticker, &QTimer::timeout, [&] {
        longest = std::max(longest, ticks.nsecsElapsed() / 1e9);
        ticks.restart();
    });
    ticker.start();
    ticks.start();
    const double cpu = threadCpu();
    QElapsedTimer timer;
    timer.start();
    QEventLoop loop; // as the window waits: in its event loop
    const auto connection =
        QObject::connect(&view, &duskmap::TFileView::loadingChanged, [&](bool loading) {
            if (!loading) loop.quit();
        });
    view.LoadFileList();
    if (view.Loading()) loop.exec();
    QObject::disconnect(connection);
    view.List()->viewport()->repaint();
    TLoad load;
    load.seconds = timer.nsecsElapsed() / 1e9;
    load.windowCpu = threadCpu() - cpu;
    load.longestGap = std::max(longest, ticks.nsecsElapsed() / 1e9);
    load.rows = view.Model()->rowCount();
    return load;
}

} // namespace

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication application(argc, argv);
    const size_t count = argc > 1 ? std::stoull(argv[1]) : 1000000;
    const std::string text = argc > 2 ? argv[2] : "77.dat"; // about one name in a hundred
    auto scan = duskmap::TNTFS_FILES::CreateSlow("/synthetic");
    duskmap::bench::synthesize(*scan, count);
    scan->CalculateDirSizes(true, false);

    duskmap::TFileSearch search(*scan);
    const TTimes sort = best([&] {
        duskmap::TFileSearch fresh(*scan);
        fresh.SortFileListBySize();
    });
    search.SortFileListBySize();
    const unsigned cores = duskmap::SearchThreadCount();
    std::printf("%zu records, \"%s\" matched against full paths; %u search threads here\n",
                search.Count(), text.c_str(), cores);
    std::printf("  the machine gives this run %.2f of %u cores (%u threads of plain arithmetic "
                "against one)\n",
                parallelCapacity(cores), cores, cores);
    std::printf("  %-34s wall %7.3f s  user %7.3f s  sys %6.3f s  (once a scan)\n", "size order",
                sort.wall, sort.user, sort.sys);
    for (const size_t limit : {size_t{0}, size_t{1000}}) {
        const duskmap::TFileSearchQuery query{text, true, false, limit};
        size_t single = 0, threaded = 0, eight = 0;
        const TTimes one = best([&] { single = SearchFiles(search, query, 1).size(); });
        const TTimes many = best([&] { threaded = SearchFiles(search, query, cores).size(); });
        const TTimes most = best([&] { eight = SearchFiles(search, query, 8).size(); });
        std::printf("limit %s: %zu rows (threads: %zu, eight: %zu)\n", limit ? "1,000" : "ALL",
                    single, threaded, eight);
        print("one thread", one, one);
        print((std::to_string(cores) + " threads (the cores)").c_str(), many, one);
        print("8 threads", most, one);
    }

    duskmap::TFileView view;
    view.resize(1200, 700);
    view.show();
    QCoreApplication::processEvents();
    for (const int limit : {1000, 0}) {
        for (const bool fresh : {true, false}) {
            if (fresh) view.SetScan(scan.get()); // a new scan: the size order is made first
            view.SearchBox()->setText(QString::fromStdString(text));
            view.MatchPath()->setChecked(true);
            view.SelectMaxFiles(limit);
            const TLoad load = loadInView(view);
            std::printf("File View, limit %s, %s: %d rows painted after %.3f s; window thread "
                        "busy %.3f s, longest without events %.3f s\n",
                        limit ? "1,000" : "ALL", fresh ? "first load of a scan" : "again",
                        load.rows, load.seconds, load.windowCpu, load.longestGap);
        }
    }
    view.SetScan(nullptr);
    return 0;
}
