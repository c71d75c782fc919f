// SPDX-License-Identifier: MIT
// The window over a live tree: files written, unpacked and renamed outside show up in place,
// Refresh Selected reads one folder again; selection and expansion stay.
#include <cstdlib>
#include <filesystem>

#include <QAction>

#include "engine/ntfs_files.h"
#include "gui/removal_watch.h"
#include "window_fixture.h"

namespace duskmap {
namespace {

namespace fs = std::filesystem;

uint64_t sizeOf(TfrmDuskmapMain& window, const std::string& path) {
    const TRowRef row = window.Model()->Rows()->FindNodeByPath(path);
    return row && !row.rec->Deleted() ? window.Model()->Rows()->RowTotals(row).SubFoldersTotSize
                                      : UINT64_MAX;
}

bool shownLive(TfrmDuskmapMain& window, const std::string& path) {
    const TRowRef row = window.Model()->Rows()->FindNodeByPath(path);
    return row && !row.rec->Deleted() && window.Model()->IndexOf(row).isValid();
}

TEST_F(MainWindow, WrittenUnpackedAndRenamedFilesShowUpInPlace) {
    test::WriteFile(dir / "pack" / "unpacked" / "inner" / "big.bin", std::string(30000, 'b'));
    ASSERT_EQ(std::system(("tar -C '" + (dir / "pack").string() + "' -cf '" +
                           (dir / "a.tar").string() + "' unpacked")
                              .c_str()),
              0);
    ASSERT_TRUE(window.ScanSource(DT_FOLDER, data()));
    ASSERT_TRUE(window.RemovalWatch()->Active());
    const std::string top = data().toStdString();
    const QModelIndex three =
        window.Model()->IndexOf(window.Model()->Rows()->FindNodeByPath(top + "/three"));
    window.Tree()->expand(three);
    SelectPaths(window, {top + "/three"});
    ASSERT_EQ(std::system(("dd if=/dev/zero bs=1000 count=7 oflag=append conv=notrunc status=none "
                           "of='" +
                           top + "/three/t1.dat'")
                              .c_str()),
              0);
    ASSERT_EQ(std::system(("tar -C '" + top + "' -xf '" + (dir / "a.tar").string() + "'").c_str()),
              0);
    fs::rename(dir / "data" / "four" / "f1.txt", dir / "data" / "four" / "sub" / "moved.txt");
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
    ASSERT_TRUE(window.RemovalWatch()->Start(
        data(), const_cast<TScan&>(static_cast<const TScan&>(*window.Scanner())),
        *window.Model()->Rows()));
    SelectPaths(window, {top + "/four"});
    QAction* refresh = window.Action("actRefreshSelected");
    ASSERT_NE(refresh, nullptr);
    EXPECT_EQ(refresh->shortcut(), QKeySequence(Qt::CTRL | Qt::Key_F5));
    EXPECT_TRUE(refresh->isEnabled());
    refresh->trigger();
    EXPECT_EQ(sizeOf(window, top), 3450u - 100u + 555u);
    EXPECT_TRUE(shownLive(window, top + "/four/sub/new.bin"));
    EXPECT_FALSE(shownLive(window, top + "/four/f2.txt"));
    const QModelIndex four =
        window.Model()->IndexOf(window.Model()->Rows()->FindNodeByPath(top + "/four"));
    EXPECT_TRUE(window.Tree()->selectionModel()->isRowSelected(four.row(), four.parent()));
    SelectPaths(window, {top + "/three/t1.dat"});
    EXPECT_FALSE(refresh->isEnabled()); // a file is not read again on its own
}

TEST_F(MainWindow, RefreshSelectedIsOffWithReasonForACsvScan) {
    test::WriteFile(dir / "scan.csv",
                    "\xEF\xBB\xBF"
                    "File Name,Size,Allocated,Modified,Attributes,Files,Folders\r\n"
                    "\"/x/\",12,12,2026/01/02 03:04:05,16,1,0\r\n"
                    "\"/x/f\",12,12,2026/01/02 03:04:05,32,0,0\r\n");
    ASSERT_TRUE(window.ScanSource(DT_CSVFILE, QString::fromStdString((dir / "scan.csv").string())));
    SelectPaths(window, {"/x"});
    QAction* refresh = window.Action("actRefreshSelected");
    EXPECT_FALSE(refresh->isEnabled());
    EXPECT_TRUE(refresh->toolTip().contains("CSV")) << refresh->toolTip().toStdString();
}

} // namespace
} // namespace duskmap
