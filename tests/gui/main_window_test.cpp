// SPDX-License-Identifier: MIT
// The real window under the offscreen platform: scans, rows, sorting, selection, cancel, rescan.
#include <sys/mount.h>
#include <unistd.h>

#include <QApplication>
#include <QComboBox>
#include <QElapsedTimer>
#include <QHeaderView>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QTableWidget>
#include <QTest>
#include <QTimer>
#include <QTreeView>
#include <gtest/gtest.h>

#include "engine/scan_session.h"
#include "gui/drive_bar.h"
#include "gui/file_type_table.h"
#include "gui/folder_tree.h"
#include "gui/main_window.h"
#include "gui/message_box.h"
#include "gui/treemap_panel.h"
#include "temp_dir.h"
#include "views/qt/tree_model.h"
#include "window_fixture.h"

namespace duskmap {
namespace {

// With the fixture's data, the percentages work out as follows: "four" holds 450 bytes, made of
// four files of 100 bytes and 50 bytes in "sub". So the group row is 400/450 = 88.9 % and each
// file is 100/450 = 22.2 %, while "three" holds 3000 bytes.
TEST_F(MainWindow, RowsGroupsSortingAndPercentages) {
    ASSERT_TRUE(window.ScanSource(DT_FOLDER, data()));
    TTreeModel* model = window.Model();
    const QModelIndex top = model->index(0, 0);
    EXPECT_EQ(top.data().toString(), data());
    // The top row is the scanned folder itself, so its share is the whole.
    EXPECT_EQ(top.siblingAtColumn(1).data().toString(), "100.0 %");

    const QModelIndex four = find(top, "four");
    const QModelIndex three = find(top, "three");
    ASSERT_TRUE(four.isValid() && three.isValid());
    EXPECT_EQ(model->rowCount(three), 3); // three files: direct rows
    // Three files stay as direct rows, but four are folded into one group row beside the subfolder
    // "sub", so grouping starts somewhere above three files.
    ASSERT_EQ(model->rowCount(four), 2);  // sub and one group row for four files
    const QModelIndex group = find(four, "[");
    ASSERT_TRUE(group.isValid());
    EXPECT_EQ(group.data().toString(), "[4 files in " + data() + "/four]");
    EXPECT_EQ(model->rowCount(group), 4);
    // Shares are of the folder's whole size (450 bytes), for the group row and for its files.
    EXPECT_EQ(group.siblingAtColumn(1).data().toString(), "88.9 %");
    EXPECT_EQ(model->index(0, 1, group).data().toString(), "22.2 %");

    // Sorting goes through the tree view, and the tests expect the group row to stay after the
    // folders ascending and to come first descending.
    window.Tree()->sortByColumn(colName, Qt::AscendingOrder);
    EXPECT_EQ(names(find(model->index(0, 0), "four")).last().left(1),
              "["); // the group after the folders
    window.Tree()->sortByColumn(colName, Qt::DescendingOrder);
    EXPECT_EQ(names(find(model->index(0, 0), "four")).first().left(1), "[");
    window.Tree()->sortByColumn(colSize, Qt::DescendingOrder);
    // By size descending, "three" (3000 bytes) leads "four" (450 bytes) among the top's children.
    EXPECT_EQ(names(model->index(0, 0)).first(), "three"); // 3000 bytes before 450
    EXPECT_GT(window.FileTypes()->rowCount(), 1);
}

TEST_F(MainWindow, HeaderClicksAndFileTypeSelect) {
    ASSERT_TRUE(window.ScanSource(DT_FOLDER, data()));
    QHeaderView* header = window.Tree()->header();
    // The signal is emitted directly, so the window's header handler runs as it does for a user's
    // click, without mouse coordinates.
    const auto click = [header](int column) { emit header->sectionClicked(column); };
    // After a scan the tree is sorted by size descending, so a click on that column only reverses
    // the order.
    click(colSize); // the current column: flips to ascending
    EXPECT_EQ(window.Model()->Rows()->SortColumn(), colSize);
    EXPECT_FALSE(window.Model()->Rows()->SortDescending());
    click(colName); // a new column: the name starts ascending
    EXPECT_EQ(header->sortIndicatorSection(), colName);
    EXPECT_EQ(header->sortIndicatorOrder(), Qt::AscendingOrder);
    // The order a new column starts in depends on its kind: names start ascending, counts and
    // sizes start descending.
    click(colFiles); // numbers start descending
    EXPECT_TRUE(window.Model()->Rows()->SortDescending());

    // The file-type table sorts by numbers, and "Select" selects every file of a type.
    QTableWidget* types = window.FileTypes();
    // A click on Size makes the table ascending, so the 50-byte .bin type is row 0 and .txt comes
    // later; the loop finds .txt's row by its extension in column 4.
    emit types->horizontalHeader()->sectionClicked(1); // Size: flips to ascending
    int txt = -1;
    for (int r = 0; r < types->rowCount(); ++r) {
        if (types->item(r, 4)->text() == ".txt") txt = r;
    }
    ASSERT_GE(txt, 0);
    EXPECT_EQ(types->item(0, 4)->text(), ".bin"); // 50 bytes, the smallest
    // Selecting the .txt type selects its four files of 100 bytes each, which gives 4 rows and 400
    // bytes. Pending events are processed first, so the summary label has caught up before it is
    // read.
    QMetaObject::invokeMethod(&window, [&] { window.mnuExtSelectClick(txt); });
    QCoreApplication::processEvents();
    EXPECT_EQ(window.Tree()->selectionModel()->selectedRows().size(), 4);
    EXPECT_EQ(window.SelectionSummary()->text(), "Selected Files: 4  Total Size: 400 Bytes");
}

TEST_F(MainWindow, SelectionSummaryAndSelectParent) {
    ASSERT_TRUE(window.ScanSource(DT_FOLDER, data()));
    TTreeModel* model = window.Model();
    const QModelIndex four = find(model->index(0, 0), "four");
    // Selecting a folder row counts every file below it: four .txt files plus the file in "sub"
    // give 5 files and 450 bytes.
    window.Tree()->selectionModel()->select(four, QItemSelectionModel::ClearAndSelect |
                                                      QItemSelectionModel::Rows);
    EXPECT_EQ(window.SelectionSummary()->text(), "Selected Files: 5  Total Size: 450 Bytes");

    // A file inside the group row, so that going up has to pass the group.
    const QModelIndex file = model->index(0, 0, find(four, "["));
    window.Tree()->setCurrentIndex(file);
    // The parent is the folder "four" and not the group row. Reselect child then returns to the
    // file it came from.
    window.actSelectParentExecute();
    const auto selected = window.Tree()->selectionModel()->selectedRows();
    ASSERT_EQ(selected.size(), 1);
    EXPECT_EQ(selected[0], four); // the folder, not the group row
    window.actReselectChildExecute();
    EXPECT_EQ(window.Tree()->selectionModel()->selectedRows().value(0), file);
}

// A rescan builds new rows, so expansion and selection have to be restored by path.
TEST_F(MainWindow, RescanKeepsExpansionAndSelection) {
    ASSERT_TRUE(window.ScanSource(DT_FOLDER, data()));
    QModelIndex four = find(window.Model()->index(0, 0), "four");
    window.Tree()->expand(four);
    window.Tree()->expand(find(four, "["));
    window.Tree()->selectionModel()->select(find(four, "sub"), QItemSelectionModel::ClearAndSelect |
                                                                   QItemSelectionModel::Rows);
    ASSERT_TRUE(window.ScanSource(DT_FOLDER, data()));
    // The old index belongs to the rows of the first scan, so "four" is looked up again.
    four = find(window.Model()->index(0, 0), "four");
    EXPECT_TRUE(window.Tree()->isExpanded(four));
    EXPECT_TRUE(window.Tree()->isExpanded(find(four, "[")));
    const auto selected = window.Tree()->selectionModel()->selectedRows();
    ASSERT_EQ(selected.size(), 1);
    EXPECT_EQ(selected[0].data().toString(), "sub");
}

TEST_F(MainWindow, CancelDuringAScan) {
    // 40 folders of 100 empty files each give 4000 files. With the 40 folders and "big" itself
    // that makes 4041 entries, so a list shorter than that means the scan stopped early.
    for (int f = 0; f < 40; ++f) {
        for (int i = 0; i < 100; ++i)
            test::WriteFile(dir / "big" / ("d" + std::to_string(f)) / std::to_string(i), "");
    }
    // Cancel is clicked from the first progress callback, so it lands while the scan is still
    // reading.
    window.OnScanProgress = [this](int) { window.CancelButton()->click(); };
    ASSERT_TRUE(window.ScanSource(DT_FOLDER, QString::fromStdString((dir / "big").string())));
    EXPECT_TRUE(window.Status()->text().contains("(cancelled)"))
        << window.Status()->text().toStdString();
    EXPECT_LT(window.Scanner()->FFileList.size(), 4041u); // stopped before the end
    EXPECT_FALSE(window.ScanInProgress());
}

// The drive box lists the mounts in ListDrives' order, followed by exactly four source types:
// folder, MFT file, CSV file and ncdu file.
TEST_F(MainWindow, DriveBoxListsTheMounts) {
    // Mounts that other tests make in their temporary folders come and go meanwhile.
    const auto temporary = [](const std::string& caption) {
        return caption.find("duskmap-test-") != std::string::npos;
    };
    std::vector<std::string> expected;
    for (const auto& drive : ListDrives(ReadMounts(), IsNtfsVolume)) {
        if (!temporary(drive.caption)) expected.push_back(drive.caption);
    }
    QComboBox* box = window.DriveBox();
    std::vector<std::string> listed;
    // The last four items are the source types, not drives, so the loop stops before them.
    for (int i = 0; i < box->count() - 4; ++i) {
        if (!temporary(box->itemText(i).toStdString()))
            listed.push_back(box->itemText(i).toStdString());
    }
    EXPECT_EQ(listed, expected);
    EXPECT_EQ(box->itemData(box->count() - 4).toInt(), DT_FOLDER);
    EXPECT_EQ(box->itemData(box->count() - 3).toInt(), DT_MFTFILE);
    EXPECT_EQ(box->itemData(box->count() - 2).toInt(), DT_CSVFILE);
    EXPECT_EQ(box->itemData(box->count() - 1).toInt(), DT_NCDUFILE);
    // The root filesystem always has to be listed, with a caption that starts "[/] ".
    EXPECT_TRUE(std::find_if(expected.begin(), expected.end(), [](const std::string& c) {
                    return c.starts_with("[/] ");
                }) != expected.end());
}

// Each case presses one Qt button and expects ShowMessageBox to map it to the matching mr result.
TEST(MessageBox, ButtonSetsAndResults) {
    struct Case {
        int buttons;
        QMessageBox::StandardButton press;
        int expected;
    };
    const Case cases[] = {
        {mbYes | mbNo, QMessageBox::Yes, mrYes},
        {mbYes | mbNo, QMessageBox::No, mrNo},
        {mbOK, QMessageBox::Ok, mrOK},
        {mbRetry | mbCancel, QMessageBox::Cancel, mrCancel},
    };
    for (const auto& c : cases) {
        // The timer fires only once the box's modal loop runs, so the lambda finds the box as the
        // active modal widget; press is captured by value because the lambda runs later.
        QTimer::singleShot(0, [press = c.press] {
            auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
            ASSERT_NE(box, nullptr);
            box->button(press)->click();
        });
        EXPECT_EQ(ShowMessageBox(nullptr, "text", mkConfirmation, c.buttons), c.expected);
    }
}

// Enter (the default button) on a question says no: removals and replacements need a click on
// Yes or its accelerator.
TEST(MessageBox, EnterSaysNo) {
    QTimer::singleShot(0, [] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        ASSERT_NE(box, nullptr);
        EXPECT_EQ(box->defaultButton(), box->button(QMessageBox::No));
        QTest::keyClick(box, Qt::Key_Return);
    });
    EXPECT_EQ(ShowMessageBox(nullptr, "Delete permanently?", mkConfirmation, mbYes | mbNo), mrNo);
}

// Mounting tmpfs needs root and a system that allows it; otherwise the test is skipped rather than
// failed.
TEST_F(MainWindow, FollowsMountsAppearing) {
    if (::geteuid() != 0) GTEST_SKIP() << "mounting needs root";
    const auto mountPoint = dir / "mnt";
    std::filesystem::create_directory(mountPoint);
    if (::mount("duskmaptest", mountPoint.c_str(), "tmpfs", 0, "size=1m") != 0)
        GTEST_SKIP() << "cannot mount tmpfs here";
    // The box's item text starts with the mount point in brackets, so items are matched by that
    // prefix.
    const QString caption = "[" + QString::fromStdString(mountPoint.string()) + "]";
    const auto listed = [&] {
        for (int i = 0; i < window.DriveBox()->count(); ++i) {
            if (window.DriveBox()->itemText(i).startsWith(caption)) return true;
        }
        return false;
    };
    QElapsedTimer timer;
    timer.start();
    // Polls for up to 5 s, handling events for up to 50 ms per round, so that the window can
    // notice the new mount.
    while (!listed() && timer.elapsed() < 5000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    // The result is taken before unmounting, so the mount is removed even when the expectation
    // fails.
    const bool appeared = listed();
    ::umount(mountPoint.c_str());
    EXPECT_TRUE(appeared);
    timer.restart();
    // After the unmount, the same wait has to see the entry disappear from the box.
    while (listed() && timer.elapsed() < 5000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    EXPECT_FALSE(listed());
}

} // namespace
} // namespace duskmap
