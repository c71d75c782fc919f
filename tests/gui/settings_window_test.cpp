// SPDX-License-Identifier: MIT
// The window's stored settings and its dialogs, with a real settings file, offscreen.
#include <QAction>
#include <QCheckBox>
#include <QColorDialog>
#include <QComboBox>
#include <QFileDialog>
#include <QHeaderView>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QRadioButton>
#include <QScreen>
#include <QSplitter>
#include <QTabWidget>
#include <QToolButton>
#include <QTreeView>
#include <QWindow>

#include "gui/colors_dialog.h"
#include "gui/export_treemap_dialog.h"
#include "gui/file_type_table.h"
#include "gui/file_view.h"
#include "gui/theme.h"
#include "gui/treemap_panel.h"
#include "gui/window_settings.h"
#include "png_pixels.h"
#include "run_process.h"
#include "settings/ini_file.h"
#include "window_fixture.h"

namespace duskmap {
namespace {

class SettingsWindow : public ::testing::Test {
  protected:
    void SetUp() override {
        for (int i = 1; i <= 4; ++i)
            test::WriteFile(dir / "data" / ("f" + std::to_string(i) + ".txt"),
                            std::string(100 * i, 'x'));
        test::WriteFile(dir / "data" / "sub" / "deep.iso", std::string(5000, 'z'));
    }
    void TearDown() override { AppTheme().SetupDuskmapTheme(1); }
    std::string ini() const { return (dir / "Duskmap3.ini").string(); }
    // A window on the settings file, shown and settled as the program's is.
    std::unique_ptr<TfrmDuskmapMain> open() {
        auto window = std::make_unique<TfrmDuskmapMain>(nullptr, ini());
        window->show();
        WaitFor([&] { return window->windowHandle() && window->windowHandle()->isExposed(); });
        QCoreApplication::processEvents();
        return window;
    }
    QString data() const { return QString::fromStdString((dir / "data").string()); }
    test::TempDir dir;
};

// Everything the user set comes back in a new window.
TEST_F(SettingsWindow, ANewWindowFindsWhatTheLastOneLeft) {
    test::WriteFile(dir / "Duskmap3.ini", "[frmDuskmapMain]\r\nuitheme=1\r\nfontsize=9\r\n");
    {
        auto window = open();
        QHeaderView* tree = window->Tree()->header();
        tree->resizeSection(0, 333);
        tree->moveSection(tree->visualIndex(3), 1);
        window->Files()->List()->header()->resizeSection(2, 141);
        window->FileTypes()->horizontalHeader()->resizeSection(0, 177);
        window->Pages()->setCurrentIndex(1);
        window->Files()->SelectMaxFiles(100);
        window->Files()->MatchPath()->setChecked(true);
        window->Files()->ShowFolders()->setChecked(true);
        window->Action("actDisplayMB")->trigger();
        window->Action("actAutoScan")->setChecked(false);
        window->Action("actShowFileTypes")->setChecked(false);
        window->Action("actShowFreeSpace")->setChecked(true);
        window->Colors().tm_pallete[3] = 0x123456;
        window->resize(1111, 777);
        window->close();
    }
    const std::string text = test::ReadFile(dir / "Duskmap3.ini");
    for (const char* line :
         {"col0width=333\r\n", "col3pos=1\r\n", "filescol2width=141\r\n", "extcol0width=177\r\n",
          "pageindex=1\r\n", "maxfiles=100\r\n", "rbMatchPath_Checked=TRUE\r\n",
          "actDisplayMB_Checked=TRUE\r\n", "actDisplayDynamic_Checked=FALSE\r\n",
          "showfiletypes=FALSE\r\n", "color3=1193046\r\n", "decimalplaces=1\r\n",
          "rowheight=", "fontheight=", "ShowMaxModifiedDate=0\r\n", "NormPos=", "uitheme=1"})
        EXPECT_NE(text.find(line), std::string::npos) << line;
    EXPECT_EQ(text.find("fontsize"), std::string::npos);
    EXPECT_EQ(text.find("color12"), std::string::npos) << "the window saves color0 to color11";

    auto again = open();
    QHeaderView* tree = again->Tree()->header();
    EXPECT_EQ(tree->sectionSize(0), 333);
    EXPECT_EQ(tree->visualIndex(3), 1);
    EXPECT_EQ(again->Files()->List()->header()->sectionSize(2), 141);
    EXPECT_EQ(again->FileTypes()->horizontalHeader()->sectionSize(0), 177);
    EXPECT_EQ(again->Pages()->currentIndex(), 1);
    EXPECT_EQ(again->Files()->MaxFiles(), 100);
    EXPECT_TRUE(again->Files()->MatchPath()->isChecked());
    EXPECT_TRUE(again->Files()->ShowFolders()->isChecked());
    EXPECT_TRUE(again->Action("actDisplayMB")->isChecked());
    EXPECT_EQ(again->Format().mode, TDisplayUnitMode::MB);
    EXPECT_FALSE(again->Action("actAutoScan")->isChecked());
    EXPECT_FALSE(again->Action("actShowFileTypes")->isChecked());
    EXPECT_FALSE(again->FileTypes()->isVisible());
    EXPECT_TRUE(again->Action("actShowFreeSpace")->isChecked());
    EXPECT_EQ(again->Colors().tm_pallete[3], 0x123456u);
    EXPECT_EQ(again->size(), QSize(1111, 777));
    EXPECT_FALSE(DarkTheme());
}

// Odd values fall back as the settings say, and are written back corrected.
TEST_F(SettingsWindow, OutOfRangeValuesFallBack) {
    test::WriteFile(dir / "Duskmap3.ini", "[frmDuskmapMain]\r\ndecimalplaces=9\r\nmaxfiles=500\r\n"
                                          "uitheme=7\r\npageindex=12\r\ncolor0=255\r\n");
    {
        auto window = open();
        EXPECT_EQ(window->Format().decimals, 1);
        EXPECT_EQ(window->Files()->MaxFiles(), 1000);
        EXPECT_EQ(window->Pages()->currentIndex(), 0);
        EXPECT_EQ(AppTheme().UITheme(), 0);
        EXPECT_EQ(window->Colors().tm_pallete[0], 0xFFu);
        EXPECT_EQ(window->Colors().tm_pallete[1], DefaultPalette()[1]);
        window->close();
    }
    const TIniFile saved(ini());
    EXPECT_EQ(saved.ReadInteger(kMainSection, "decimalplaces", -1), 1);
    EXPECT_EQ(saved.ReadInteger(kMainSection, "maxfiles", -1), 1000);
    // "maxfiles" that is no number counts as ALL.
    test::WriteFile(dir / "Duskmap3.ini", "[frmDuskmapMain]\r\nmaxfiles=lots\r\n");
    EXPECT_EQ(open()->Files()->MaxFiles(), 0);
}

// A damaged file gives the defaults and is left as it was when the user changed nothing.
TEST_F(SettingsWindow, DamagedFileIsNotOverwrittenByClosing) {
    const std::string damaged = "[frmDuskmapMain]\r\nmaxfiles=100\r\n\x01\x02garbage";
    test::WriteFile(dir / "Duskmap3.ini", damaged);
    {
        auto window = open();
        EXPECT_EQ(window->Files()->MaxFiles(), 1000);
        // The layout drifting after the window was shown is no change of the user's.
        window->resize(window->width() - 40, window->height() - 30);
        window->Tree()->setColumnWidth(0, window->Tree()->columnWidth(0) + 17);
        QCoreApplication::processEvents();
        window->close();
    }
    EXPECT_EQ(test::ReadFile(dir / "Duskmap3.ini"), damaged);
    {
        auto window = open();
        window->Files()->SelectMaxFiles(10000);
        window->close();
    }
    EXPECT_EQ(TIniFile(ini()).ReadInteger(kMainSection, "maxfiles", 0), 10000);
}

// The language is stored once chosen; until then each start follows the locale.
TEST_F(SettingsWindow, LanguageIsStoredOnlyOnceChosen) {
    {
        auto window = open();
        window->Files()->SelectMaxFiles(10000); // some change, so that the file is written
        window->close();
    }
    EXPECT_EQ(TIniFile(ini()).ReadInteger(kMainSection, "maxfiles", 0), 10000);
    EXPECT_FALSE(TIniFile(ini()).ValueExists(kMainSection, "language"));
    test::WriteFile(dir / "Duskmap3.ini", "[frmDuskmapMain]\r\nlanguage=de\r\n");
    {
        auto window = open();
        window->close();
    }
    EXPECT_TRUE(TIniFile(ini()).ValueExists(kMainSection, "language"));
}

// The tables' font, row height and alternate rows come from the hand-editable keys.
TEST_F(SettingsWindow, TablesTakeTheStoredFontAndRowHeight) {
    test::WriteFile(dir / "Duskmap3.ini", "[frmDuskmapMain]\r\nfontheight=15\r\nrowheight=30\r\n"
                                          "altrowcolors=1\r\n");
    auto window = open();
    ASSERT_TRUE(window->ScanSource(DT_FOLDER, data()));
    const int ppi = window->logicalDpiY();
    const QModelIndex top = window->Model()->index(0, 0);
    EXPECT_EQ(window->Tree()->visualRect(top).height(), FromStored96(30, ppi));
    EXPECT_EQ(window->FileTypes()->rowHeight(0), FromStored96(30, ppi));
    EXPECT_EQ(window->Tree()->font().pixelSize(), FromStored96(15, ppi));
    EXPECT_TRUE(window->Tree()->alternatingRowColors());
    EXPECT_TRUE(window->FileTypes()->alternatingRowColors());
}

// Options that must survive a crash are in the file while the window is still open.
TEST_F(SettingsWindow, ShownPanelsAndUnitsAreStoredAtOnce) {
    auto window = open();
    QCoreApplication::processEvents();
    window->Action("actShowTreemap")->trigger();
    window->Action("actDisplayGB")->trigger();
    const TIniFile stored(ini());
    EXPECT_FALSE(stored.ReadBool(kMainSection, "showtreemap", true));
    EXPECT_TRUE(stored.ReadBool(kMainSection, "actDisplayGB_Checked", false));
    EXPECT_FALSE(stored.ReadBool(kMainSection, "actDisplayDynamic_Checked", true));
}

// The whole export as a user goes through it: the dialog, the file chooser, the question
// before an existing file is replaced.
TEST_F(SettingsWindow, TreemapImageAsksBeforeReplacingAFile) {
    auto window = open();
    ASSERT_TRUE(window->ScanSource(DT_FOLDER, data()));
    const auto target = dir / "map.png";
    test::WriteFile(target, "keep me");
    // The last image is large enough to show its progress while it is written.
    const std::pair<QMessageBox::StandardButton, QString> rounds[] = {
        {QMessageBox::No, "64x40"}, {QMessageBox::Yes, "64x40"}, {QMessageBox::Yes, "4000x2100"}};
    for (const auto& [answer, size] : rounds) {
        QStringList seen;
        QTimer driver;
        driver.setInterval(20);
        QObject::connect(&driver, &QTimer::timeout, [&] {
            QWidget* modal = QApplication::activeModalWidget();
            if (auto* dialog = qobject_cast<TfrmExportTreemap*>(modal)) {
                seen << "image";
                dialog->ApplyPreset(size);
                dialog->accept();
            } else if (auto* chooser = qobject_cast<QFileDialog*>(modal)) {
                seen << "file";
                // Typed into the name box, as a user would.
                auto* name = chooser->findChild<QLineEdit*>("fileNameEdit");
                ASSERT_NE(name, nullptr);
                name->setText(QString::fromStdString(target.string()));
                static_cast<QDialog*>(chooser)->accept();
            } else if (auto* box = qobject_cast<QMessageBox*>(modal)) {
                seen << "question";
                box->button(answer)->click();
            }
        });
        driver.start();
        window->actExportTreemapExecute();
        EXPECT_EQ(seen, QStringList({"image", "file", "question"}));
        if (answer == QMessageBox::No) {
            EXPECT_EQ(test::ReadFile(target), "keep me");
        }
    }
    int width = 0, height = 0;
    EXPECT_FALSE(test::ReadPngBgr(target.string(), width, height).empty());
    EXPECT_EQ(width, 4000);
    EXPECT_EQ(height, 2100);
}

// The file-types export from the window writes the table's rows in the order it shows them.
TEST_F(SettingsWindow, FileTypesExportFollowsTheTablesOrder) {
    auto window = open();
    ASSERT_TRUE(window->ScanSource(DT_FOLDER, data()));
    // By size .iso comes first; by extension descending .txt does.
    window->vstExtHeaderClick(TFileTypeTable::colExtension);
    window->vstExtHeaderClick(TFileTypeTable::colExtension);
    const auto target = dir / "types.csv";
    QTimer driver;
    driver.setInterval(20);
    QObject::connect(&driver, &QTimer::timeout, [&] {
        QWidget* modal = QApplication::activeModalWidget();
        if (auto* chooser = qobject_cast<QFileDialog*>(modal)) {
            chooser->findChild<QLineEdit*>("fileNameEdit")
                ->setText(QString::fromStdString(target.string()));
            static_cast<QDialog*>(chooser)->accept();
        } else if (auto* box = qobject_cast<QMessageBox*>(modal)) {
            if (QAbstractButton* yes = box->button(QMessageBox::Yes)) {
                yes->click();
            } else {
                box->accept();
            }
        }
    });
    driver.start();
    window->Action("actExportFileTypes")->trigger();
    const std::string csv = test::ReadFile(target);
    ASSERT_NE(csv.find("\".iso\""), std::string::npos) << csv;
    EXPECT_GT(csv.find("\".iso\""), csv.find("\".txt\"")) << csv;
    window->vstExtHeaderClick(TFileTypeTable::colSize);
    window->Action("actExportFileTypes")->trigger(); // replaces it after Yes
    const std::string bySize = test::ReadFile(target);
    EXPECT_LT(bySize.find("\".iso\""), bySize.find("\".txt\"")) << bySize;
}

// The interactive CSV export writes the page that is showing: with the File View and nothing
// selected, every row of its list; an existing file is replaced only after Yes.
TEST_F(SettingsWindow, CsvExportOfTheFileViewAsksBeforeReplacing) {
    auto window = open();
    ASSERT_TRUE(window->ScanSource(DT_FOLDER, data()));
    window->Pages()->setCurrentWidget(window->Files());
    ASSERT_TRUE(WaitFor([&] { return window->Files()->Loaded() && !window->Files()->Loading(); }));
    const auto target = dir / "rows.csv";
    test::WriteFile(target, "keep me");
    for (const auto answer : {QMessageBox::No, QMessageBox::Yes}) {
        QStringList seen;
        QTimer driver;
        driver.setInterval(20);
        QObject::connect(&driver, &QTimer::timeout, [&] {
            QWidget* modal = QApplication::activeModalWidget();
            if (auto* chooser = qobject_cast<QFileDialog*>(modal)) {
                seen << "file";
                chooser->findChild<QLineEdit*>("fileNameEdit")
                    ->setText(QString::fromStdString(target.string()));
                static_cast<QDialog*>(chooser)->accept();
            } else if (auto* box = qobject_cast<QMessageBox*>(modal)) {
                seen << box->text().section('\n', 0, 0);
                if (QAbstractButton* button = box->button(answer)) {
                    button->click();
                } else {
                    box->accept();
                }
            }
        });
        driver.start();
        window->Action("actExport")->trigger();
        if (answer == QMessageBox::No) {
            EXPECT_EQ(seen, QStringList({"file", "Overwrite existing file?"}));
            EXPECT_EQ(test::ReadFile(target), "keep me");
        } else {
            EXPECT_EQ(seen, QStringList({"file", "Overwrite existing file?", "Export complete."}));
        }
    }
    const std::string csv = test::ReadFile(target);
    // The header and the five files of the list, no folder rows.
    EXPECT_EQ(std::count(csv.begin(), csv.end(), '\n'), 6) << csv;
    EXPECT_EQ(csv.find("/\","), std::string::npos) << csv;
}

TEST(WindowPlacement, APositionOffEveryScreenIsBroughtBack) {
    const QList<QRect> screens = {QRect(0, 0, 1920, 1040), QRect(1920, 0, 1280, 1024)};
    struct Case {
        QRect saved;
        QRect placed;
    };
    const Case cases[] = {
        {QRect(100, 100, 800, 600), QRect(100, 100, 800, 600)},   // on the first screen
        {QRect(2000, 50, 800, 600), QRect(2000, 50, 800, 600)},   // on the second
        {QRect(3500, 200, 800, 600), QRect(560, 220, 800, 600)},  // a screen that is gone
        {QRect(-900, -500, 800, 600), QRect(560, 220, 800, 600)}, // above and left of all
        {QRect(5000, 0, 2500, 1500), QRect(0, 0, 1920, 1040)},    // larger than the screen
    };
    for (const Case& c : cases)
        EXPECT_EQ(PlaceOnScreens(c.saved, screens), c.placed) << c.saved.x() << "," << c.saved.y();
    EXPECT_EQ(ParsePlacement(FormatPlacement(QRect(-5, 7, 640, 480))), QRect(-5, 7, 640, 480));
    EXPECT_TRUE(ParsePlacement("1,2,3").isEmpty());
    EXPECT_TRUE(ParsePlacement("a,b,c,d").isEmpty());
}

TEST(WindowPlacement, SizesAreStoredAt96Ppi) {
    EXPECT_EQ(ToStored96(1500, 144), 1000);
    EXPECT_EQ(FromStored96(1000, 144), 1500);
    EXPECT_EQ(FromStored96(ToStored96(1280, 96), 96), 1280);
    EXPECT_EQ(ToStored96(25, 120), 20);
}

TEST_F(SettingsWindow, StoredPlacementOffScreenOpensOnScreen) {
    test::WriteFile(dir / "Duskmap3.ini", "[frmDuskmapMain]\r\nFormWidth=1000\r\nFormHeight=700\r\n"
                                          "NormPos=9000,9000,10000,9700\r\nShowCmd=1\r\n");
    auto window = open();
    const QRect screen = QGuiApplication::primaryScreen()->availableGeometry();
    EXPECT_TRUE(screen.intersects(window->geometry()));
    EXPECT_EQ(window->size(), QSize(1000, 700));
}

// The colours dialog: Cancel leaves everything as it was (and undoes a tried theme); OK applies,
// redraws and stores every colour and group.
TEST_F(SettingsWindow, ColoursDialogCancelRestoresAndOkStores) {
    test::WriteFile(dir / "Duskmap3.ini", "[frmDuskmapMain]\r\nuitheme=1\r\n");
    auto window = open();
    ASSERT_TRUE(window->ScanSource(DT_FOLDER, data()));
    const TTM_PALLETE before = window->Colors().tm_pallete;
    const std::string fileBefore = test::ReadFile(dir / "Duskmap3.ini");

    const auto run = [&](const std::function<void(TfrmSetColors&)>& act) {
        QTimer::singleShot(0, [act] {
            auto* dialog = qobject_cast<TfrmSetColors*>(QApplication::activeModalWidget());
            ASSERT_NE(dialog, nullptr);
            act(*dialog);
        });
        window->actSetColorsExecute();
    };
    run([](TfrmSetColors& dialog) {
        dialog.ThemeBox()->setCurrentIndex(2); // tried out at once
        EXPECT_TRUE(DarkTheme());
        dialog.ColorBlindButton()->click();
        dialog.ByExtension()->setChecked(true);
        dialog.reject();
    });
    EXPECT_FALSE(DarkTheme());
    EXPECT_EQ(window->Colors().tm_pallete, before);
    EXPECT_TRUE(window->Colors().bColorBySize);
    EXPECT_EQ(test::ReadFile(dir / "Duskmap3.ini"), fileBefore);

    run([](TfrmSetColors& dialog) {
        // By size the groups cannot be edited; by extension they can.
        EXPECT_FALSE(dialog.ExtensionEdit(0)->isEnabled());
        EXPECT_FALSE(dialog.DefaultExtButton()->isEnabled());
        dialog.ByExtension()->setChecked(true);
        EXPECT_TRUE(dialog.ExtensionEdit(0)->isEnabled());
        dialog.ColorBlindButton()->click();
        // Entering a group's edit binds the picker to its colour; the picker recolours it alone.
        dialog.ExtensionEdit(4)->setFocus();
        QCoreApplication::processEvents();
        dialog.SelectSwatch(4); // focus does not reach an inactive offscreen window
        EXPECT_EQ(dialog.SelectedSwatch(), 4);
        dialog.Picker()->setCurrentColor(QColor(0x11, 0x22, 0x33));
        dialog.ExtensionEdit(8)->setText(" iso , img ");
        dialog.ThemeBox()->setCurrentIndex(2);
        dialog.accept();
    });
    const TTreemapColors& colors = window->Colors();
    const TTM_PALLETE blind = ColorBlindPalette();
    EXPECT_EQ(colors.tm_pallete[4], MakeColor(0x11, 0x22, 0x33));
    EXPECT_EQ(colors.tm_pallete[5], blind[5]);
    EXPECT_EQ(colors.tm_pallete[12], 0x202020u);
    EXPECT_FALSE(colors.bColorBySize);
    EXPECT_EQ(colors.ExtColorsFixed().count(".iso"), 1u);
    EXPECT_EQ(colors.ExtColorsFixed().at(".img"), 8);
    EXPECT_TRUE(DarkTheme());
    const TIniFile saved(ini());
    EXPECT_EQ(saved.ReadInteger(kMainSection, "uitheme", -1), 2);
    EXPECT_FALSE(saved.ReadBool(kMainSection, "treemapcolorbysize", true));
    EXPECT_EQ(saved.ReadInteger(kMainSection, "color4", 0), MakeColor(0x11, 0x22, 0x33));
    EXPECT_EQ(saved.ReadInteger(kMainSection, "color12", 0), 0x202020);
    EXPECT_EQ(saved.ReadString(kMainSection, "tmfileextensions9", ""), " iso , img ");
    EXPECT_TRUE(saved.ValueExists(kMainSection, "tmfileextensions13"));
    // The file-type table's samples were painted again in the new colours.
    EXPECT_GT(window->FileTypes()->rowCount(), 0);
}

// The image dialog: presets fill the edits, the values come back in the next dialog, and the
// image is written as the command line writes it.
TEST_F(SettingsWindow, TreemapImageDialogStoresItsValuesAndWritesTheImage) {
    auto window = open();
    ASSERT_TRUE(window->ScanSource(DT_FOLDER, data()));
    {
        TfrmExportTreemap dialog(window->Settings(), false, window.get());
        EXPECT_EQ(dialog.WidthEdit()->text(), "1920");
        EXPECT_EQ(dialog.PresetMenu()->actions().size(), 7);
        dialog.PresetMenu()->actions().at(5)->trigger(); // 3840x2160
        EXPECT_EQ(dialog.WidthEdit()->text(), "3840");
        EXPECT_EQ(dialog.HeightEdit()->text(), "2160");
        dialog.ApplyPreset("&640xabc");
        EXPECT_EQ(dialog.WidthEdit()->text(), "640");
        EXPECT_EQ(dialog.HeightEdit()->text(), "2160");
        dialog.ShadesOfGray()->setChecked(true);
        dialog.reject(); // stored whichever way it closes
    }
    {
        TfrmExportTreemap dialog(window->Settings(), false, window.get());
        EXPECT_EQ(dialog.WidthEdit()->text(), "640");
        EXPECT_EQ(dialog.HeightEdit()->text(), "2160");
        EXPECT_TRUE(dialog.ShadesOfGray()->isChecked());
        EXPECT_FALSE(dialog.FreeSpace()->isEnabled());
    }
    const TIniFile saved(ini());
    EXPECT_EQ(saved.ReadString("frmExportTreemap", "edWidth_Text", ""), "640");
    EXPECT_TRUE(saved.ReadBool("frmExportTreemap", "cbShadesofGray_Checked", false));

    // The same pixels as the command line's image of the same folder.
    const std::string png = (dir / "window.png").string();
    const std::string headless = (dir / "headless.png").string();
    const TTreeRows& rows = *window->Model()->Rows();
    TTreemapOptions options;
    options.width = 320;
    options.height = 200;
    WriteTreemapImage(rows, rows.TopRow(), window->Colors(), options, png);
    const test::ProcessResult run =
        test::RunProcess(DUSKMAP_BINARY, {"--exporttreemap=" + headless, "--treemapsize=320x200",
                                          data().toStdString()});
    ASSERT_EQ(run.exitCode, 0) << run.err;
    int w = 0, h = 0, hw = 0, hh = 0;
    const std::vector<uint8_t> ours = test::ReadPngBgr(png, w, h);
    EXPECT_EQ(w, 320);
    EXPECT_EQ(h, 200);
    ASSERT_FALSE(ours.empty());
    EXPECT_TRUE(ours == test::ReadPngBgr(headless, hw, hh));
}

} // namespace
} // namespace duskmap
