// SPDX-License-Identifier: MIT
// The window over a live tree: files written, unpacked and renamed outside show up in place,
// Refresh Selected reads one folder again; selection and expansion stay.
#include <cstdlib>
#include <filesystem>

#include <QAction>
#include <QCheckBox>
#include <QLabel>
#include <QListWidget>
#include <QMenu>
#include <QPlainTextEdit>

#include "engine/ntfs_files.h"
#include "gui/removal_watch.h"
#include "window_fixture.h"

namespace duskmap {
namespace {

namespace fs = std::filesystem;

// Gives the total size including subfolders for the row at path, or UINT64_MAX when the row is
// missing or marked deleted, so an expected size cannot match by accident.
uint64_t sizeOf(TfrmDuskmapMain& window, const std::string& path) {
    const TRowRef row = window.Model()->Rows()->FindNodeByPath(path);
    return row && !row.rec->Deleted() ? window.Model()->Rows()->RowTotals(row).SubFoldersTotSize
                                      : UINT64_MAX;
}

// True only for a row that exists, is not marked deleted and has a model index, so the tree really
// shows it.
bool shownLive(TfrmDuskmapMain& window, const std::string& path) {
    const TRowRef row = window.Model()->Rows()->FindNodeByPath(path);
    return row && !row.rec->Deleted() && window.Model()->IndexOf(row).isValid();
}

TEST_F(MainWindow, WrittenUnpackedAndRenamedFilesShowUpInPlace) {
    // The archive is built outside the data folder; extracting it later adds a whole folder tree
    // at once.
    test::WriteFile(dir / "pack" / "unpacked" / "inner" / "big.bin", std::string(30000, 'b'));
    ASSERT_EQ(std::system(("tar -C '" + (dir / "pack").string() + "' -cf '" +
                           (dir / "a.tar").string() + "' unpacked")
                              .c_str()),
              0);
    ASSERT_TRUE(window.ScanSource(DT_FOLDER, data()));
    // The scan must have started the watch that reports later changes.
    ASSERT_TRUE(window.RemovalWatch()->Active());
    const std::string top = data().toStdString();
    const QModelIndex three =
        window.Model()->IndexOf(window.Model()->Rows()->FindNodeByPath(top + "/three"));
    // Expanded and selected now so the end of the test can check they survive the updates.
    window.Tree()->expand(three);
    SelectPaths(window, {top + "/three"});
    // Appends 7000 zero bytes to t1.dat in place.
    ASSERT_EQ(std::system(("dd if=/dev/zero bs=1000 count=7 oflag=append conv=notrunc status=none "
                           "of='" +
                           top + "/three/t1.dat'")
                              .c_str()),
              0);
    ASSERT_EQ(std::system(("tar -C '" + top + "' -xf '" + (dir / "a.tar").string() + "'").c_str()),
              0);
    fs::rename(dir / "data" / "four" / "f1.txt", dir / "data" / "four" / "sub" / "moved.txt");
    // The expected total is the 3450 scanned, plus 7000 appended, plus 30000 unpacked; the rename
    // moves bytes without changing the total. Polled because the updates arrive after the changes.
    EXPECT_TRUE(WaitFor([&] { return sizeOf(window, top) == 3450 + 7000 + 30000; }))
        << sizeOf(window, top);
    EXPECT_EQ(sizeOf(window, top + "/three/t1.dat"), 8000u);
    EXPECT_TRUE(shownLive(window, top + "/unpacked/inner/big.bin"));
    EXPECT_TRUE(shownLive(window, top + "/four/sub/moved.txt"));
    EXPECT_FALSE(shownLive(window, top + "/four/f1.txt"));
    // The rows the user was at are still where they were.
    const QModelIndex now =
        window.Model()->IndexOf(window.Model()->Rows()->FindNodeByPath(top + "/three"));
    EXPECT_TRUE(window.Tree()->isExpanded(now));
    EXPECT_TRUE(window.Tree()->selectionModel()->isRowSelected(now.row(), now.parent()));
    EXPECT_EQ(window.Model()->rowCount(now), 3); // the three files, 1000 + 7000 bytes the first
}

TEST_F(MainWindow, RefreshSelectedReadsTheFolderAgainAsAFreshScanWould) {
    ASSERT_TRUE(window.ScanSource(DT_FOLDER, data()));
    const std::string top = data().toStdString();
    // Changed while nothing watched: only the refresh can know.
    window.RemovalWatch()->Stop();
    test::WriteFile(dir / "data" / "four" / "sub" / "new.bin", std::string(555, 'n'));
    fs::remove(dir / "data" / "four" / "f2.txt");
    // The watch is restarted over the same scan and rows, so it does not report the changes
    // already made.
    ASSERT_TRUE(window.RemovalWatch()->Start(
        data(), const_cast<TScan&>(static_cast<const TScan&>(*window.Scanner())),
        *window.Model()->Rows()));
    SelectPaths(window, {top + "/four"});
    QAction* refresh = window.Action("actRefreshSelected");
    ASSERT_NE(refresh, nullptr);
    EXPECT_EQ(refresh->shortcut(), QKeySequence(Qt::CTRL | Qt::Key_F5));
    EXPECT_TRUE(refresh->isEnabled());
    refresh->trigger();
    // The total loses the removed f2.txt, counted as 100 bytes here, and gains the 555 bytes of
    // new.bin.
    EXPECT_EQ(sizeOf(window, top), 3450u - 100u + 555u);
    EXPECT_TRUE(shownLive(window, top + "/four/sub/new.bin"));
    EXPECT_FALSE(shownLive(window, top + "/four/f2.txt"));
    const QModelIndex four =
        window.Model()->IndexOf(window.Model()->Rows()->FindNodeByPath(top + "/four"));
    // The refreshed folder stays selected.
    EXPECT_TRUE(window.Tree()->selectionModel()->isRowSelected(four.row(), four.parent()));
    SelectPaths(window, {top + "/three/t1.dat"});
    EXPECT_FALSE(refresh->isEnabled()); // a file is not read again on its own
}

TEST_F(MainWindow, RefreshSelectedIsOffWithReasonForACsvScan) {
    // A CSV source with a UTF-8 BOM, a header and two rows: folder /x/ and the file /x/f inside
    // it.
    test::WriteFile(dir / "scan.csv",
                    "\xEF\xBB\xBF"
                    "File Name,Size,Allocated,Modified,Attributes,Files,Folders\r\n"
                    "\"/x/\",12,12,2026/01/02 03:04:05,16,1,0\r\n"
                    "\"/x/f\",12,12,2026/01/02 03:04:05,32,0,0\r\n");
    ASSERT_TRUE(window.ScanSource(DT_CSVFILE, QString::fromStdString((dir / "scan.csv").string())));
    SelectPaths(window, {"/x"});
    QAction* refresh = window.Action("actRefreshSelected");
    // A CSV scan cannot be read again from disk, so the action is off and its tool tip names the
    // reason.
    EXPECT_FALSE(refresh->isEnabled());
    EXPECT_TRUE(refresh->toolTip().contains("CSV")) << refresh->toolTip().toStdString();
}

// Answers the question with Yes and keeps what the outcome dialog said.
struct TCleanupAnswers {
    // Every 20 ms, inside whatever modal loop runs, it looks at the active modal widget: a message
    // box is recorded and answered Yes (or accepted when it has no Yes), and the output dialog's
    // status and output are kept before it is closed.
    TCleanupAnswers() {
        timer.setInterval(20);
        QObject::connect(&timer, &QTimer::timeout, [this] {
            QWidget* modal = QApplication::activeModalWidget();
            if (auto* box = qobject_cast<QMessageBox*>(modal)) {
                questions << box->text();
                if (QAbstractButton* yes = box->button(QMessageBox::Yes)) {
                    yes->click();
                } else {
                    box->accept();
                }
            } else if (modal && modal->objectName() == "CleanupOutputDialog") {
                status = modal->findChild<QLabel*>("lblStatus")->text();
                output = modal->findChild<QPlainTextEdit*>("txtOutput")->toPlainText();
                modal->close();
            }
        });
        timer.start();
    }
    QTimer timer;
    QStringList questions;
    QString status, output;
};

void runFromCleanupMenu(TfrmDuskmapMain& window, const QString& name) {
    auto* menu = window.findChild<QMenu*>("mnuCleanup");
    ASSERT_NE(menu, nullptr);
    // Emitting aboutToShow lets the menu build its entries as if opened, before they are looked
    // up.
    emit menu->aboutToShow();
    auto* action = menu->findChild<QAction*>(name);
    ASSERT_NE(action, nullptr);
    // When the action is off, its tool tip is printed as the reason.
    ASSERT_TRUE(action->isEnabled()) << action->toolTip().toStdString();
    action->trigger();
}

TEST_F(MainWindow, ACleanupCommandRunsOnExactlyTheItemShownAndTheTreeFollows) {
    // A name holding $, backticks, a quote and a newline: it must reach the command as one
    // argument and never be run by a shell.
    const std::string odd = "my file $HOME `touch pwned` it's\nnew";
    test::WriteFile(dir / "data" / "three" / odd, std::string(200, 'o'));
    // The script writes its working directory and each argument, each ending in NUL, to "$0.out",
    // then prints "recorded".
    test::WriteFile(dir / "bin" / "record", "#!/bin/sh\n"
                                            "{ printf '%s\\0' \"$(pwd)\"; for a; do printf '%s\\0' "
                                            "\"$a\"; done; } > \"$0.out\"\necho recorded\n");
    fs::permissions(dir / "bin" / "record", fs::perms::owner_all);
    const std::string recorder = (dir / "bin" / "record").string();
    window.SetCleanupCommands(
        {{"Record", "'" + recorder + "' %n %p", TCleanupCommand::TItems::Files, true, false, false,
          true, TCleanupCommand::TRefresh::None},
         {"Fail and leave a file", "sh -c 'head -c 5000 /dev/zero > made.bin; echo fails; exit 3'",
          TCleanupCommand::TItems::Both, true, false, false, false,
          TCleanupCommand::TRefresh::Parent}});
    ASSERT_TRUE(window.ScanSource(DT_FOLDER, data()));
    const std::string top = data().toStdString();
    SelectPaths(window, {top + "/three/" + odd});
    {
        TCleanupAnswers answers;
        runFromCleanupMenu(window, "actCleanup1");
        ASSERT_EQ(answers.questions.size(), 1);
        EXPECT_TRUE(answers.questions[0].contains("Record"));
        EXPECT_EQ(answers.status, "Finished successfully (exit status 0)");
        EXPECT_EQ(answers.output, "recorded\n");
    }
    const std::string recorded = test::ReadFile(recorder + ".out");
    // The command ran in the item's folder, with %n as the bare name and %p as the full path, each
    // a single argument.
    EXPECT_EQ(recorded, top + "/three" + '\0' + odd + '\0' + top + "/three/" + odd + '\0');
    // The backtick text was not executed.
    EXPECT_FALSE(fs::exists(dir / "data" / "three" / "pwned"));

    SelectPaths(window, {top + "/three/t2.dat"});
    TCleanupAnswers answers;
    runFromCleanupMenu(window, "actCleanup2");
    // This command runs without a question, so the answer helper saw only the outcome dialog.
    EXPECT_TRUE(answers.questions.isEmpty()); // not asked for this one
    EXPECT_EQ(answers.status, "Failed with exit status 3");
    EXPECT_EQ(answers.output, "fails\n");
    // made.bin was written in the command's working directory, the item's folder, and appears in
    // the tree after the Parent refresh.
    EXPECT_EQ(sizeOf(window, top + "/three/made.bin"), 5000u);
    // 3450 scanned, plus the 200-byte odd file, plus the 5000-byte made.bin.
    EXPECT_EQ(sizeOf(window, top), 3450u + 200u + 5000u);
}

TEST_F(MainWindow, ACleanupCommandIsNotRunWhenTheItemWasSwappedForALink) {
    test::WriteFile(dir / "target" / "precious", "keep");
    window.SetCleanupCommands({{"Remove", "rm -rf -- %p", TCleanupCommand::TItems::Both, true,
                                false, false, false, TCleanupCommand::TRefresh::None}});
    ASSERT_TRUE(window.ScanSource(DT_FOLDER, data()));
    const std::string top = data().toStdString();
    SelectPaths(window, {top + "/four/sub"});
    // Stopped so the tree keeps the scanned folder while it is replaced on disk.
    window.RemovalWatch()->Stop();
    fs::remove_all(dir / "data" / "four" / "sub");
    // The scanned folder is now a link to a folder outside the scan.
    fs::create_directory_symlink(dir / "target", dir / "data" / "four" / "sub");
    TBoxCloser closer;
    runFromCleanupMenu(window, "actCleanup1");
    ASSERT_EQ(closer.texts.size(), 1);
    EXPECT_TRUE(closer.texts[0].contains("no longer the item that was scanned"))
        << closer.texts.join("|").toStdString();
    // The link target is untouched because the command did not run.
    EXPECT_TRUE(fs::exists(dir / "target" / "precious"));
}

TEST_F(MainWindow, CleanupCommandsAreEditedInTheirDialog) {
    QAction* edit = window.Action("actCleanupCommands");
    ASSERT_NE(edit, nullptr);
    // Runs after 100 ms inside the dialog's exec loop; it enables the third example, checks that
    // every visible focusable widget other than a button has an accessible name, then accepts.
    QTimer::singleShot(100, [] {
        auto* dialog = qobject_cast<QDialog*>(QApplication::activeModalWidget());
        ASSERT_NE(dialog, nullptr);
        auto* list = dialog->findChild<QListWidget*>("lstCommands");
        ASSERT_NE(list, nullptr);
        ASSERT_EQ(list->count(), 3); // the examples
        list->setCurrentRow(2);
        auto* enabled = dialog->findChild<QCheckBox*>("chkEnabled");
        EXPECT_FALSE(enabled->isChecked());
        enabled->setChecked(true);
        for (QWidget* w : dialog->findChildren<QWidget*>()) {
            if (w->focusPolicy() != Qt::NoFocus && !qobject_cast<QAbstractButton*>(w) &&
                w->isVisible()) {
                EXPECT_FALSE(w->accessibleName().isEmpty()) << w->objectName().toStdString();
            }
        }
        dialog->accept();
    });
    edit->trigger();
    auto* menu = window.findChild<QMenu*>("mnuCleanup");
    emit menu->aboutToShow();
    // After the dialog is accepted, the enabled third command has its own menu action.
    EXPECT_NE(menu->findChild<QAction*>("actCleanup3"), nullptr);
}

} // namespace
} // namespace duskmap
