// SPDX-License-Identifier: MIT
// Photographs the window for the docs: scans FOLDER, optionally shows the File View after a
// search, and writes the window as a PNG. Test support only; tools/screenshot.sh runs it.
// Usage: window_shot [--files=TEXT] [--path] [--limit=N] [--width=PIXELS] [--zoom=PATH]
//        [--compare=BASELINE] [--duplicates=MIN] FOLDER OUT.png
// --zoom=PATH selects the row of PATH in the tree and zooms the treemap into its folder.
// --compare=BASELINE compares the scan with BASELINE, colours the treemap by change and opens
// the folders where something changed.
// --duplicates=MIN finds duplicate files of MIN bytes or more (64K, 1M, ...) and shows the
// Duplicates tab with the largest group open and chosen, and the folders that hold them.
// --theme=N applies the appearance N (0 Auto, 1 Light, 2 Dark) and selects a row of the tree.
// --colours photographs the colours dialog over the scanned window instead of the window.
#include <cstdio>
#include <functional>

#include <QApplication>
#include <QElapsedTimer>
#include <QHeaderView>
#include <QLineEdit>
#include <QRadioButton>
#include <QTabWidget>
#include <QTreeView>
#include <QWindow>

#include "gui/duplicates_panel.h"
#include "gui/colors_dialog.h"
#include "gui/file_view.h"
#include "gui/folder_tree.h"
#include "gui/main_window.h"
#include "gui/theme.h"
#include "gui/treemap_panel.h"
#include "views/qt/duplicate_models.h"
#include "views/qt/file_list_model.h"
#include "views/qt/tree_model.h"
#include "views/qt/type_icons.h"

namespace {

template <typename F> void waitFor(F done, int milliseconds) {
    QElapsedTimer timer;
    timer.start();
    while (!done() && timer.elapsed() < milliseconds)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
}

} // namespace

int main(int argc, char** argv) {
    using namespace duskmap;
    QApplication application(argc, argv);
    application.setStyle("Fusion");
    ChooseIconTheme();
    QString text, folder, out, zoom, baseline, duplicates;
    bool files = false, path = false, colours = false;
    int limit = 1000, width = 0, theme = -1;
    for (const QString& argument : application.arguments().mid(1)) {
        if (argument.startsWith("--files=")) {
            files = true;
            text = argument.mid(8);
        } else if (argument == "--path") {
            path = true;
        } else if (argument.startsWith("--limit=")) {
            limit = argument.mid(8).toInt();
        } else if (argument.startsWith("--zoom=")) {
            zoom = argument.mid(7);
        } else if (argument.startsWith("--compare=")) {
            baseline = argument.mid(10);
        } else if (argument.startsWith("--duplicates=")) {
            duplicates = argument.mid(13);
        } else if (argument.startsWith("--theme=")) {
            theme = argument.mid(8).toInt();
        } else if (argument == "--colours") {
            colours = true;
        } else if (argument.startsWith("--width=")) {
            width = argument.mid(8).toInt();
        } else if (folder.isEmpty()) {
            folder = argument;
        } else {
            out = argument;
        }
    }
    if (folder.isEmpty() || out.isEmpty()) {
        std::fprintf(stderr,
                     "usage: window_shot [--files=TEXT] [--path] [--limit=N] [--width=PIXELS] "
                     "FOLDER OUT.png\n");
        return 2;
    }
    TfrmDuskmapMain window;
    if (theme >= 0) AppTheme().SetupDuskmapTheme(theme);
    if (width > 0) window.resize(width, window.height());
    window.show();
    waitFor([&] { return window.windowHandle() && window.windowHandle()->isExposed(); }, 3000);
    window.OpenCommandLineSource(folder);
    if (!baseline.isEmpty()) {
        if (!window.CompareWith(baseline)) return 1;
        window.Action("actColourByChange")->setChecked(true);
        TTreeModel& model = *window.Model();
        const std::function<void(const QModelIndex&)> open = [&](const QModelIndex& parent) {
            for (int r = 0; r < model.rowCount(parent); ++r) {
                const QModelIndex index = model.index(r, 0, parent);
                const TRowRef row = model.RowOf(index);
                if (!row.group && row.rec->IsFolder() && model.Rows()->RowChange(row) != 0) {
                    window.Tree()->expand(index);
                    open(index);
                }
            }
        };
        open({});
    }
    if (files) {
        TFileView& view = *window.Files();
        view.SearchBox()->setText(text);
        (path ? view.MatchPath() : view.MatchFilename())->setChecked(true);
        view.SelectMaxFiles(limit);
        window.Pages()->setCurrentWidget(&view);
        waitFor([&] { return view.Loaded() && !view.Loading(); }, 60000);
        // A few rows chosen, so that the selection summary has something to say.
        for (int row = 0; row < 3 && row < view.Model()->rowCount(); ++row)
            view.List()->selectionModel()->select(view.Model()->index(row, 0),
                                                  QItemSelectionModel::Select |
                                                      QItemSelectionModel::Rows);
    }
    waitFor([&] { return window.Treemap()->HasPicture(); }, 10000);
    if (!duplicates.isEmpty()) {
        TDuplicatesPanel& panel = *window.Duplicates();
        window.Pages()->setCurrentWidget(&panel);
        panel.MinimumSize()->setText(duplicates);
        if (!panel.Find()) return 1;
        waitFor([&] { return !panel.Running(); }, 600000);
        const QModelIndex first = panel.GroupsModel()->index(0, 0);
        panel.Groups()->expand(first);
        panel.Groups()->selectionModel()->select(first, QItemSelectionModel::ClearAndSelect |
                                                            QItemSelectionModel::Rows);
        const QModelIndex top = panel.FoldersModel()->index(0, 0);
        for (int r = 0; r < panel.FoldersModel()->rowCount(top); ++r)
            panel.Folders()->expand(panel.FoldersModel()->index(r, 0, top));
        for (QTreeView* view : {panel.Groups(), panel.Folders()})
            for (int c = 1; c < view->model()->columnCount(); ++c)
                view->resizeColumnToContents(c);
    }
    if (!zoom.isEmpty() && window.Model()->Rows()) {
        const TRowRef row = window.Model()->Rows()->FindNodeByPath(zoom.toStdString());
        const QModelIndex index = window.Model()->IndexOf(row);
        if (!index.isValid()) {
            std::fprintf(stderr, "no row for %s\n", qPrintable(zoom));
            return 1;
        }
        // As a user would: the row chosen, the treemap zoomed into its folder, the row framed.
        for (QModelIndex up = index.parent(); up.isValid(); up = up.parent())
            window.Tree()->expand(up);
        window.Tree()->selectionModel()->setCurrentIndex(
            index, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
        window.Tree()->scrollTo(index);
        window.actZoomExecute();
        window.Tree()->selectionModel()->setCurrentIndex(
            index, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    }
    if (theme >= 0 && window.Model()->Rows()) {
        // A selected row and its frame in the treemap show the appearance's highlight.
        const QModelIndex top = window.Model()->index(0, 0);
        const QModelIndex child = window.Model()->index(1, 0, top);
        if (child.isValid())
            window.Tree()->selectionModel()->setCurrentIndex(
                child, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    }
    waitFor([] { return false; }, 500); // icons fetched after the first paint
    if (colours) {
        const TTreemapColors& c = window.Colors();
        TfrmSetColors dialog(
            {c.tm_pallete, c.tm_fileextensions, c.bColorBySize, AppTheme().UITheme()},
            [](int index) { AppTheme().SetupDuskmapTheme(index); }, &window);
        dialog.SelectSwatch(2);
        dialog.show();
        waitFor([&] { return dialog.windowHandle() && dialog.windowHandle()->isExposed(); }, 3000);
        waitFor([] { return false; }, 300);
        if (!dialog.grab().save(out)) {
            std::fprintf(stderr, "cannot write %s\n", qPrintable(out));
            return 1;
        }
        return 0;
    }
    if (!window.grab().save(out)) {
        std::fprintf(stderr, "cannot write %s\n", qPrintable(out));
        return 1;
    }
    return 0;
}
