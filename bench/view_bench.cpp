// SPDX-License-Identifier: MIT
// Loading a scan of a million nodes into the folder tree: time to the first painted frame and
// memory the view adds on top of the scan.
#include <cstdio>
#include <fstream>
#include <string>

#include <QApplication>
#include <QElapsedTimer>
#include <QTreeView>

#include "synthetic_scan.h"
#include "views/qt/tree_model.h"

namespace {} // namespace

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication application(argc, argv);
    const size_t count = argc > 1 ? std::stoull(argv[1]) : 1000000;
    auto scan = duskmap::TNTFS_FILES::CreateSlow("/synthetic");
    duskmap::bench::synthesize(*scan, count);
    scan->CalculateDirSizes(true, false);
    QTreeView view;
    view.resize(1200, 800);
    view.setUniformRowHeights(true); // as the window sets it
    view.show();
    QCoreApplication::processEvents();
    const size_t before = duskmap::bench::residentBytes();

    QElapsedTimer timer;
    timer.start();
    duskmap::TTreeModel model;
    view.setModel(&model);
    model.SetScan(scan.get());
    model.sort(duskmap::colSize, Qt::DescendingOrder);
    std::vector<duskmap::TRowRef> first;
    model.Rows()->ChildRows(model.Rows()->TopRow(), first);
    const size_t sorted = duskmap::bench::residentBytes() - before;
    view.expand(model.index(0, 0));
    view.repaint();
    QCoreApplication::processEvents();
    const double seconds = timer.elapsed() / 1000.0;
    const size_t added = duskmap::bench::residentBytes() - before;
    std::printf("%zu nodes: first paint after %.3f s; the view added %.1f MB (%.1f bytes per "
                "node), %.1f MB of it "
                "the sorted order\n",
                count, seconds, added / 1048576.0,
                static_cast<double>(added) / static_cast<double>(count), sorted / 1048576.0);
    return 0;
}
