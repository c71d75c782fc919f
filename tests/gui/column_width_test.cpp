// SPDX-License-Identifier: MIT
// Columns as wide as what they show after a scan, unless the user sized them by hand.
#include <filesystem>

#include <QAction>
#include <QComboBox>
#include <QHeaderView>
#include <QStyle>
#include <QTabWidget>
#include <QTest>
#include <QTreeView>
#include <QWindow>

#include "base/program_options.h"
#include "gui/column_fit.h"
#include "gui/drive_bar.h"
#include "gui/elided_label.h"
#include "gui/file_type_table.h"
#include "gui/file_view.h"
#include "window_fixture.h"

namespace duskmap {
namespace {

namespace fs = std::filesystem;

// The top row also adds the fixture's other files, so the tests check only the leading digits of
// the byte count.
constexpr uintmax_t kBigFile = 9'564'159'000;

// The pixels a cell's text needs: its width in the cell's font and the item margins.
int needed(const QAbstractItemView& view, const QModelIndex& index) {
    // Cells with their own font, such as struck-out or bold rows, are measured in that font rather
    // than the view's.
    const QVariant font = index.data(Qt::FontRole);
    const QFontMetrics metrics(font.isValid() ? font.value<QFont>() : view.font());
    // There is one margin on each side of the text. With a 60-pixel text and a focus margin of 2,
    // the cell needs 60 + 2·3 = 66 pixels.
    const int margin = view.style()->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, &view) + 1;
    return metrics.horizontalAdvance(index.data().toString()) + 2 * margin;
}

// "" when every shown column but the first (names may be long) holds the text of each row
// under parent (and the rows below the expanded ones), else the cut cells.
std::string cutCells(const QTreeView& view, const QModelIndex& parent = {}) {
    std::string cut;
    const QAbstractItemModel& model = *view.model();
    for (int row = 0; row < model.rowCount(parent); ++row) {
        for (int column = 1; column < model.columnCount(parent); ++column) {
            const QModelIndex index = model.index(row, column, parent);
            // Hidden columns and empty cells cannot be cut, so they are skipped.
            if (view.isColumnHidden(column) || index.data().toString().isEmpty()) continue;
            // The message carries the text and the actual width, so a failure shows how far short
            // the column is.
            if (view.columnWidth(column) < needed(view, index))
                cut += index.data().toString().toStdString() + " in a column of " +
                       std::to_string(view.columnWidth(column)) + "; ";
        }
        const QModelIndex first = model.index(row, 0, parent);
        // The function descends only into expanded rows, because collapsed children are not laid
        // out. This is why scan() expands "three".
        if (view.isExpanded(first)) cut += cutCells(view, first);
    }
    return cut;
}

// "" when every shown title is whole, else the cut ones.
std::string cutTitles(const QHeaderView& header) {
    std::string cut;
    for (int column = 0; column < header.count(); ++column)
        if (!header.isSectionHidden(column) &&
            header.sectionSize(column) < header.sectionSizeHint(column))
            cut +=
                header.model()->headerData(column, Qt::Horizontal).toString().toStdString() + "; ";
    return cut;
}

class Columns : public MainWindow {
  protected:
    void SetUp() override {
        MainWindow::SetUp();
        // Sparse: all of its size and next to nothing on the disk.
        std::ofstream(dir / "data" / "three" / "big.img").close();
        // Creating the file empty and then extending it gives the full logical size without
        // writing the bytes.
        fs::resize_file(dir / "data" / "three" / "big.img", kBigFile);
    }
    void TearDown() override {
        // The tests switch to German and set the locale folder, so both are reset for the next
        // test.
        window.SetLanguage("en");
        ProgramOptions().LocaleFolder.clear();
    }
    void scan() {
        ASSERT_TRUE(window.ScanSource(DT_FOLDER, data()));
        // The columns are fitted once the rows are in; checking widths before this would see the
        // old widths.
        QCoreApplication::processEvents(); // the columns are fitted once the rows are in
        // Expanding "three" brings big.img, the widest figure, into the rows that cutCells
        // inspects.
        window.Tree()->expand(find(window.Model()->index(0, 0), "three"));
    }
    QString sizeOfTop() { return window.Model()->index(0, colSize).data().toString(); }
};

TEST_F(Columns, TreeShowsWholeByteCountsChosenBeforeOrAfterTheScan) {
    // Both orders are checked: bytes chosen before the scan, and chosen after it. Setting dynamic
    // units first makes each pass start from the same unit.
    for (bool before : {true, false}) {
        SCOPED_TRACE(before ? "bytes, then scan" : "scan, then bytes");
        window.Action("actDisplayDynamic")->trigger();
        if (before) window.Action("actDisplayBytes")->trigger();
        scan();
        if (!before) window.Action("actDisplayBytes")->trigger();
        // This assert confirms the view is in bytes before widths are judged; the top row's name
        // is printed for context.
        ASSERT_TRUE(sizeOfTop().startsWith("9,564,1"))
            << sizeOfTop().toStdString() << " "
            << window.Model()->index(0, 0).data().toString().toStdString();
        EXPECT_EQ(cutCells(*window.Tree()), "");
        EXPECT_EQ(cutTitles(*window.Tree()->header()), "");
    }
}

TEST_F(Columns, FileListAndFileTypesShowWholeCellsAndTitlesInGerman) {
    ProgramOptions().LocaleFolder = DUSKMAP_LOCALE_DIR;
    // German uses longer titles and other separators, so widths fitted for English would cut here.
    window.SetLanguage("de");
    window.Action("actDisplayBytes")->trigger();
    scan();
    EXPECT_EQ(cutTitles(*window.Tree()->header()), "");
    EXPECT_EQ(cutCells(*window.Tree()), "");
    window.Pages()->setCurrentWidget(window.Files());
    // The file list loads after its page is shown, so cells are only measured once loading has
    // finished.
    ASSERT_TRUE(WaitFor([&] { return window.Files()->Loaded() && !window.Files()->Loading(); }));
    EXPECT_EQ(cutTitles(*window.Files()->List()->header()), "");
    EXPECT_EQ(cutCells(*window.Files()->List()), "");
    TFileTypeTable& types = *window.FileTypes();
    EXPECT_EQ(cutTitles(*types.horizontalHeader()), "");
    for (int row = 0; row < types.rowCount(); ++row)
        for (int column : {int(TFileTypeTable::colType), int(TFileTypeTable::colSize),
                           int(TFileTypeTable::colFiles), int(TFileTypeTable::colExtension),
                           int(TFileTypeTable::colAllocated)}) {
            const QModelIndex index = types.model()->index(row, column);
            // The extension shows its icon before the text.
            const int icon =
                column == TFileTypeTable::colExtension ? types.iconSize().width() + 4 : 0;
            EXPECT_GE(types.columnWidth(column), needed(types, index) + icon)
                << index.data().toString().toStdString();
        }
}

// A drag on the edge of a title: the user's width stays through scans and unit changes.
TEST_F(Columns, AColumnSizedByHandKeepsItsWidth) {
    scan();
    QHeaderView& header = *window.Tree()->header();
    // Pressing one pixel inside the section's right edge grabs the resize handle. For a section at
    // 200 that is 100 wide, the press is at 299 and the release at 269, leaving it about 70 wide.
    const int edge = header.sectionViewportPosition(colSize) + header.sectionSize(colSize) - 1;
    const int y = header.height() / 2;
    QTest::mousePress(header.viewport(), Qt::LeftButton, {}, QPoint(edge, y));
    QTest::mouseMove(header.viewport(), QPoint(edge - 30, y));
    QTest::mouseRelease(header.viewport(), Qt::LeftButton, {}, QPoint(edge - 30, y));
    const int chosen = header.sectionSize(colSize);
    // The drag must mark the column as sized by hand; otherwise the next scan would fit it again.
    ASSERT_TRUE(window.Tree()->Columns()->ByHand(colSize));
    window.Action("actDisplayBytes")->trigger();
    // A change of unit followed by a new scan would normally refit the column.
    scan();
    EXPECT_EQ(header.sectionSize(colSize), chosen);
    // The other figures still fit.
    EXPECT_GE(header.sectionSize(colAllocated),
              needed(*window.Tree(), window.Model()->index(0, colAllocated)));
}

// Stored widths: the user's stay as stored, others grow to their figures after a scan.
TEST(ColumnSettings, StoredWidthsByHandWinOthersFit) {
    // Each case pairs stored settings with whether the stored width of 50 must survive a scan. A
    // missing flag with a non-default width counts as the user's.
    const struct {
        const char* stored;
        bool kept;
    } cases[] = {
        {"col2width=50\r\ncol2byhand=TRUE\r\n", true},
        {"col2width=50\r\ncol2byhand=FALSE\r\n", false},
        // Settings from before: a width other than the default was the user's.
        {"col2width=50\r\n", true},
    };
    for (const auto& [stored, kept] : cases) {
        SCOPED_TRACE(stored);
        test::TempDir dir;
        test::WriteFile(dir / "data" / "a.txt", "a");
        std::ofstream(dir / "data" / "big.img").close();
        fs::resize_file(dir / "data" / "big.img", kBigFile);
        const std::string ini = (dir / "Duskmap3.ini").string();
        // Bytes on and dynamic off make the size column show the full count of kBigFile.
        test::WriteFile(ini, std::string("[frmDuskmapMain]\r\nactDisplayBytes_Checked=TRUE\r\n"
                                         "actDisplayDynamic_Checked=FALSE\r\n") +
                                 stored);
        {
            // The block ends the window before the file is read back, so whatever it saves on
            // close is on disk by then.
            TfrmDuskmapMain window(nullptr, ini);
            window.show();
            // The window must be exposed and its events processed before the restored width is
            // checked.
            ASSERT_TRUE(WaitFor(
                [&] { return window.windowHandle() && window.windowHandle()->isExposed(); }));
            QCoreApplication::processEvents();
            if (kept) {
                ASSERT_EQ(window.Tree()->columnWidth(colSize), 50);
            }
            ASSERT_TRUE(
                window.ScanSource(DT_FOLDER, QString::fromStdString((dir / "data").string())));
            QCoreApplication::processEvents();
            const int width = window.Tree()->columnWidth(colSize);
            if (kept) {
                EXPECT_EQ(width, 50);
            } else {
                // Without the flag, the column is refitted to the scanned size like any other.
                EXPECT_GE(width, needed(*window.Tree(), window.Model()->index(0, colSize)));
            }
            window.close();
        }
        // The flag is written back in every case; a width stored without a flag is saved as TRUE.
        EXPECT_NE(test::ReadFile(dir / "Duskmap3.ini")
                      .find(kept ? "col2byhand=TRUE" : "col2byhand=FALSE"),
                  std::string::npos);
    }
}

// The drive bar's figures at 1300 pixels: the whole number of the space used, in either language.
TEST_F(Columns, SpaceUsedShowsItsWholeNumberAt1300Pixels) {
    window.resize(1300, 800);
    QComboBox* drives = window.DriveBox();
    TElidedLabel* used = nullptr;
    // The label is found by its accessible name because the drive bar holds several elided labels.
    for (auto* label : window.DriveBar()->findChildren<TElidedLabel*>())
        if (label->accessibleName() == "Space Used") used = label;
    ASSERT_NE(used, nullptr);
    for (const char* code : {"en", "de"}) {
        SCOPED_TRACE(code);
        ProgramOptions().LocaleFolder = DUSKMAP_LOCALE_DIR;
        window.SetLanguage(code);
        // Every drive with a capacity.
        bool any = false;
        for (int i = 0; i < drives->count(); ++i) {
            drives->setCurrentIndex(i);
            window.UpdateStatusPanel();
            QCoreApplication::processEvents();
            // A drive without a capacity shows only "n/a", with no bracketed share, so it is
            // skipped.
            if (!used->FullText().contains('(')) continue; // no capacity: "n/a"
            any = true;
            SCOPED_TRACE(drives->currentText().toStdString());
            // At 1300 pixels nothing may be elided; the label's text must match its full text.
            EXPECT_EQ(used->text().toStdString(), used->FullText().toStdString());
            EXPECT_LE(used->fontMetrics().horizontalAdvance(used->text()),
                      used->contentsRect().width());
        }
        // This guards against the loop passing because it skipped every drive.
        EXPECT_TRUE(any) << "no drive with a capacity";
    }
}

TEST(ElidedLabel, FiguresLoseWholeWordsFromTheEndNeverTheNumber) {
    const struct {
        const char* text;
        // The width is measured in the current font, so the cases hold whatever that font is.
        int width; // in characters of "0"
        const char* shown;
    } cases[] = {
        {"123.45 GB (45.67%)", 40, "123.45 GB (45.67%)"},
        {"123.45 GB (45.67%)", 10, "123.45 GB"},
        {"1,23 GB (45,67 %)", 10, "1,23 GB"},
        {"1,23 GB (45,67 %)", 3, "1,23 GB"},
        {"n/a", 1, "n/a"},
    };
    for (const auto& [text, width, shown] : cases) {
        SCOPED_TRACE(text);
        TElidedLabel label(nullptr, Qt::ElideMiddle);
        label.KeepWholeWords();
        label.SetFullText(text);
        label.show();
        label.resize(label.fontMetrics().horizontalAdvance(QString(width, '0')), 20);
        QCoreApplication::processEvents();
        EXPECT_EQ(label.text().toStdString(), shown);
        EXPECT_EQ(label.FullText().toStdString(), text);
        // The minimum hint keeps room for the first two words (number and unit, or just "n/a"), so
        // a layout cannot squeeze the label below them.
        EXPECT_GE(label.minimumSizeHint().width(),
                  label.fontMetrics().horizontalAdvance(QString(shown).section(' ', 0, 1)));
    }
}

} // namespace
} // namespace duskmap
