// SPDX-License-Identifier: MIT
// Freeing space from the window: the trash, permanent deletion, removals seen by the monitor,
// drops and the copied outline, on real folders.
#include <QAction>
#include <QClipboard>
#include <QComboBox>
#include <QDropEvent>
#include <QFileDialog>
#include <QGuiApplication>
#include <QLabel>
#include <QLineEdit>
#include <QMimeData>
#include <QUrl>
#include <gtest/gtest.h>

#include "gui/elided_label.h"
#include "gui/file_actions.h"
#include "gui/file_type_table.h"
#include "gui/file_view.h"
#include "gui/removal_watch.h"
#include "gui/treemap_panel.h"
#include "window_fixture.h"

namespace duskmap {
namespace {

namespace fs = std::filesystem;

// Reads the whole scan's total from the top row, or 0 while the model holds no rows, so WaitFor
// loops can poll it at any time.
uint64_t topSize(TfrmDuskmapMain& window) {
    const TTreeRows* rows = window.Model()->Rows();
    return rows ? rows->RowTotals(rows->TopRow()).SubFoldersTotSize : 0;
}

TEST_F(MainWindow, MoveToTrashStrikesTheRowsAndTheTotalsFall) {
    const std::string trash = (dir / "xdg").string();
    qputenv("XDG_DATA_HOME", QByteArray::fromStdString(trash));
    ASSERT_TRUE(window.ScanSource(DT_FOLDER, data()));
    // Four holds 450 bytes in 5 files, so trashing it leaves 3450 − 450 = 3000.
    ASSERT_EQ(topSize(window), 3450u);
    const std::string four = data().toStdString() + "/four";
    SelectPaths(window, {four});
    // Yes answers the confirmation, whose text gives the item count, the size and the file count
    // of the selection.
    TBoxCloser closer(QMessageBox::Yes);
    window.Action("actDeleteRecycle")->trigger();
    qunsetenv("XDG_DATA_HOME");
    ASSERT_EQ(closer.texts.size(), 1);
    EXPECT_TRUE(closer.texts[0].startsWith("Move 1 item (450 Bytes, 5 files) to the trash?"))
        << closer.texts[0].toStdString();
    EXPECT_FALSE(fs::exists(four));
    // The folder moves whole, keeping sub/deep.bin below it, and its trashinfo file records the
    // original path.
    EXPECT_TRUE(fs::exists(fs::path(trash) / "Trash" / "files" / "four" / "sub" / "deep.bin"));
    EXPECT_NE(
        test::ReadFile(fs::path(trash) / "Trash" / "info" / "four.trashinfo").find("Path=" + four),
        std::string::npos);
    // The row is marked deleted at once, while the totals are recomputed later, hence the wait.
    EXPECT_TRUE(window.Model()->Rows()->FindNodeByPath(four).rec->Deleted());
    EXPECT_TRUE(WaitFor([&] { return topSize(window) == 3000; }));
    // The file types' totals fall with them: together they hold what is left.
    uint64_t types = 0;
    // The size column keeps raw bytes under Qt::UserRole; summed over every type row they must
    // match the 3000 left.
    for (int r = 0; r < window.FileTypes()->rowCount(); ++r)
        types +=
            window.FileTypes()->item(r, TFileTypeTable::colSize)->data(Qt::UserRole).toULongLong();
    EXPECT_EQ(types, 3000u);
    // The row is still there, struck out, at 0 %.
    const QModelIndex row = window.Model()->IndexOf(window.Model()->Rows()->FindNodeByPath(four));
    ASSERT_TRUE(row.isValid());
    EXPECT_EQ(row.siblingAtColumn(colPercent).data().toString(), "0.0 %");
    EXPECT_TRUE(row.data(Qt::FontRole).value<QFont>().strikeOut());
}

// The file is selected while sub is still real; sub is then moved aside and a link to victim takes
// its name, so the scanned path now leads elsewhere.
TEST_F(MainWindow, AFolderSwappedForALinkAfterTheScanIsRefusedAndItsRowsStay) {
    test::WriteFile(dir / "victim" / "deep.bin", "someone else's");
    test::WriteFile(dir / "victim" / "f0.txt", "someone else's");
    ASSERT_TRUE(window.ScanSource(DT_FOLDER, data()));
    const std::string sub = data().toStdString() + "/four/sub";
    SelectPaths(window, {sub + "/deep.bin"});
    fs::rename(sub, dir / "moved-away");
    fs::create_directory_symlink(dir / "victim", sub);
    TBoxCloser closer(QMessageBox::Yes);
    window.Action("actDeleteNoRecycle")->trigger();
    // Two boxes show: the confirmation, then the error naming deep.bin.
    ASSERT_EQ(closer.texts.size(), 2) << closer.texts.join("|").toStdString();
    EXPECT_TRUE(closer.texts[1].contains("deep.bin: changed since the scan"))
        << closer.texts[1].toStdString();
    // Neither the file behind the link nor the moved one is deleted.
    EXPECT_EQ(test::ReadFile(dir / "victim" / "deep.bin"), "someone else's");
    EXPECT_TRUE(fs::exists(dir / "moved-away" / "deep.bin"));
    // The scanned folder is no longer where the scan saw it, so its rows are struck out: the
    // link's contents are never taken for them.
    EXPECT_TRUE(window.Model()->Rows()->FindNodeByPath(sub + "/deep.bin").rec->Deleted());
    // Only rows below sub are struck out; f1.txt, beside sub in four, stays.
    EXPECT_FALSE(window.Model()
                     ->Rows()
                     ->FindNodeByPath(data().toStdString() + "/four/f1.txt")
                     .rec->Deleted());
}

// The selection overlaps: a folder and a file inside it, with a link in sub that points out of the
// data folder.
TEST_F(MainWindow, PermanentDeletionOfAFolderAndAFileInsideItKeepsWhatLinksPointTo) {
    test::WriteFile(dir / "outside" / "keep", "keep");
    fs::create_directory_symlink(dir / "outside", dir / "data" / "four" / "sub" / "link");
    ASSERT_TRUE(window.ScanSource(DT_FOLDER, data()));
    const std::string four = data().toStdString() + "/four";
    SelectPaths(window, {four, four + "/sub/deep.bin"});
    TBoxCloser closer(QMessageBox::Yes);
    window.Action("actDeleteNoRecycle")->trigger();
    ASSERT_EQ(closer.texts.size(), 1) << closer.texts.join("|").toStdString(); // no error box
    EXPECT_TRUE(closer.texts[0].contains("This cannot be undone."));
    EXPECT_FALSE(fs::exists(four));
    // The link is removed without following it, so outside/keep is unchanged.
    EXPECT_EQ(test::ReadFile(dir / "outside" / "keep"), "keep");
    // All 450 bytes of four are gone and the file inside it is not subtracted twice, so the total
    // is 3000.
    EXPECT_TRUE(WaitFor([&] { return topSize(window) == 3000; }));
    // The file types' totals fall with them: together they hold what is left.
    uint64_t types = 0;
    for (int r = 0; r < window.FileTypes()->rowCount(); ++r)
        types +=
            window.FileTypes()->item(r, TFileTypeTable::colSize)->data(Qt::UserRole).toULongLong();
    EXPECT_EQ(types, 3000u);
}

TEST_F(MainWindow, AnsweringNoDeletesNothing) {
    ASSERT_TRUE(window.ScanSource(DT_FOLDER, data()));
    SelectPaths(window, {data().toStdString() + "/three"});
    TBoxCloser closer(QMessageBox::No);
    window.Action("actDeleteNoRecycle")->trigger();
    EXPECT_EQ(closer.texts.size(), 1);
    EXPECT_TRUE(fs::exists(dir / "data" / "three" / "t1.dat"));
}

// A rename is the old name leaving and the new one arriving, read in the same refresh.
TEST_F(MainWindow, RemovalsByOthersAreSeenOnceARenameMovesTheRow) {
    // A thousand one-byte files add 1000 bytes, so the scan totals 4450 and removing many brings
    // it back to 3450, while the rename keeps the 1,000 bytes of t1.dat under its new name.
    for (int i = 0; i < 1000; ++i)
        test::WriteFile(dir / "data" / "many" / ("m" + std::to_string(i)), "1");
    ASSERT_TRUE(window.ScanSource(DT_FOLDER, data()));
    ASSERT_TRUE(window.RemovalWatch()->Active());
    int recomputed = 0;
    // Counts every recomputation of the totals, so the test can check that the burst of changes
    // lands in one.
    QObject::connect(window.RemovalWatch(), &TRemovalWatch::totalsChanged, [&] { ++recomputed; });
    fs::rename(dir / "data" / "three" / "t1.dat", dir / "data" / "three" / "renamed.dat");
    fs::remove_all(dir / "data" / "many");
    EXPECT_TRUE(WaitFor([&] { return topSize(window) == 3450; }) && recomputed == 1)
        << topSize(window) << " after " << recomputed << " recomputations";
    // Events are processed for 600 ms more, so a late second recomputation would still be counted.
    QElapsedTimer settle;
    settle.start();
    while (settle.elapsed() < 600)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    EXPECT_EQ(recomputed, 1); // a thousand removals, one recomputation
    EXPECT_TRUE(
        window.Model()->Rows()->FindNodeByPath(data().toStdString() + "/three/renamed.dat").rec);
    const TRowRef old =
        window.Model()->Rows()->FindNodeByPath(data().toStdString() + "/three/t1.dat");
    // The old name's row is either absent or struck out.
    EXPECT_TRUE(!old || old.rec->Deleted());
    // Struck out, or gone from the tree once the rename's new row was sorted in.
    const TRowRef many = window.Model()->Rows()->FindNodeByPath(data().toStdString() + "/many");
    EXPECT_TRUE(!many || many.rec->Deleted());
}

TEST_F(MainWindow, DropsOfCsvAndMftFilesAreScannedOthersIgnored) {
    test::WriteFile(dir / "note.txt", "hello");
    // Each CSV starts with the column header; first.csv lists a folder /x/ and a 12-byte file /x/f
    // in it.
    const std::string header = "\xEF\xBB\xBF"
                               "File Name,Size,Allocated,Modified,Attributes,Files,Folders\r\n";
    test::WriteFile(dir / "first.csv", header + "\"/x/\",12,12,2026/01/02 03:04:05,16,1,0\r\n"
                                                "\"/x/f\",12,12,2026/01/02 03:04:05,32,0,0\r\n");
    test::WriteFile(dir / "second.csv", header + "\"/y/\",0,0,2026/01/02 03:04:05,16,0,0\r\n");
    // Puts the files' URLs into the mime data and sends a drag enter, then a drop, straight to the
    // tree's viewport with sendEvent.
    const auto drop = [&](std::initializer_list<std::string> files) {
        QMimeData mime;
        QList<QUrl> urls;
        for (const std::string& f : files)
            urls << QUrl::fromLocalFile(QString::fromStdString((dir / f).string()));
        mime.setUrls(urls);
        // Over the tree, as a user drops it; the window takes drops for every view.
        QWidget* target = window.Tree()->viewport();
        QDragEnterEvent enter(QPoint(10, 10), Qt::CopyAction, &mime, Qt::LeftButton,
                              Qt::NoModifier);
        QApplication::sendEvent(target, &enter);
        QDropEvent event(QPointF(10, 10), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(target, &event);
    };
    // A text file dropped alone starts no scan, so Scanner stays null.
    drop({"note.txt"});
    QCoreApplication::processEvents();
    EXPECT_EQ(window.Scanner(), nullptr);
    TBoxCloser closer; // a failure would show a box
    // The title names first.csv, so of two CSV files dropped only the first is scanned; the status
    // tooltip explains a failure.
    drop({"first.csv", "second.csv"});
    ASSERT_TRUE(WaitFor([&] { return window.Scanner() != nullptr; }))
        << window.Status()->toolTip().toStdString();
    EXPECT_TRUE(window.windowTitle().endsWith("first.csv - Duskmap"))
        << window.windowTitle().toStdString();
    EXPECT_TRUE(closer.texts.isEmpty());
    // The drive box follows the dropped source and shows the CSV source type.
    EXPECT_EQ(window.DriveBox()->currentData().toInt(), DT_CSVFILE);
}

TEST_F(MainWindow, CopiedOutlineShowsWhatIsExpanded) {
    ASSERT_TRUE(window.ScanSource(DT_FOLDER, data()));
    window.Tree()->collapseAll();
    // The top and three are expanded while four stays collapsed, and with nothing selected the
    // whole visible outline is copied.
    window.Tree()->expand(window.Model()->index(0, 0));
    const QModelIndex three = find(window.Model()->index(0, 0), "three");
    window.Tree()->expand(three);
    window.Tree()->clearSelection();
    window.Action("actExportVisible")->trigger();
    const QString top = data();
    // Each line is the size right-aligned to 20 characters, then an indent growing by two spaces
    // per level (4, 6, 8), then a folder's full path or a file's name; 3450 / 1024 ≈ 3.37 gives
    // 3.4 KB, and 3000 / 1024 ≈ 2.93 gives 2.9 KB.
    const QString expected = QString("%1    %2\n").arg("3.4 KB", 20).arg(top) +
                             QString("%1      %2\n").arg("2.9 KB", 20).arg(top + "/three") +
                             QString("%1        t3.dat\n").arg("1,000 Bytes", 20) +
                             QString("%1        t2.dat\n").arg("1,000 Bytes", 20) +
                             QString("%1        t1.dat\n").arg("1,000 Bytes", 20) +
                             QString("%1      %2\n").arg("450 Bytes", 20).arg(top + "/four");
    EXPECT_EQ(QGuiApplication::clipboard()->text().toStdString(), expected.toStdString());
    // A collapsed selected folder is one line.
    window.Tree()->selectionModel()->select(find(window.Model()->index(0, 0), "four"),
                                            QItemSelectionModel::ClearAndSelect |
                                                QItemSelectionModel::Rows);
    window.Action("actExportVisible")->trigger();
    EXPECT_EQ(QGuiApplication::clipboard()->text(),
              QString("%1      %2\n").arg("450 Bytes", 20).arg(top + "/four"));
}

// After removals every figure and every export of the window tells one story: the file list's
// totals and selection, the treemap (redrawn after the burst) and the CSV export leave the
// removed files out, while the folder rows carry the new totals.
TEST_F(MainWindow, AfterRemovalsTheListTotalsTreemapAndExportLeaveTheRemovedOut) {
    const std::string trash = (dir / "xdg").string();
    qputenv("XDG_DATA_HOME", QByteArray::fromStdString(trash));
    ASSERT_TRUE(window.ScanSource(DT_FOLDER, data()));
    TFileView* files = window.Files();
    // Showing the file page starts its load, and LoadsEnded tells when a load has finished; 3450
    // bytes in 8 files show as 3.4 KB.
    window.Pages()->setCurrentWidget(files);
    ASSERT_TRUE(WaitFor([&] { return files->LoadsEnded() > 0; }));
    EXPECT_EQ(files->Totals()->FullText(), "(8 files  Total Size: 3.4 KB)");
    // Everything is selected so the summary must follow the removal as well.
    files->List()->selectAll();
    EXPECT_TRUE(WaitFor([&] { return !files->Summary()->FullText().isEmpty(); }));
    EXPECT_EQ(files->Summary()->FullText(), "Selected Files: 8  Total Size: 3.4 KB");
    const std::string four = data().toStdString() + "/four";
    const TRowRef f1 = window.Model()->Rows()->FindNodeByPath(four + "/f1.txt");
    // f1.txt has a treemap rectangle before the removal.
    ASSERT_TRUE(window.Treemap()->RectOf(f1).isValid());

    window.Pages()->setCurrentWidget(window.Tree());
    SelectPaths(window, {four + "/f1.txt", four + "/f2.txt", four + "/sub"});
    {
        TBoxCloser closer(QMessageBox::Yes);
        window.Action("actDeleteRecycle")->trigger();
    }
    qunsetenv("XDG_DATA_HOME");
    // Three files leave, f1, f2 and the one in sub, 250 bytes together: 3450 − 250 = 3200, shown
    // as 3200 / 1024 ≈ 3.1 KB, and 8 − 3 = 5 files.
    ASSERT_TRUE(WaitFor([&] { return topSize(window) == 3200; }));
    EXPECT_EQ(files->Totals()->FullText(), "(5 files  Total Size: 3.1 KB)");
    EXPECT_EQ(files->Summary()->FullText(), "Selected Files: 5  Total Size: 3.1 KB");
    // After the burst the treemap is redrawn without f1.txt's rectangle.
    EXPECT_FALSE(window.Treemap()->RectOf(f1).isValid()) << "still drawn after the burst";

    // The export, of the tree and of the file list.
    for (QWidget* page : {static_cast<QWidget*>(window.Tree()), static_cast<QWidget*>(files)}) {
        window.Pages()->setCurrentWidget(page);
        window.Tree()->clearSelection();
        files->List()->clearSelection();
        const fs::path csv = dir / "export.csv";
        // The old export is removed, so a failed export cannot pass on the previous page's file.
        fs::remove(csv);
        // Export opens modal dialogs that block inside the trigger, so a timer answers them every
        // 20 ms: the file dialog gets the path in its fileNameEdit child and is accepted, and any
        // message box is accepted.
        QTimer answer;
        answer.setInterval(20);
        QObject::connect(&answer, &QTimer::timeout, [&] {
            QWidget* modal = QApplication::activeModalWidget();
            if (auto* chooser = qobject_cast<QFileDialog*>(modal)) {
                chooser->findChild<QLineEdit*>("fileNameEdit")
                    ->setText(QString::fromStdString(csv.string()));
                static_cast<QDialog*>(chooser)->accept();
            } else if (auto* box = qobject_cast<QMessageBox*>(modal)) {
                box->accept();
            }
        });
        answer.start();
        window.Action("actExport")->trigger();
        answer.stop();
        const std::string text = test::ReadFile(csv);
        ASSERT_FALSE(text.empty());
        // The removed f1.txt and deep.bin are left out, while f3.txt, still on disk, is exported.
        EXPECT_EQ(text.find("f1.txt"), std::string::npos) << text;
        EXPECT_EQ(text.find("deep.bin"), std::string::npos) << text;
        EXPECT_NE(text.find("f3.txt"), std::string::npos) << text;
    }
}

} // namespace
} // namespace duskmap
