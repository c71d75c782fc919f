// SPDX-License-Identifier: MIT
// The window compared with an earlier scan: saving a baseline, comparing, refusals, the rows.
#include <filesystem>
#include <functional>

#include <QAbstractItemModelTester>
#include <QAction>
#include <QColor>
#include <QFont>
#include <QLabel>
#include <gtest/gtest.h>

#include "engine/scan_compare.h"
#include "gui/file_view.h"
#include "gui/folder_tree.h"
#include "gui/main_window.h"
#include "gui/treemap_panel.h"
#include "placed_rows.h"
#include "temp_dir.h"
#include "treemap/treemap.h"
#include "views/qt/file_list_model.h"
#include "views/qt/tree_model.h"
#include "window_fixture.h"

namespace duskmap {
namespace {

namespace fs = std::filesystem;

QStringList modelTestWarnings;

void collectModelTest(QtMsgType type, const QMessageLogContext& context, const QString& text) {
    if (type != QtDebugMsg &&
        QByteArray(context.category ? context.category : "") == "qt.modeltest")
        modelTestWarnings << text;
}

class CompareWindow : public MainWindow {
  protected:
    // Saves data/ as a baseline, then grows f1.txt, shrinks t1.dat, adds four/new.bin and
    // removes three/t3.dat and the folder four/sub; then scans data/ again.
    QString changeAfterBaseline() {
        EXPECT_TRUE(window.ScanSource(DT_FOLDER, data()));
        const QString baseline = QString::fromStdString((dir / "base.CSV").string());
        {
            TBoxCloser closer;
            EXPECT_TRUE(window.SaveBaseline(baseline));
            EXPECT_EQ(closer.texts, QStringList{"Baseline saved."});
        }
        test::WriteFile(dir / "data" / "four" / "f1.txt", std::string(300, 'x'));
        test::WriteFile(dir / "data" / "three" / "t1.dat", std::string(10, 'y'));
        test::WriteFile(dir / "data" / "four" / "new.bin", std::string(70, 'n'));
        fs::remove(dir / "data" / "three" / "t3.dat");
        fs::remove_all(dir / "data" / "four" / "sub");
        EXPECT_TRUE(window.ScanSource(DT_FOLDER, data()));
        return baseline;
    }
    TRowRef rowOf(const std::string& relative) const {
        return window.Model()->Rows()->FindNodeByPath((dir / "data" / relative).string());
    }
    // The window's rows drawn 800x600 coloured by change, with the rectangle of every row.
    TBitmap24 drawByChange(std::vector<TLaidOutRow>& layout) {
        const TTreeRows& rows = *window.Model()->Rows();
        TTreemapColors colors;
        TTreemapTree tree;
        TTreemapDrawer drawer(rows, colors, &tree);
        TTreemapOptions options;
        options.width = 800;
        options.height = 600;
        options.changes = window.Comparison();
        TBitmap24 bitmap = drawer.DrawTreemap(rows.TopRow(), options, true);
        layout = test::PlacedRows(rows, tree, rows.TopRow());
        return bitmap;
    }
};

TEST_F(CompareWindow, ComparesTheScanWithASavedBaseline) {
    const QString baseline = changeAfterBaseline();
    EXPECT_EQ(window.Comparison(), nullptr);
    ASSERT_TRUE(window.Action("actCompare")->isEnabled());
    ASSERT_TRUE(window.CompareWith(baseline));
    const TScanComparison* comparison = window.Comparison();
    ASSERT_NE(comparison, nullptr);
    EXPECT_EQ(comparison->RemovedNodes(), 3u); // t3.dat, sub and sub/deep.bin

    const struct {
        std::string path;
        TChangeState state;
        int64_t change;
    } kCases[] = {
        {"four/f1.txt", TChangeState::Grown, 200},
        {"three/t1.dat", TChangeState::Shrunk, -990},
        {"four/new.bin", TChangeState::New, 70},
        {"three/t3.dat", TChangeState::Removed, -1000},
        {"four/sub", TChangeState::Removed, -50},
        {"four/f2.txt", TChangeState::Unchanged, 0},
        {"four", TChangeState::Grown, 200 + 70 - 50},
        {"three", TChangeState::Shrunk, -990 - 1000},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.path);
        const TRowRef row = rowOf(c.path);
        ASSERT_TRUE(row);
        EXPECT_EQ(comparison->State(row.rec), c.state);
        EXPECT_EQ(comparison->Change(row.rec), c.change);
    }
    // The removed folder is a row of the tree, counting nothing now.
    const QModelIndex four = find(window.Model()->index(0, 0), "four");
    EXPECT_TRUE(names(four).contains("sub"));

    // Compared again (the scan is made anew first), the placeholders are not counted twice.
    ASSERT_TRUE(window.CompareWith(baseline));
    EXPECT_EQ(window.Comparison()->RemovedNodes(), 3u);
    EXPECT_EQ(window.Comparison()->Change(rowOf("four").rec), 220);

    // A baseline saved now holds what is on disk, without the placeholders: nothing changed.
    const QString again = QString::fromStdString((dir / "again.csv").string());
    {
        TBoxCloser closer;
        ASSERT_TRUE(window.SaveBaseline(again));
    }
    ASSERT_TRUE(window.CompareWith(again));
    EXPECT_EQ(window.Comparison()->RemovedNodes(), 0u);
    EXPECT_EQ(window.Comparison()->State(rowOf("").rec), TChangeState::Unchanged);

    // A new scan ends the comparison.
    ASSERT_TRUE(window.ScanSource(DT_FOLDER, data()));
    EXPECT_EQ(window.Comparison(), nullptr);
    EXPECT_FALSE(names(find(window.Model()->index(0, 0), "four")).contains("sub"));
}

TEST_F(CompareWindow, TreeShowsChangesAndFiltersUnchangedRows) {
    const QString baseline = changeAfterBaseline();
    EXPECT_TRUE(window.Tree()->isColumnHidden(colChange));
    EXPECT_TRUE(window.Tree()->isColumnHidden(colBaseline));
    EXPECT_FALSE(window.Action("actOnlyChanges")->isEnabled());
    ASSERT_TRUE(window.CompareWith(baseline));
    EXPECT_FALSE(window.Tree()->isColumnHidden(colChange));
    EXPECT_FALSE(window.Tree()->isColumnHidden(colBaseline));
    window.SetSizeUnit(TDisplayUnitMode::Bytes);
    TTreeModel* model = window.Model();
    const auto bytes = [&](uint64_t n) {
        return QString::fromStdString(FormatSize(n, window.Format()));
    };
    const QModelIndex top = model->index(0, 0);
    const QModelIndex four = find(top, "four");
    const QModelIndex three = find(top, "three");
    const QModelIndex group = find(four, "[");
    ASSERT_TRUE(four.isValid() && three.isValid() && group.isValid());
    const struct {
        QModelIndex row;
        QString change, baseline;
    } kCells[] = {
        {top, "-" + bytes(1770), bytes(3450)},
        {four, "+" + bytes(220), bytes(450)},
        {three, "-" + bytes(1990), bytes(3000)},
        {group, "+" + bytes(270), bytes(400)},
        {find(group, "f1.txt"), "+" + bytes(200), bytes(100)},
        {find(group, "new.bin"), "+" + bytes(70), ""},
        {find(group, "f2.txt"), bytes(0), bytes(100)},
        {find(three, "t3.dat"), "-" + bytes(1000), bytes(1000)},
    };
    for (const auto& c : kCells) {
        SCOPED_TRACE(c.row.data().toString().toStdString());
        ASSERT_TRUE(c.row.isValid());
        EXPECT_EQ(c.row.siblingAtColumn(colChange).data().toString(), c.change);
        EXPECT_EQ(c.row.siblingAtColumn(colBaseline).data().toString(), c.baseline);
    }
    // A removed folder: grey, struck through, counting nothing now.
    const QModelIndex sub = find(four, "sub");
    ASSERT_TRUE(sub.isValid());
    EXPECT_EQ(sub.data(Qt::ForegroundRole).value<QColor>(), QColor(Qt::gray));
    EXPECT_TRUE(sub.data(Qt::FontRole).value<QFont>().strikeOut());
    EXPECT_EQ(sub.siblingAtColumn(colSize).data().toString(), bytes(0));
    EXPECT_EQ(sub.siblingAtColumn(colChange).data().toString(), "-" + bytes(50));

    // Sorting by a change column starts with the largest, as the size columns do.
    for (const int column : {colChange, colBaseline}) {
        window.vstHeaderClick(column);
        EXPECT_EQ(window.Tree()->SortOrder(), Qt::DescendingOrder);
        EXPECT_EQ(names(model->index(0, 0)).first(), column == colChange ? "four" : "three");
        window.vstHeaderClick(column);
        EXPECT_EQ(names(model->index(0, 0)).first(), column == colChange ? "three" : "four");
    }

    // Only changes: unchanged rows go, the folders above a change stay; the model stays sound.
    const QtMessageHandler previous = qInstallMessageHandler(collectModelTest);
    modelTestWarnings.clear();
    {
        QAbstractItemModelTester tester(model,
                                        QAbstractItemModelTester::FailureReportingMode::Warning);
        const std::function<QStringList(const QModelIndex&)> all = [&](const QModelIndex& parent) {
            QStringList list;
            for (int r = 0; r < model->rowCount(parent); ++r) {
                const QModelIndex child = model->index(r, 0, parent);
                EXPECT_EQ(model->parent(child), parent);
                list << child.data().toString() << all(child);
            }
            return list;
        };
        window.vstHeaderClick(colName);
        ASSERT_TRUE(window.Action("actOnlyChanges")->isEnabled());
        for (const bool on : {true, false, true}) {
            window.Action("actOnlyChanges")->setChecked(on);
            window.Tree()->expandAll();
            const QStringList rows = all({});
            EXPECT_EQ(rows.contains("f2.txt"), !on);
            EXPECT_EQ(rows.contains("t2.dat"), !on);
            for (const char* changed : {"four", "sub", "f1.txt", "new.bin", "t1.dat", "t3.dat"})
                EXPECT_TRUE(rows.contains(changed)) << changed;
            EXPECT_EQ(rows.size(), on ? 10 : 14) << rows.join(", ").toStdString();
        }
        // A new scan without a comparison shows every row, the filter being on or not.
        ASSERT_TRUE(window.ScanSource(DT_FOLDER, data()));
        window.Tree()->expandAll();
        EXPECT_TRUE(all({}).contains("f2.txt"));
        EXPECT_TRUE(window.Tree()->isColumnHidden(colChange));
    }
    qInstallMessageHandler(previous);
    EXPECT_TRUE(modelTestWarnings.isEmpty()) << modelTestWarnings.join("\n").toStdString();
}

TEST_F(CompareWindow, TreemapColouredByChangeWithALegend) {
    const QString baseline = changeAfterBaseline();
    QAction* byChange = window.Action("actColourByChange");
    EXPECT_FALSE(byChange->isEnabled());
    ASSERT_TRUE(window.CompareWith(baseline));
    ASSERT_TRUE(byChange->isEnabled());
    EXPECT_TRUE(window.Treemap()->Legend()->isHidden());
    byChange->setChecked(true);
    ASSERT_TRUE(WaitFor([&] { return window.Treemap()->HasPicture(); }));
    EXPECT_FALSE(window.Treemap()->Legend()->isHidden());

    // Each file's cushion has the hue of its change; the shading stays (not one flat colour).
    std::vector<TLaidOutRow> layout;
    const TBitmap24 bitmap = drawByChange(layout);
    // The pixel at a share of the row's rectangle (0.5, 0.5: its centre).
    const auto at = [&](const std::string& relative, double fx, double fy) -> TColor {
        const TRowRef row = rowOf(relative);
        for (const TLaidOutRow& laid : layout) {
            if (laid.row == row)
                return bitmap.Pixel(static_cast<int>(laid.rect.x + laid.rect.w * fx),
                                    static_cast<int>(laid.rect.y + laid.rect.h * fy));
        }
        ADD_FAILURE() << relative << " not drawn";
        return 0;
    };
    const auto centre = [&](const std::string& relative) { return at(relative, 0.5, 0.5); };
    const auto r = [](TColor c) { return static_cast<int>(c & 0xFF); };
    const auto g = [](TColor c) { return static_cast<int>((c >> 8) & 0xFF); };
    const auto b = [](TColor c) { return static_cast<int>((c >> 16) & 0xFF); };
    const TColor grown = centre("four/f1.txt"), shrunk = centre("three/t1.dat"),
                 fresh = centre("four/new.bin"), same = centre("four/f2.txt");
    EXPECT_GT(r(grown), b(grown) + 80);
    EXPECT_GT(b(shrunk), r(shrunk) + 80);
    EXPECT_GT(g(fresh), r(fresh) + 80);
    EXPECT_GT(g(fresh), b(fresh) + 80);
    EXPECT_LE(std::abs(r(same) - b(same)), 8);
    EXPECT_LE(std::abs(g(same) - b(same)), 8);
    EXPECT_NE(at("four/f1.txt", 0.1, 0.1), grown); // shaded, not flat
    byChange->setChecked(false);
    EXPECT_TRUE(window.Treemap()->Legend()->isHidden());
    // A new scan has no comparison: the option is off and so is the legend.
    byChange->setChecked(true);
    ASSERT_TRUE(window.ScanSource(DT_FOLDER, data()));
    EXPECT_FALSE(byChange->isEnabled());
    EXPECT_TRUE(window.Treemap()->Legend()->isHidden());
}

// "Only changes in the tree" hides rows in the tree, not on the treemap: every rectangle keeps
// the area of what is there (a changed file does not swell to its folder's size), and a click
// on a rectangle the tree hides selects the nearest row above it that the tree shows.
TEST_F(CompareWindow, TreemapIsNotFilteredByTheTree) {
    ASSERT_TRUE(window.CompareWith(changeAfterBaseline()));
    std::vector<TLaidOutRow> whole, filtered;
    const TBitmap24 before = drawByChange(whole);
    window.Action("actOnlyChanges")->setChecked(true);
    ASSERT_TRUE(window.Model()->Rows()->OnlyChanges());
    const TBitmap24 after = drawByChange(filtered);
    EXPECT_TRUE(before.pixels == after.pixels);
    ASSERT_EQ(whole.size(), filtered.size());
    for (size_t i = 0; i < whole.size(); ++i) {
        EXPECT_EQ(whole[i].row, filtered[i].row);
        EXPECT_EQ(whole[i].rect.w * whole[i].rect.h, filtered[i].rect.w * filtered[i].rect.h);
    }

    const TRowRef unchanged = rowOf("four/f2.txt");
    ASSERT_FALSE(window.Model()->IndexOf(unchanged).isValid()); // hidden in the tree
    emit window.Treemap()->clicked(unchanged, {});
    const std::vector<TRowRef> selected = window.Tree()->SelectedRows();
    ASSERT_EQ(selected.size(), 1u);
    EXPECT_TRUE(window.Model()->IndexOf(selected[0]).isValid());
    EXPECT_EQ(selected[0].rec, rowOf("four").rec);
}

// The File View gets a "Change" column while a comparison is shown, sorted largest growth first
// on a click and largest shrink first on the next; a new scan hides it again.
TEST_F(CompareWindow, FileViewSortsByChange) {
    ASSERT_TRUE(window.CompareWith(changeAfterBaseline()));
    TFileView& view = *window.Files();
    EXPECT_FALSE(view.List()->isColumnHidden(fcolChange));
    view.Activate();
    ASSERT_TRUE(WaitFor([&] { return view.Loaded() && !view.Loading(); }));
    TFileListModel& model = *view.Model();
    QAbstractItemModelTester tester(&model,
                                    QAbstractItemModelTester::FailureReportingMode::Warning);
    view.HeaderClick(fcolChange);
    ASSERT_GE(model.rowCount(), 3);
    const auto changeAt = [&](int row) { return window.Comparison()->Change(model.Rows()[row]); };
    for (int row = 1; row < model.rowCount(); ++row)
        EXPECT_GE(changeAt(row - 1), changeAt(row)) << row;
    EXPECT_EQ(model.Rows()[0]->Name(), "f1.txt"); // grown by 200
    EXPECT_EQ(model.data(model.index(0, fcolChange), Qt::DisplayRole).toString().at(0), '+');
    view.HeaderClick(fcolChange);
    // Removed files are listed too, struck out: t3.dat went (-1000), then t1.dat shrank (-990).
    EXPECT_EQ(model.Rows()[0]->Name(), "t3.dat");
    EXPECT_EQ(model.Rows()[1]->Name(), "t1.dat");
    EXPECT_TRUE(model.data(model.index(0, fcolChange), Qt::DisplayRole).toString().startsWith('-'));
    EXPECT_EQ(model.headerData(fcolChange, Qt::Horizontal, Qt::DisplayRole).toString(), "Change");

    ASSERT_TRUE(window.ScanSource(DT_FOLDER, data()));
    EXPECT_TRUE(view.List()->isColumnHidden(fcolChange));
}

TEST_F(CompareWindow, RefusedBaselinesLeaveTheScanAsItWas) {
    test::WriteFile(dir / "other" / "a.txt", "abc");
    ASSERT_TRUE(window.ScanSource(DT_FOLDER, QString::fromStdString((dir / "other").string())));
    const QString other = QString::fromStdString((dir / "other.csv").string());
    {
        TBoxCloser closer;
        ASSERT_TRUE(window.SaveBaseline(other));
    }
    test::WriteFile(dir / "notes.txt", "not a scan");
    const QString baseline = changeAfterBaseline();
    ASSERT_TRUE(window.CompareWith(baseline));

    const struct {
        std::string file;
        QString message;
    } kCases[] = {
        {(dir / "other.csv").string(), "not of " + data()},
        {(dir / "notes.txt").string(), "must be a file-data CSV"},
        {(dir / "missing.csv").string(), "Cannot read the baseline"},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.file);
        TBoxCloser closer;
        EXPECT_FALSE(window.CompareWith(QString::fromStdString(c.file)));
        ASSERT_EQ(closer.texts.size(), 1);
        EXPECT_TRUE(closer.texts[0].contains(c.message)) << closer.texts[0].toStdString();
        // The scan shown is the fresh one, complete and without a comparison.
        EXPECT_EQ(window.Comparison(), nullptr);
        const QModelIndex top = window.Model()->index(0, 0);
        EXPECT_EQ(names(top).size(), 2);
        EXPECT_FALSE(names(find(top, "four")).contains("sub"));
    }
}

} // namespace
} // namespace duskmap
