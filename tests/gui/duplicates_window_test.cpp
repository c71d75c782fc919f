// SPDX-License-Identifier: MIT
// The Duplicates page: finding the groups, the folder tree, removing a copy from the page with
// the file actions, and sources without contents.
#include <QAbstractItemModelTester>
#include <QAction>
#include <QLineEdit>
#include <QPushButton>
#include <QTreeView>
#include <gtest/gtest.h>

#include "duplicate_tree.h"
#include "gui/duplicates_panel.h"
#include "gui/elided_label.h"
#include "views/qt/duplicate_models.h"
#include "window_fixture.h"

namespace duskmap {
namespace {

namespace fs = std::filesystem;

// Fixture that writes the duplicate tree under root before each test; the tests then scan root
// through the window and, where groups are needed, run the search through find.
class DuplicatesWindow : public MainWindow {
  protected:
    void SetUp() override {
        MainWindow::SetUp();
        test::MakeDuplicateTree(root);
    }
    // Scans the tree and searches it with a minimum of one byte.
    void find() {
        // The search needs a scanned source, so the scan comes first and the next assert confirms
        // the action is available before it is triggered.
        ASSERT_TRUE(window.ScanSource(DT_FOLDER, QString::fromStdString(root.string())));
        ASSERT_TRUE(window.Action("actFindDuplicates")->isEnabled());
        // A minimum of one byte keeps even the smallest duplicated file in the groups, while "0"
        // is refused, as the last test shows.
        panel().MinimumSize()->setText("1");
        window.Action("actFindDuplicates")->trigger();
        // The page switches to the duplicates panel as soon as the action fires, before the search
        // has finished.
        ASSERT_EQ(window.Pages()->currentWidget(), &panel());
        // The search ends while events are processed, so the wait lasts until the panel has
        // stopped running and also holds a result.
        ASSERT_TRUE(WaitFor([&] { return !panel().Running() && panel().Result(); }));
    }
    TDuplicatesPanel& panel() { return *window.Duplicates(); }
    // An empty relative path leaves root with a trailing separator, which the folder tree test
    // chops off.
    QString path(const std::string& relative) const {
        return QString::fromStdString((root / relative).string());
    }
    // The row of a copy by its path, below its group.
    QModelIndex copyRow(const std::string& relative) {
        // Walks every group and every copy below it, comparing the column 0 text with the full
        // path; an empty index means no copy has that path, which callers check with isValid.
        auto* model = panel().GroupsModel();
        for (int g = 0; g < model->rowCount(); ++g) {
            const QModelIndex group = model->index(g, 0);
            for (int c = 0; c < model->rowCount(group); ++c)
                if (model->index(c, 0, group).data().toString() == path(relative))
                    return model->index(c, 0, group);
        }
        return {};
    }
    // Looks for name only among the direct children of parent; an invalid index means no such row,
    // so a folder that left the tree reads as not valid.
    QModelIndex folderRow(const QModelIndex& parent, const QString& name) {
        auto* model = panel().FoldersModel();
        for (int r = 0; r < model->rowCount(parent); ++r)
            if (model->index(r, 0, parent).data().toString() == name)
                return model->index(r, 0, parent);
        return {};
    }
    // The tree sits in its own folder below dir, so the xdg trash folders the tests make in dir
    // stay outside the scan.
    const fs::path root = dir / "dups";
};

// The testers are attached before find, so every change the search makes to both models is checked
// as it happens; Fatal stops the run at the first broken model rule.
TEST_F(DuplicatesWindow, ShowsTheGroupsAndTheFoldersThatHoldThem) {
    QAbstractItemModelTester groupsTester(panel().GroupsModel(),
                                          QAbstractItemModelTester::FailureReportingMode::Fatal);
    QAbstractItemModelTester foldersTester(panel().FoldersModel(),
                                           QAbstractItemModelTester::FailureReportingMode::Fatal);
    find();
    TDuplicateGroupsModel& groups = *panel().GroupsModel();
    ASSERT_EQ(groups.rowCount(), 5);
    // Largest waste first: the 200 KiB file three times.
    const QModelIndex first = groups.index(0, 0);
    EXPECT_EQ(first.data().toString(), "big.bin");
    // Three copies waste two of them: 2 × 200 KiB = 400.0 KB.
    EXPECT_EQ(first.siblingAtColumn(TDuplicateGroupsModel::colCopies).data().toString(), "3");
    EXPECT_EQ(first.siblingAtColumn(TDuplicateGroupsModel::colWasted).data().toString(),
              "400.0 KB");
    // Children keep a fixed order, with c/x.bin as the third copy.
    ASSERT_EQ(groups.rowCount(first), 3);
    EXPECT_EQ(groups.index(2, 0, first).data().toString(), path("c/x.bin"));
    // The hard-linked copy says so.
    const QModelIndex small = groups.index(4, 0);
    // The last group holds the 5000-byte file: 5000 / 1024 ≈ 4.88, shown as 4.9 KB.
    EXPECT_EQ(small.siblingAtColumn(TDuplicateGroupsModel::colSize).data().toString(), "4.9 KB");
    // The hard link note sits in the copies column of a child row, so every child's text is
    // gathered and joined into the failure message.
    QStringList links;
    for (int c = 0; c < groups.rowCount(small); ++c)
        links << groups.index(c, TDuplicateGroupsModel::colCopies, small).data().toString();
    EXPECT_TRUE(links.contains("+1 hard link")) << links.join("|").toStdString();
    // Sorting by count and by size, as the header does.
    panel().Groups()->sortByColumn(TDuplicateGroupsModel::colSize, Qt::AscendingOrder);
    EXPECT_EQ(groups.index(0, TDuplicateGroupsModel::colSize).data().toString(), "4.9 KB");
    panel().Groups()->sortByColumn(TDuplicateGroupsModel::colCopies, Qt::DescendingOrder);
    EXPECT_EQ(groups.index(0, TDuplicateGroupsModel::colCopies).data().toString(), "3");

    // The folder tree from the top, most duplicated bytes first, with shares and copy marks.
    TDuplicateFoldersModel& folders = *panel().FoldersModel();
    ASSERT_EQ(folders.rowCount(), 1);
    const QModelIndex top = folders.index(0, 0);
    // path("") ends with a separator, and chopped(1) drops it so the text matches the bare root
    // path.
    EXPECT_EQ(top.data().toString(), path("").chopped(1));
    EXPECT_EQ(folders.rowCount(top), 6); // a, b, c, links, photos, photos_copy
    // Each case gives a child folder, its share text and the path in the copy-of column; only the
    // two photo folders name each other, and c is left unchecked here.
    const struct {
        QString name;
        QString share;
        QString copyOf;
    } kCases[] = {
        {"a", "40.0 %", ""},
        {"b", "50.0 %", ""},
        {"links", "33.3 %", ""},
        {"photos", "100.0 %", path("photos_copy")},
        {"photos_copy", "100.0 %", path("photos")},
    };
    for (const auto& c : kCases) {
        const QModelIndex row = folderRow(top, c.name);
        ASSERT_TRUE(row.isValid()) << c.name.toStdString();
        EXPECT_EQ(row.siblingAtColumn(TDuplicateFoldersModel::colShare).data().toString(), c.share)
            << c.name.toStdString();
        EXPECT_EQ(row.siblingAtColumn(TDuplicateFoldersModel::colCopyOf).data().toString(),
                  c.copyOf)
            << c.name.toStdString();
    }
    // The check uses startsWith because both photo folders hold the same 240 KiB, so either may
    // come first.
    const QModelIndex firstChild = folders.index(0, 0, top);
    // 240 KiB in each photo folder, then 200 KiB and 5000 bytes in a and in b.
    EXPECT_TRUE(firstChild.data().toString().startsWith("photos"))
        << firstChild.data().toString().toStdString();

    // The treemap frames every file of the group chosen.
    panel().Groups()->selectionModel()->select(first, QItemSelectionModel::ClearAndSelect |
                                                          QItemSelectionModel::Rows);
    // Selecting the three-copy group frames one rectangle per copy.
    EXPECT_EQ(panel().HighlightRows().size(), 3u);
    // Every copy but the first, ready for the trash.
    panel().ExtraCopiesButton()->click();
    std::vector<std::string> extra;
    // Full paths from the scanner compare the chosen rows by file, not by their text; a/big.bin,
    // the first copy, stays unchosen.
    for (const TRowRef row : panel().SelectedRows())
        extra.push_back(window.Scanner()->GetFullPath(row.rec));
    EXPECT_EQ(extra, (std::vector<std::string>{(root / "b" / "big_copy.bin").string(),
                                               (root / "c" / "x.bin").string()}));
    EXPECT_FALSE(panel().Groups()->accessibleName().isEmpty());
    EXPECT_FALSE(panel().Folders()->accessibleName().isEmpty());
}

TEST_F(DuplicatesWindow, TrashingOneCopyLeavesTheOthersAndUpdatesTheGroup) {
    // Pointing XDG_DATA_HOME at dir/xdg puts the freedesktop trash there, so the moved file is
    // found under xdg/Trash/files.
    const std::string trash = (dir / "xdg").string();
    qputenv("XDG_DATA_HOME", QByteArray::fromStdString(trash));
    find();
    // Choosing one child row chooses just that copy, so the confirmation counts one item.
    const QModelIndex x = copyRow("c/x.bin");
    ASSERT_TRUE(x.isValid());
    panel().Groups()->selectionModel()->select(x, QItemSelectionModel::ClearAndSelect |
                                                      QItemSelectionModel::Rows);
    {
        // The closer answers Yes and keeps each box's text; the block limits it to this one
        // trigger.
        TBoxCloser closer(QMessageBox::Yes);
        window.Action("actDeleteRecycle")->trigger();
        ASSERT_EQ(closer.texts.size(), 1) << closer.texts.join("|").toStdString();
        EXPECT_TRUE(closer.texts[0].startsWith("Move 1 item")) << closer.texts[0].toStdString();
    }
    EXPECT_FALSE(fs::exists(root / "c" / "x.bin"));
    EXPECT_TRUE(fs::exists(fs::path(trash) / "Trash" / "files" / "x.bin"));
    EXPECT_TRUE(fs::exists(root / "a" / "big.bin"));
    EXPECT_TRUE(fs::exists(root / "b" / "big_copy.bin"));
    // The group shrinks only once the removal reaches the models, hence the wait; one surplus 200
    // KiB copy leaves 200.0 KB wasted.
    ASSERT_TRUE(WaitFor(
        [&] { return panel().GroupsModel()->rowCount(panel().GroupsModel()->index(0, 0)) == 2; }));
    EXPECT_EQ(panel().GroupsModel()->index(0, TDuplicateGroupsModel::colWasted).data().toString(),
              "200.0 KB");
    // c no longer holds a duplicate, so its row leaves the folder tree.
    EXPECT_FALSE(folderRow(panel().FoldersModel()->index(0, 0), "c").isValid());

    // A whole group chosen: removing it would leave no copy, which is asked first; No keeps all.
    const QModelIndex group = panel().GroupsModel()->index(1, 0);
    panel().Groups()->selectionModel()->select(group, QItemSelectionModel::ClearAndSelect |
                                                          QItemSelectionModel::Rows);
    {
        TBoxCloser closer(QMessageBox::No);
        window.Action("actDeleteRecycle")->trigger();
        ASSERT_EQ(closer.texts.size(), 1) << closer.texts.join("|").toStdString();
        EXPECT_TRUE(closer.texts[0].contains("every copy")) << closer.texts[0].toStdString();
    }
    // The variable is reset before the checks, so a failed assert cannot leave the trash
    // redirected for later tests.
    qunsetenv("XDG_DATA_HOME");
    EXPECT_TRUE(fs::exists(root / "photos" / "p1.jpg"));
    EXPECT_TRUE(fs::exists(root / "photos_copy" / "p1.jpg"));
}

TEST_F(DuplicatesWindow, TrashingACopiedFolderFromTheFolderTree) {
    const std::string trash = (dir / "xdg").string();
    qputenv("XDG_DATA_HOME", QByteArray::fromStdString(trash));
    find();
    const QModelIndex copy = folderRow(panel().FoldersModel()->index(0, 0), "photos_copy");
    ASSERT_TRUE(copy.isValid());
    panel().Folders()->selectionModel()->select(copy, QItemSelectionModel::ClearAndSelect |
                                                          QItemSelectionModel::Rows);
    TBoxCloser closer(QMessageBox::Yes);
    // The trigger returns only after the box is answered, so the environment can be restored right
    // away.
    window.Action("actDeleteRecycle")->trigger();
    qunsetenv("XDG_DATA_HOME");
    ASSERT_EQ(closer.texts.size(), 1) << closer.texts.join("|").toStdString();
    EXPECT_FALSE(fs::exists(root / "photos_copy"));
    EXPECT_TRUE(fs::exists(root / "photos" / "sub" / "p3.jpg"));
    // Only the big file and the small one have copies left.
    ASSERT_TRUE(WaitFor([&] { return panel().GroupsModel()->rowCount() == 2; }));
}

// The folder scan is saved as a CSV baseline and scanned back, giving a source that lists files
// without their contents.
TEST_F(DuplicatesWindow, NotOfferedForSourcesWithoutContents) {
    ASSERT_TRUE(window.ScanSource(DT_FOLDER, QString::fromStdString(root.string())));
    const QString csv = QString::fromStdString((dir / "scan.csv").string());
    {
        // A closer with no answer set takes down any box SaveBaseline shows.
        TBoxCloser closer;
        ASSERT_TRUE(window.SaveBaseline(csv));
    }
    ASSERT_TRUE(window.ScanSource(DT_CSVFILE, csv));
    EXPECT_FALSE(window.Action("actFindDuplicates")->isEnabled());
    EXPECT_FALSE(panel().FindButton()->isEnabled());
    EXPECT_FALSE(panel().Find());
    // FullText is read because the label may show an elided text.
    EXPECT_TRUE(static_cast<TElidedLabel*>(panel().Status())->FullText().contains("CSV"))
        << static_cast<TElidedLabel*>(panel().Status())->FullText().toStdString();
}

TEST_F(DuplicatesWindow, RefusesAMinimumThatIsNotASize) {
    ASSERT_TRUE(window.ScanSource(DT_FOLDER, QString::fromStdString(root.string())));
    // Only a scan precedes this, with no search; Find refuses the size, no search starts, and the
    // status names the minimum.
    panel().MinimumSize()->setText("0");
    EXPECT_FALSE(panel().Find());
    EXPECT_FALSE(panel().Running());
    EXPECT_TRUE(static_cast<TElidedLabel*>(panel().Status())->FullText().contains("minimum size"));
}

} // namespace
} // namespace duskmap
