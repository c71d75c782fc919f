// SPDX-License-Identifier: MIT
// What the window shows after scans, failures, unit changes and mount changes.
#include <sys/mount.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <QAbstractItemModelTester>
#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QFileDialog>
#include <QKeyEvent>
#include <QLabel>
#include <QMenuBar>
#include <QMessageBox>
#include <QRegularExpression>
#include <QTest>
#include <QTimer>
#include <gtest/gtest.h>

#include "engine/ntfs_files.h"
#include "gui/drive_bar.h"
#include "gui/file_type_table.h"
#include "gui/treemap_panel.h"
#include "views/qt/type_icons.h"
#include "window_fixture.h"

namespace duskmap {
namespace {

// Messages of the model tester, which reports through qWarning.
QStringList modelTestWarnings;
// Installed only while the model tester runs, it keeps each message of the "qt.modeltest" category
// except debug output and drops every other message; a null category is compared as an empty
// string, so it never matches.
void collectModelTest(QtMsgType type, const QMessageLogContext& context, const QString& text) {
    if (type != QtDebugMsg &&
        QByteArray(context.category ? context.category : "") == "qt.modeltest")
        modelTestWarnings << text;
}

// Checks the tree model under the tester's eye after each of eighteen re-sorts: nine columns in
// both orders, with every row expanded.
TEST_F(MainWindow, TreeModelIsConsistentInEverySortOrder) {
    // File n1 to n5 gets 1 to 5 bytes, so the five files have distinct sizes and a size sort has a
    // strict order among them.
    for (int i = 1; i <= 5; ++i)
        test::WriteFile(dir / "data" / "five" / ("n" + std::to_string(i)), std::string(i, 'q'));
    ASSERT_TRUE(window.ScanSource(DT_FOLDER, data()));
    TTreeModel* model = window.Model();
    // Installed before the tester is built, so warnings from its first checks at construction are
    // collected too.
    const QtMessageHandler previous = qInstallMessageHandler(collectModelTest);
    // In Warning mode the tester reports through qWarning instead of failing at once, which lets
    // the handler gather every problem and the test print them together at the end.
    QAbstractItemModelTester tester(model, QAbstractItemModelTester::FailureReportingMode::Warning);
    // Every row's children know their parent, down to the files of each group row.
    const std::function<int(const QModelIndex&)> check = [&](const QModelIndex& parent) {
        // Counts every row below parent: each child adds one for itself plus all of its own
        // descendants.
        int rows = 0;
        for (int r = 0; r < model->rowCount(parent); ++r) {
            const QModelIndex child = model->index(r, 0, parent);
            // The index the model gives as a child's parent must be the one the child was made
            // from; the child's text names the row in the message.
            EXPECT_EQ(model->parent(child), parent) << child.data().toString().toStdString();
            EXPECT_FALSE(child.data().toString().isEmpty());
            rows += 1 + check(child);
        }
        return rows;
    };
    // Columns 0 to 8: sorting must keep the model consistent in each of the nine columns.
    for (int column = 0; column < 9; ++column) {
        for (const Qt::SortOrder order : {Qt::AscendingOrder, Qt::DescendingOrder}) {
            window.Tree()->sortByColumn(column, order);
            // Expanding after each sort makes the view visit every level of the reordered model
            // while the tester watches its signals.
            window.Tree()->expandAll();
            // The total must be the same in every sort order: sorting may reorder rows but never
            // lose or repeat one.
            EXPECT_EQ(check({}), 20) << "column " << column << " order " << order;
        }
    }
    // Restored before the check, so messages from later tests are not gathered into this list.
    qInstallMessageHandler(previous);
    EXPECT_TRUE(modelTestWarnings.isEmpty()) << modelTestWarnings.join("\n").toStdString();
}

// Each bad source follows a good scan with a selection, a hover path and a treemap, so every
// emptiness checked afterwards is a real clearing and not a state that was never filled.
TEST_F(MainWindow, FailingSourcesAreErrorsAndClearEverything) {
    // The explicit length of 24 keeps every byte of the literal, including those after the text.
    test::WriteFile(dir / "random.mft", std::string("\x13\x37 not an MFT at all \xff\xfe", 24));
    // A dump of zero bytes.
    test::WriteFile(dir / "empty.mft", "");
    // A CSV holding only its header line and no rows.
    test::WriteFile(dir / "header.csv", "\xEF\xBB\xBF\"Full Path\",\"Size\"\r\n");
    struct Case {
        TDriveKind kind;
        const char* file;
    };
    for (const Case& c : {Case{DT_MFTFILE, "random.mft"}, Case{DT_MFTFILE, "empty.mft"},
                          Case{DT_CSVFILE, "header.csv"}}) {
        // A good scan first, with a selection, a hovered path and a treemap.
        ASSERT_TRUE(window.ScanSource(DT_FOLDER, data()));
        window.Tree()->selectionModel()->select(
            window.Model()->index(0, 0), QItemSelectionModel::Select | QItemSelectionModel::Rows);
        // Emitting the tree's hover signal directly fills the hot-path label without moving a
        // mouse.
        emit window.Tree()->hotPathChanged(data());
        ASSERT_FALSE(window.SelectionSummary()->text().isEmpty());
        // The caption is set once the treemap is drawn, which can come after ScanSource returns,
        // so it is polled.
        ASSERT_TRUE(WaitFor([&] { return !window.Treemap()->Caption().isEmpty(); }));

        TBoxCloser closer;
        // Each bad source must make ScanSource return false.
        EXPECT_FALSE(window.ScanSource(c.kind, QString::fromStdString((dir / c.file).string())))
            << c.file;
        EXPECT_TRUE(window.Status()->toolTip().startsWith("Error: ")) << c.file;
        // Exactly one entry in closer.texts for each bad source: a single error message, not one
        // per stage.
        EXPECT_EQ(closer.texts.size(), 1) << c.file;
        // A failed scan leaves no half state: neither the rows nor the scanner survive it.
        EXPECT_EQ(window.Model()->Rows(), nullptr);
        EXPECT_EQ(window.Scanner(), nullptr);
        EXPECT_TRUE(window.SelectionSummary()->text().isEmpty());
        EXPECT_TRUE(window.HotPath()->text().isEmpty());
        EXPECT_TRUE(window.Treemap()->Caption().isEmpty());
        EXPECT_FALSE(window.Treemap()->HasPicture());
        EXPECT_EQ(window.FileTypes()->rowCount(), 0);
        EXPECT_FALSE(window.Action("actExport")->isEnabled());
    }
}

// A folder has no capacity of its own: total and free read "n/a", and used is the allocated size
// summed over the top row's subfolders.
TEST_F(MainWindow, AFolderHasNoCapacityOfItsOwn) {
    window.DriveBar()->SelectKind(DT_FOLDER);
    ASSERT_TRUE(window.ScanSource(DT_FOLDER, data()));
    const uint64_t allocated =
        window.Model()->Rows()->RowTotals(window.Model()->Rows()->TopRow()).SubFoldersTotSizeAlloc;
    // Finds a drive-bar label by its accessible name and returns its tooltip; "missing" makes a
    // renamed label fail the comparison instead of passing.
    const auto label = [this](const char* name) {
        for (QLabel* l : window.DriveBar()->findChildren<QLabel*>()) {
            if (l->accessibleName() == name) return l->toolTip();
        }
        return QString("missing");
    };
    EXPECT_EQ(label("Total Space"), "n/a");
    EXPECT_EQ(label("Space Free"), "n/a");
    EXPECT_EQ(label("Space Used"), QString::fromStdString(FormatSize(allocated)));
    // Without a capacity there is no free-space block to draw.
    window.Action("actShowFreeSpace")->setChecked(true);
    EXPECT_EQ(window.DriveBar()->TotalSpace(), 0u);
}

// After one change of unit, the selection summary, the tree's Size column, the file-type table and
// the drive bar must all show sizes in KB.
TEST_F(MainWindow, TheSizeUnitGovernsEveryView) {
    ASSERT_TRUE(window.ScanSource(DT_FOLDER, data()));
    const QModelIndex four = find(window.Model()->index(0, 0), "four");
    window.Tree()->selectionModel()->select(four, QItemSelectionModel::ClearAndSelect |
                                                      QItemSelectionModel::Rows);
    window.SetSizeUnit(TDisplayUnitMode::KB);
    TSizeFormat kb;
    kb.mode = TDisplayUnitMode::KB;
    const auto inKb = [&kb](uint64_t size) { return QString::fromStdString(FormatSize(size, kb)); };
    // 450 bytes is the size the tree shows for "four"; the summary ends with that size in KB.
    EXPECT_TRUE(window.SelectionSummary()->text().endsWith(inKb(450)))
        << window.SelectionSummary()->text().toStdString();
    EXPECT_EQ(four.siblingAtColumn(colSize).data().toString(), inKb(450));
    TFileTypeTable* types = window.FileTypes();
    for (int r = 0; r < types->rowCount(); ++r) {
        // Each file-type row keeps its raw byte count under Qt::UserRole, so its shown text can be
        // compared with that count formatted in KB.
        const uint64_t size =
            types->item(r, TFileTypeTable::colSize)->data(Qt::UserRole).toULongLong();
        EXPECT_EQ(types->item(r, TFileTypeTable::colSize)->text(), inKb(size));
    }
    const uint64_t allocated =
        window.Model()->Rows()->RowTotals(window.Model()->Rows()->TopRow()).SubFoldersTotSizeAlloc;
    bool found = false;
    // Any label may match; the loop only needs one "Space Used" label showing the allocated total
    // in KB.
    for (QLabel* l : window.DriveBar()->findChildren<QLabel*>())
        found |= l->accessibleName() == "Space Used" && l->toolTip() == inKb(allocated);
    EXPECT_TRUE(found);
}

// A treemap hidden while the window changes size must, once shown again, draw at its new size
// instead of keeping the old picture.
TEST_F(MainWindow, TreemapIsDrawnAfterTheLayoutWhenShownAgain) {
    ASSERT_TRUE(window.ScanSource(DT_FOLDER, data()));
    TTreemapPanel* panel = window.Treemap();
    // A first picture at full size is waited for, so the later wait tests a redraw and not the
    // first drawing.
    ASSERT_TRUE(WaitFor([&] { return panel->DrawnSize() == panel->DeviceSize(); }));
    window.Action("actShowTreemap")->setChecked(false);
    // Both dimensions change while the panel is hidden.
    window.resize(window.width() - 60, window.height() + 40);
    QCoreApplication::processEvents();
    window.Action("actShowTreemap")->setChecked(true);
    EXPECT_TRUE(WaitFor([&] {
        // The emptiness check keeps two empty sizes from counting as equal before the panel has
        // been laid out again.
        return !panel->DeviceSize().isEmpty() && panel->DrawnSize() == panel->DeviceSize();
    })) << panel->DrawnSize().width()
        << "x" << panel->DrawnSize().height() << " vs " << panel->DeviceSize().width() << "x"
        << panel->DeviceSize().height();
}

// Run once more with QT_SCALE_FACTOR=2 (see CMakeLists.txt): the picture has device pixels.
TEST_F(MainWindow, TreemapHasTheScreensDevicePixels) {
    ASSERT_TRUE(window.ScanSource(DT_FOLDER, data()));
    TTreemapPanel* panel = window.Treemap();
    ASSERT_TRUE(WaitFor([&] { return panel->HasPicture(); }));
    // The picture's pixel ratio must be the window's, so at a scale of 2 it holds twice as many
    // pixels in each direction.
    EXPECT_EQ(panel->PictureRatio(), window.devicePixelRatioF());
    EXPECT_EQ(panel->DrawnSize(), panel->DeviceSize());
    // Even at a larger scale the window must fit the screen's available width.
    EXPECT_LE(window.frameGeometry().width(), window.screen()->availableGeometry().width());
}

TEST_F(MainWindow, CaptionNamesTheSourceDuringAndAfterTheScan) {
    QString during;
    // The hook runs during the scan, so it catches the title while scanning and not only once the
    // scan is over.
    window.OnScanProgress = [&](int) { during = window.windowTitle(); };
    ASSERT_TRUE(window.ScanSource(DT_FOLDER, data()));
    EXPECT_EQ(during, data() + " - Duskmap");
    EXPECT_EQ(window.windowTitle(), data() + " - Duskmap");
}

// With the folder kind chosen, the Scan action must rescan the shown folder at once, with no box
// and no dialog, and pick up a file written after the first scan.
TEST_F(MainWindow, F5RescansTheFolderWithoutAsking) {
    window.DriveBar()->SelectKind(DT_FOLDER);
    ASSERT_TRUE(window.ScanSource(DT_FOLDER, data()));
    test::WriteFile(dir / "data" / "three" / "new.txt", "new");
    TBoxCloser closer;
    // Any box shown during the rescan would be recorded in closer.texts.
    window.Action("actScan")->trigger();
    EXPECT_TRUE(closer.texts.isEmpty()) << closer.texts.join(", ").toStdString();
    const QModelIndex three = find(window.Model()->index(0, 0), "three");
    ASSERT_EQ(window.Model()->rowCount(three), 1); // four files now: one group row
    EXPECT_EQ(window.Model()->rowCount(window.Model()->index(0, 0, three)), 4);
}

TEST_F(MainWindow, ProgressLineCountsFoldersAndFiles) {
    QStringList lines;
    window.OnScanProgress = [&](int) { lines << window.Status()->toolTip(); };
    ASSERT_TRUE(window.ScanSource(DT_FOLDER, data()));
    ASSERT_FALSE(lines.isEmpty());
    // Counts may carry digit-grouping commas, and two blanks separate the two counts.
    const QRegularExpression form(R"(^Scanning \(Folders: [\d,]+  Files: [\d,]+\)$)");
    EXPECT_TRUE(form.match(lines.last()).hasMatch()) << lines.last().toStdString();
    // Once the scan ends, the progress line is replaced by the completion message.
    EXPECT_TRUE(window.Status()->toolTip().startsWith("Scan completed in "));
}

// Keypad / moves the current row from a file up to its folder, and keypad * then brings it back to
// the file.
TEST_F(MainWindow, KeypadSlashAndStarWorkInTheTree) {
    ASSERT_TRUE(window.ScanSource(DT_FOLDER, data()));
    const QModelIndex three = find(window.Model()->index(0, 0), "three");
    const QModelIndex file = window.Model()->index(0, 0, three);
    window.Tree()->setCurrentIndex(file);
    window.Tree()->setFocus();
    // KeypadModifier marks the key as the keypad's; the text is given too, for handlers that read
    // it.
    QKeyEvent slash(QEvent::KeyPress, Qt::Key_Slash, Qt::KeypadModifier, "/");
    QApplication::sendEvent(window.Tree(), &slash);
    EXPECT_EQ(window.Tree()->currentIndex(), three);
    QKeyEvent star(QEvent::KeyPress, Qt::Key_Asterisk, Qt::KeypadModifier, "*");
    QApplication::sendEvent(window.Tree(), &star);
    EXPECT_EQ(window.Tree()->currentIndex(), file);
}

TEST_F(MainWindow, KeypadPlusAndMinusZoomTheTreemapFromTheTree) {
    ASSERT_TRUE(window.ScanSource(DT_FOLDER, data()));
    const QModelIndex three = find(window.Model()->index(0, 0), "three");
    const TRowRef threeRow = window.Model()->RowOf(three);
    window.Tree()->setCurrentIndex(three);
    window.Tree()->setFocus();
    // Every key sent here carries KeypadModifier, with the text "+" or "-" matching the key.
    const auto press = [&](Qt::Key key, Qt::KeyboardModifiers modifiers) {
        QKeyEvent event(QEvent::KeyPress, key, Qt::KeypadModifier | modifiers,
                        key == Qt::Key_Plus ? "+" : "-");
        QApplication::sendEvent(window.Tree(), &event);
    };
    // With Ctrl: nothing opens and nothing zooms.
    press(Qt::Key_Plus, Qt::ControlModifier);
    EXPECT_FALSE(window.Tree()->isExpanded(three));
    // A false root means the treemap still shows the whole tree.
    EXPECT_FALSE(window.TreemapRoot());
    // Plain keypad + zooms the treemap into the current folder.
    press(Qt::Key_Plus, {});
    EXPECT_EQ(window.TreemapRoot(), threeRow);
    EXPECT_FALSE(window.Tree()->isExpanded(three));
    press(Qt::Key_Minus, {});
    // Keypad - zooms back out: the root is no longer that folder.
    EXPECT_NE(window.TreemapRoot(), threeRow);
}

// Clicking the Type header must sort descriptions regardless of case; an order that is not
// case-blind would put "Banana" before "apple".
TEST(FileTypeTable, DescriptionsSortWithoutRegardToCase) {
    test::TempDir dir;
    for (const char* name : {"x.aaa", "x.bbb", "x.ccc"})
        test::WriteFile(dir / name, "data");
    // The scan reads the temporary folder directly; records are processed before folder sizes are
    // summed, and only then are the type statistics gathered.
    auto scan = TNTFS_FILES::CreateSlow(dir.str());
    scan->ProcessMFTRecords(true);
    scan->CalculateDirSizes(true, false);
    TFileTypeStats stats;
    stats.UpdateFileTypeStats(*scan, nullptr);
    // The lookup receives the extension upper-cased with its dot and gives back its description;
    // any other extension gets "cherry".
    TFileAssociationDetails details([](const std::string& upper) -> std::string {
        return upper == ".AAA" ? "apple" : upper == ".BBB" ? "Banana" : "cherry";
    });
    TTreemapColors colors;
    TFileTypeTable table;
    table.Fill(stats, colors, details, 12, {});
    table.HeaderClick(TFileTypeTable::colType);
    QStringList order;
    for (int r = 0; r < table.rowCount(); ++r)
        order << table.item(r, TFileTypeTable::colType)->text();
    // The expected order is alphabetical with case ignored.
    EXPECT_EQ(order, QStringList({"apple", "Banana", "cherry"}));
}

TEST_F(MainWindow, UnmountedDriveLeavesNothingSelected) {
    // Mounting a file system needs root, so the test is skipped for any other user.
    if (::geteuid() != 0) GTEST_SKIP() << "mounting needs root";
    const auto mountPoint = dir / "mnt";
    std::filesystem::create_directory(mountPoint);
    // A 1 MiB tmpfs; where mounting is refused, the test is skipped instead of failing.
    if (::mount("duskmaptest", mountPoint.c_str(), "tmpfs", 0, "size=1m") != 0)
        GTEST_SKIP() << "cannot mount tmpfs here";
    test::WriteFile(mountPoint / "file", std::string(5000, 'm'));
    const QString path = QString::fromStdString(mountPoint.string());
    // The drive bar picks up a new mount point some time after it appears, so selection is retried
    // until it succeeds.
    const bool listed = WaitFor([&] { return window.DriveBar()->SelectMountPoint(path); });
    bool scanned = false;
    if (listed) {
        scanned = window.ScanSource(DT_DRIVE, path);
        struct statvfs vfs {};
        ::statvfs(mountPoint.c_str(), &vfs);
        // Free space is the free block count times the fragment size; widening to 64 bits first
        // keeps the product from overflowing.
        EXPECT_EQ(window.DriveBar()->FreeSpace(), uint64_t{vfs.f_bfree} * vfs.f_frsize);
    }
    ::umount(mountPoint.c_str());
    ASSERT_TRUE(listed && scanned);
    // Once the window notices the drive is gone, no drive is selected, the title loses its source
    // and the scan and treemap are cleared.
    EXPECT_TRUE(WaitFor([&] { return window.DriveBox()->currentIndex() == -1; }));
    EXPECT_EQ(window.windowTitle(), "Duskmap");
    EXPECT_EQ(window.Model()->Rows(), nullptr);
    EXPECT_FALSE(window.Treemap()->HasPicture());
    window.Action("actScan")->trigger(); // F5 with nothing chosen scans nothing
    // No scanner was created: nothing was started.
    EXPECT_EQ(window.Scanner(), nullptr);
}

TEST_F(MainWindow, LongPathsAndLineBreaksStayOnOneLineWithinTheScreen) {
    // Twelve nested folders of 200 characters each give a path of well over 2,400 characters.
    std::filesystem::path deep = dir / "long";
    for (int i = 0; i < 12; ++i)
        deep /= std::string(200, static_cast<char>('a' + i));
    test::WriteFile(deep / "f.bin", "x");
    // A folder whose name holds a line break.
    test::WriteFile(dir / "long" / "line\nbreak" / "g.bin", "y");
    const int width = window.width();
    ASSERT_TRUE(window.ScanSource(DT_FOLDER, QString::fromStdString((dir / "long").string())));
    // Showing that very long path as the hovered path must not widen the window.
    emit window.Tree()->hotPathChanged(QString::fromStdString(deep.string()));
    QCoreApplication::processEvents();
    EXPECT_EQ(window.width(), width);
    // Even with such paths, the window must be able to shrink to 900 pixels wide or less.
    EXPECT_LE(window.minimumSizeHint().width(), 900);
    const QModelIndex broken = find(window.Model()->index(0, 0), "line");
    ASSERT_TRUE(broken.isValid());
    // The line break is shown as the arrow U+21B5, so the name stays on one row.
    EXPECT_EQ(broken.data().toString(), QString("line") + QChar(0x21B5) + "break");
}

// Within each top-level menu, every action other than a separator needs an '&', and the letters
// after them must differ.
TEST_F(MainWindow, MenusHaveDistinctMnemonics) {
    QStringList titles;
    for (QAction* menuAction : window.menuBar()->actions()) {
        titles << menuAction->text();
        QSet<QChar> keys;
        for (QAction* action : menuAction->menu()->actions()) {
            if (action->isSeparator()) continue;
            const int at = action->text().indexOf('&');
            // ASSERT stops the test at the first action without a mnemonic, since the next line
            // would read past it.
            ASSERT_GE(at, 0) << action->text().toStdString();
            // Lowercased, so "&A" and "&a" count as the same key.
            const QChar key = action->text().at(at + 1).toLower();
            EXPECT_FALSE(keys.contains(key)) << action->text().toStdString();
            keys.insert(key);
        }
    }
    // The four menus, in this order and with these mnemonics.
    EXPECT_EQ(titles, QStringList({"&File", "T&ree", "&Cleanup", "&Options"}));
}

TEST(TypeIcons, EachTypeHasItsMimeIcon) {
    EXPECT_FALSE(FolderIcon().isNull());
    EXPECT_FALSE(DriveIcon().isNull());
    const QIcon png = TypeIcon(".png"), text = TypeIcon(".txt"), none = TypeIcon(".zzqx");
    EXPECT_FALSE(png.isNull());
    EXPECT_FALSE(text.isNull());
    // PNG and text files must get different icons, not one generic icon for both.
    EXPECT_NE(png.name(), text.name());
    // An unknown extension still gets an icon.
    EXPECT_FALSE(none.isNull()); // a plain file where the type is unknown
}

} // namespace
} // namespace duskmap

namespace duskmap {
namespace {

// A file without an extension has an icon as its siblings do (the plain file's, a blank one of
// the same size until it is looked up), so the names line up.
TEST_F(MainWindow, FilesWithoutAnExtensionHaveAnIcon) {
    test::WriteFile(dir / "data" / "four" / "README", "x");
    ASSERT_TRUE(window.ScanSource(DT_FOLDER, data()));
    // The path is turned into a row and the row into an index.
    const QModelIndex readme = window.Model()->IndexOf(
        window.Model()->Rows()->FindNodeByPath((dir / "data" / "four" / "README").string()));
    ASSERT_TRUE(readme.isValid());
    const auto icon = [&] { return readme.data(Qt::DecorationRole).value<QIcon>(); };
    EXPECT_FALSE(icon().isNull());
    // The icon's name stays empty until the theme lookup ends, so it is polled.
    EXPECT_TRUE(WaitFor([&] { return !icon().name().isEmpty(); })); // the theme's, once fetched
}

// A folder or file dialog given up leaves the source box on what is shown, so that F5 rescans it
// instead of asking for a folder.
TEST_F(MainWindow, AGivenUpDialogLeavesTheBoxOnTheShownSource) {
    // A CSV listing a root folder holding one five-byte file, so the shown source is a CSV.
    const auto csv = dir / "scan.csv";
    test::WriteFile(csv, "\xEF\xBB\xBF"
                         "File Name,Size,Allocated,Modified,Attributes,Files,Folders\r\n"
                         "\"/r/\",5,5,2024/01/31 17:45:02,16,1,0\r\n"
                         "\"/r/a.txt\",5,5,2024/01/31 17:45:02,32,0,0\r\n");
    ASSERT_TRUE(window.ScanSource(DT_CSVFILE, QString::fromStdString(csv.string())));
    // Every 20 ms the timer rejects whatever file dialog is modal, giving up each dialog the scan
    // action opens for the rest of the test.
    QTimer giveUp;
    giveUp.setInterval(20);
    QObject::connect(&giveUp, &QTimer::timeout, [] {
        if (auto* chooser = qobject_cast<QFileDialog*>(QApplication::activeModalWidget()))
            chooser->reject();
    });
    giveUp.start();
    for (const TDriveKind kind : {DT_FOLDER, DT_MFTFILE}) {
        window.DriveBar()->SelectKind(kind);
        // After each given-up dialog the bar must be back on the CSV source, so F5 would rescan
        // the CSV.
        window.actScanExecute(true);
        EXPECT_EQ(window.DriveBar()->CurrentKind(), DT_CSVFILE) << kind;
    }
}

// A plain click in the treemap selects one row and opens its folder in the tree; Ctrl+click adds
// or removes a row; each selected row is framed where it is drawn.
TEST_F(MainWindow, ClickingTheTreemapSelectsRowsInTheTree) {
    ASSERT_TRUE(window.ScanSource(DT_FOLDER, data()));
    TTreemapPanel* panel = window.Treemap();
    ASSERT_TRUE(WaitFor([&] { return panel->HasPicture(); }));
    const TTreeRows& rows = *window.Model()->Rows();
    const TRowRef deep = rows.FindNodeByPath(data().toStdString() + "/four/sub/deep.bin");
    const TRowRef t1 = rows.FindNodeByPath(data().toStdString() + "/three/t1.dat");
    ASSERT_TRUE(deep && t1);
    // Centres of drawn rectangles serve as click points; the hit test confirms the point lands on
    // deep.bin before any click.
    const QPoint atDeep = panel->RectOf(deep).center().toPoint();
    const QPoint atT1 = panel->RectOf(t1).center().toPoint();
    ASSERT_EQ(panel->HitTest(atDeep).row, deep);

    QTest::mouseClick(panel->Picture(), Qt::LeftButton, {}, atDeep);
    auto selected = window.Tree()->SelectedRows();
    ASSERT_EQ(selected.size(), 1u);
    EXPECT_EQ(selected[0], deep);
    // Selecting deep.bin from the treemap must open its folder in the tree.
    EXPECT_TRUE(window.Tree()->isExpanded(window.Model()->IndexOf(rows.ParentRow(deep))));

    // Framed where it is drawn.
    ASSERT_EQ(panel->SelectionFrames().size(), 1u);
    EXPECT_TRUE(panel->SelectionFrames()[0].contains(atDeep));
    QTest::mouseClick(panel->Picture(), Qt::LeftButton, Qt::ControlModifier, atT1);
    EXPECT_EQ(window.Tree()->SelectedRows().size(), 2u);
    EXPECT_EQ(panel->SelectionFrames().size(), 2u);
    // A plain click replaces the selection, and the folder opened for deep.bin closes again.
    QTest::mouseClick(panel->Picture(), Qt::LeftButton, {}, atT1); // without Ctrl: only t1
    selected = window.Tree()->SelectedRows();
    ASSERT_EQ(selected.size(), 1u);
    EXPECT_EQ(selected[0], t1);
    EXPECT_FALSE(window.Tree()->isExpanded(window.Model()->IndexOf(rows.ParentRow(deep))));
    // Ctrl+click on the only selected row clears the selection and its frame.
    QTest::mouseClick(panel->Picture(), Qt::LeftButton, Qt::ControlModifier, atT1); // off again
    EXPECT_TRUE(window.Tree()->SelectedRows().empty());
    EXPECT_TRUE(panel->SelectionFrames().empty());

    // Hovering the picture shows the full path under the pointer.
    QTest::mouseMove(panel->Picture(), atDeep);
    EXPECT_EQ(window.HotPath()->toolTip(), data() + "/four/sub/deep.bin");
}

// Zooming on a selected file zooms into the folder that holds it; each unzoom then goes up one
// folder.
TEST_F(MainWindow, ZoomIntoASelectedFileAndBackOut) {
    ASSERT_TRUE(window.ScanSource(DT_FOLDER, data()));
    TTreemapPanel* panel = window.Treemap();
    ASSERT_TRUE(WaitFor([&] { return panel->HasPicture(); }));
    const TTreeRows& rows = *window.Model()->Rows();
    const TRowRef deep = rows.FindNodeByPath(data().toStdString() + "/four/sub/deep.bin");
    window.Tree()->selectionModel()->select(window.Model()->IndexOf(deep),
                                            QItemSelectionModel::ClearAndSelect |
                                                QItemSelectionModel::Rows);
    ASSERT_TRUE(window.Action("actZoom")->isEnabled());
    window.Action("actZoom")->trigger(); // a file zooms into its folder
    EXPECT_EQ(window.TreemapRoot(), rows.ParentRow(deep));
    EXPECT_EQ(panel->Caption(), "[" + data() + "/four/sub]");
    // Once zoomed into sub, rows outside it, such as three, are not drawn.
    EXPECT_FALSE(panel->RectOf(rows.FindNodeByPath(data().toStdString() + "/three")).isValid());
    EXPECT_TRUE(panel->RectOf(deep).isValid()); // framed: it is drawn and selected
    // The frame follows the new picture.
    ASSERT_EQ(panel->SelectionFrames().size(), 1u);
    EXPECT_TRUE(panel->SelectionFrames()[0].contains(panel->RectOf(deep).center()));
    // The first unzoom goes from sub up to four; the next reaches the top.
    window.Action("actUnzoom")->trigger();
    EXPECT_EQ(panel->Caption(), "[" + data() + "/four]");
    window.Action("actUnzoom")->trigger();
    window.Action("actUnzoom")->trigger(); // at the top it only redraws the whole tree
    EXPECT_FALSE(window.TreemapRoot());
    EXPECT_EQ(panel->Caption(), "[" + data() + "]");
}

} // namespace
} // namespace duskmap
