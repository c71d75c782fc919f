// SPDX-License-Identifier: MIT
// The File View page: searches through its own controls, loads, typing and the list's model.
#include <algorithm>
#include <cstdio>
#include <filesystem>

#include <QAbstractItemModelTester>
#include <QCheckBox>
#include <QComboBox>
#include <QHeaderView>
#include <QLineEdit>
#include <QRadioButton>
#include <QTabWidget>
#include <QTest>
#include <QTreeView>
#include <gtest/gtest.h>

#include "gui/elided_label.h"
#include "gui/file_view.h"
#include "scan_helpers.h"
#include "views/qt/file_list_model.h"
#include "window_fixture.h"

namespace duskmap {
namespace {

// The names of the model's rows, in the order the list shows them.
std::vector<std::string> listedNames(const TFileView& view) {
    std::vector<std::string> names;
    for (const TMFT_RECORD* record : view.Model()->Rows())
        names.emplace_back(record->Name());
    return names;
}

// Sets the search controls as a user would and lets the debounce step run at once.
void search(TFileView& view, const char* text, int limit, bool folders, bool path) {
    view.SearchBox()->setText(QString::fromUtf8(text));
    view.SelectMaxFiles(limit);
    view.ShowFolders()->setChecked(folders);
    (path ? view.MatchPath() : view.MatchFilename())->setChecked(true);
    // Calling the timer's slot directly runs the filter now, instead of waiting for the debounce
    // interval.
    view.timFilterTimer();
}

bool idle(const TFileView& view) {
    // Idle means a load has finished and no other one is running; WaitFor polls until both hold.
    return WaitFor([&] { return view.Loaded() && !view.Loading(); });
}

class FileView : public MainWindow {
  protected:
    void SetUp() override {
        MainWindow::SetUp();
        const auto put = [this](const std::string& path, size_t size) {
            test::WriteFile(dir / "data" / path, std::string(size, 'd'));
        };
        // 120 filler files, named fill_000 to fill_119, of 2000 to 3190 bytes (2000 + 119 × 10).
        // They make the 100-file limit matter.
        for (int i = 0; i < 120; ++i) {
            char name[32];
            std::snprintf(name, sizeof name, "fill/fill_%03d.bin", i);
            put(name, 2000 + static_cast<size_t>(i) * 10);
        }
        // The named files test particular searches: extensions in either case, a "Temp" folder,
        // names that contain "temp", names without an extension and a dot-file.
        put("big.iso", 9000);
        put("disk.VHDX", 8000);
        put("Temp/a.iso", 700);
        put("TEMPfile.log", 300);
        put("mytemp.dat", 200);
        put("Makefile", 500);
        put("README", 50);
        put(".hidden", 5);
    }
    // The names of the limit largest files on disk, largest first.
    std::vector<std::string> largest(size_t limit) {
        // The reference is read from the disk itself, independently of the scan.
        std::vector<std::pair<uintmax_t, std::string>> files;
        for (const auto& entry : std::filesystem::recursive_directory_iterator(dir / "data")) {
            if (entry.is_regular_file())
                files.emplace_back(entry.file_size(), entry.path().filename().string());
        }
        // Sorting the pairs in descending order puts the largest size first; files of equal size
        // fall back to reverse name order.
        std::sort(files.begin(), files.end(), std::greater<>());
        std::vector<std::string> names;
        for (size_t i = 0; i < std::min(limit, files.size()); ++i)
            names.push_back(files[i].second);
        return names;
    }
};

TEST_F(FileView, SearchExamples) {
    ASSERT_TRUE(window.ScanSource(DT_FOLDER, data()));
    TFileView& view = *window.Files();
    // Showing the page is what starts the list loading.
    window.Pages()->setCurrentWidget(&view); // shown: the list loads
    ASSERT_TRUE(idle(view));
    EXPECT_TRUE(view.SearchBox()->hasFocus());
    struct Case {
        const char* text;
        int limit;
        bool folders;
        bool path;
        std::vector<std::string> expected; // in size order
    };
    // Expected names are in size order. "temp" matches TEMPfile.log and mytemp.dat but not a.iso,
    // because only names are matched; once folders are shown, the "Temp" folder comes first, as
    // its 700-byte content outweighs the 300-byte log. "*." keeps Makefile and README but not
    // ".hidden". The path pattern with a limit of 0 still lists its one match.
    const Case cases[] = {
        {"", 100, false, false, largest(100)},
        {"*.iso|*.vhdx", 1000, false, false, {"big.iso", "disk.VHDX", "a.iso"}},
        {"temp", 1000, false, false, {"TEMPfile.log", "mytemp.dat"}},
        {"*.", 1000, false, false, {"Makefile", "README"}},
        {"temp", 1000, true, false, {"Temp", "TEMPfile.log", "mytemp.dat"}},
        {"*/temp/*", 0, false, true, {"a.iso"}},
    };
    for (const Case& c : cases) {
        search(view, c.text, c.limit, c.folders, c.path);
        ASSERT_TRUE(idle(view)) << c.text;
        EXPECT_EQ(listedNames(view), c.expected)
            << c.text << " limit " << c.limit << " folders " << c.folders;
    }
    // The totals line of "*.iso|*.vhdx": three files of 17,700 bytes.
    search(view, "*.iso|*.vhdx", 1000, false, false);
    ASSERT_TRUE(idle(view));
    EXPECT_EQ(view.Totals()->FullText(),
              QString::fromStdString("(3 files  Total Size: " + FormatSize(17700) + ")"));
    // The max-files box shows the limit with a thousands separator.
    EXPECT_EQ(view.MaxFilesBox()->currentText(), "1,000");
    view.List()->selectAll();
    // The selection summary updates after the selection changes, so the test waits for the
    // expected text.
    EXPECT_TRUE(WaitFor([&] {
        return view.Summary()->FullText() ==
               QString::fromStdString("Selected Files: 3  Total Size: " + FormatSize(17700));
    })) << view.Summary()->FullText().toStdString();
    // Another size unit: the list, its totals and its summary follow.
    window.SetSizeUnit(TDisplayUnitMode::MB);
    TSizeFormat mb;
    mb.mode = TDisplayUnitMode::MB;
    const QString inMb = QString::fromStdString(FormatSize(17700, mb));
    EXPECT_TRUE(view.Totals()->FullText().endsWith(inMb + ")"));
    EXPECT_TRUE(view.Summary()->FullText().endsWith(inMb));
    // Row 0 is big.iso, the largest match, at 9000 bytes.
    EXPECT_EQ(view.Model()->index(0, fcolSize).data().toString(),
              QString::fromStdString(FormatSize(9000, mb)));
}

// 2,000 records in memory, with names beyond ASCII: full-path searches run on the workers.
class FileViewOfManyRecords : public ::testing::Test {
  protected:
    void SetUp() override {
        // 20 folders of 100 files each give 2000 records. Odd-numbered files get ".bin" names, and
        // even-numbered ones get names that begin with non-ASCII bytes.
        PMFT_RECORD root = test::AddNode(*scan, nullptr, "/r", true);
        char name[64];
        for (int d = 0; d < 20; ++d) {
            std::snprintf(name, sizeof name, "d\xC3\xA9_%d", d);
            PMFT_RECORD folder = test::AddNode(*scan, root, name, true);
            for (int f = 0; f < 100; ++f) {
                std::snprintf(name, sizeof name, f % 2 ? "x%d_%d.bin" : "\xC3\x84x%d_%d", d, f);
                // The sizes are f × 37 mod 101, which lies between 0 and 100; f = 3, for example,
                // gives 111 mod 101 = 10.
                test::AddNode(*scan, folder, name, false, static_cast<uint64_t>(f * 37 % 101));
            }
        }
        // Folder sizes are summed before the view sees the scan.
        scan->CalculateDirSizes(true, false);
        view.resize(1000, 600);
        view.show();
        view.activateWindow();
        // Key events and focus checks in these tests need the window to be the active one.
        ASSERT_TRUE(QTest::qWaitForWindowActive(&view));
        view.SetScan(scan.get());
        view.MatchPath()->setChecked(true);
    }
    std::vector<std::string> expected(const char* text, size_t limit) {
        // The reference result is computed with SearchFiles over the same scan, without the view.
        TFileSearch search(*scan);
        std::vector<std::string> names;
        for (const TMFT_RECORD* r : SearchFiles(search, {text, true, false, limit}, 1))
            names.emplace_back(r->Name());
        return names;
    }
    std::unique_ptr<TNTFS_FILES> scan = TNTFS_FILES::CreateSlow("/r");
    TFileView view;
};

TEST_F(FileViewOfManyRecords, AChangeDuringALoadCancelsItAndLoadsAgain) {
    const char* const text = "d\xC3\x89_1/\xC3\xA4";
    // During the first load of a scan (while the size order is made) and during a later one
    // (while the workers search).
    for (const bool first : {true, false}) {
        // Setting the scan again at the start of each pass makes the first pass a first load of
        // this scan.
        view.SetScan(scan.get());
        if (!first) {
            // On the second pass one full load finishes first, so the later load is no longer the
            // first one.
            view.LoadFileList();
            ASSERT_TRUE(idle(view));
        }
        // Loads are counted from here on, so earlier loads do not count.
        const int before = view.LoadsEnded();
        view.SearchBox()->setText("x1");
        view.LoadFileList();
        ASSERT_TRUE(view.Loading()); // its end reaches the window only through its events
        // Changing the text while the load runs does not start a new load; it only marks one as
        // pending.
        view.SearchBox()->setText(QString::fromUtf8(text));
        EXPECT_TRUE(view.ReloadPending());
        view.timFilterTimer(); // the debounce fires while the load runs
        // Two loads must end, the cancelled "x1" load and its replacement, with nothing left
        // running.
        ASSERT_TRUE(WaitFor([&] { return view.LoadsEnded() == before + 2 && !view.Loading(); }));
        EXPECT_FALSE(view.ReloadPending());
        // The list must match the final text, not the "x1" that the cancelled load started with.
        EXPECT_EQ(listedNames(view), expected(text, 1000)) << first;
        EXPECT_FALSE(view.Model()->Rows().empty());
    }
}

TEST_F(FileViewOfManyRecords, TypingThreeCharactersQuicklyLoadsOnce) {
    view.LoadFileList();
    ASSERT_TRUE(idle(view));
    const int before = view.LoadsEnded();
    view.List()->setFocus();
    QTest::keyClick(view.List(), Qt::Key_X); // typed into the list: goes to the search box
    EXPECT_TRUE(view.SearchBox()->hasFocus());
    // The remaining characters are typed into the search box, which now has focus.
    QTest::keyClicks(view.SearchBox(), "1_");
    EXPECT_EQ(view.SearchBox()->text(), "x1_");
    ASSERT_TRUE(WaitFor([&] { return view.LoadsEnded() > before && !view.Loading(); }));
    EXPECT_FALSE(view.ReloadPending());
    // Three keystrokes in quick succession are expected to produce exactly one load.
    EXPECT_EQ(view.LoadsEnded(), before + 1);
    EXPECT_EQ(listedNames(view), expected("x1_", 1000));
}

// Messages of the model tester, which reports through qWarning.
QStringList modelTestWarnings;
void collectModelTest(QtMsgType type, const QMessageLogContext& context, const QString& text) {
    // Only non-debug messages from the "qt.modeltest" category are kept, so other warnings do not
    // fail the test.
    if (type != QtDebugMsg &&
        QByteArray(context.category ? context.category : "") == "qt.modeltest")
        modelTestWarnings << text;
}

TEST_F(FileViewOfManyRecords, ModelStaysConsistentThroughLoadsAndEverySort) {
    // The previous handler is kept so it can be restored after the last model check.
    const QtMessageHandler previous = qInstallMessageHandler(collectModelTest);
    // In Warning mode the tester reports problems through qWarning instead of failing at once, and
    // the handler above collects them.
    QAbstractItemModelTester tester(view.Model(),
                                    QAbstractItemModelTester::FailureReportingMode::Warning);
    view.LoadFileList();
    ASSERT_TRUE(idle(view));
    // Only 1000 of the 2000 records are listed.
    ASSERT_EQ(view.Model()->rowCount(), 1000);
    // A selected row stays selected through every sort.
    const QModelIndex chosen = view.Model()->index(17, 0);
    const TMFT_RECORD* record = view.Model()->RecordOf(chosen);
    view.List()->selectionModel()->select(chosen,
                                          QItemSelectionModel::Select | QItemSelectionModel::Rows);
    // Header clicks: a new column starts ascending for the name and the attributes, descending
    // for the numbers; the same column flips.
    const std::pair<int, Qt::SortOrder> clicks[] = {
        {fcolSize, Qt::AscendingOrder},      {fcolName, Qt::AscendingOrder},
        {fcolName, Qt::DescendingOrder},     {fcolAttributes, Qt::AscendingOrder},
        {fcolModified, Qt::DescendingOrder}, {fcolAllocated, Qt::DescendingOrder},
        {fcolPercent, Qt::DescendingOrder},  {fcolPercent, Qt::AscendingOrder}};
    for (const auto& [column, order] : clicks) {
        view.HeaderClick(column);
        EXPECT_EQ(view.List()->header()->sortIndicatorSection(), column);
        EXPECT_EQ(view.List()->header()->sortIndicatorOrder(), order) << column;
        const auto& rows = view.Model()->Rows();
        for (size_t r = 1; r < rows.size(); ++r) {
            const int c = CompareFileRows(*scan, rows[r - 1], rows[r], column);
            // Neighbouring rows must compare strictly in the shown order, so any tie between two
            // rows fails this check.
            ASSERT_TRUE(order == Qt::AscendingOrder ? c < 0 : c > 0) << column << " row " << r;
        }
        const QModelIndexList selected = view.List()->selectionModel()->selectedRows();
        ASSERT_EQ(selected.size(), 1);
        EXPECT_EQ(view.Model()->RecordOf(selected.front()), record);
    }
    // A non-ASCII full-path search with folders shown and a limit of 100 must fill exactly 100
    // rows.
    search(view, "\xC3\xA4x1", 100, true, true);
    ASSERT_TRUE(idle(view));
    EXPECT_EQ(view.Model()->rowCount(), 100);
    // Removing the scan must empty the model, and the tester watches this change too.
    view.SetScan(nullptr);
    EXPECT_EQ(view.Model()->rowCount(), 0);
    qInstallMessageHandler(previous);
    EXPECT_TRUE(modelTestWarnings.isEmpty()) << modelTestWarnings.join("\n").toStdString();
}

} // namespace
} // namespace duskmap
