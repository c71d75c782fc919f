// The window in German and back: catalogue, run-time switch, fallback and the dialog.
#include <QAction>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QFile>
#include <QHeaderView>
#include <QLibraryInfo>
#include <QMenuBar>
#include <QPushButton>
#include <QTabWidget>

#include "app/program_options.h"
#include "gui/drive_bar.h"
#include "gui/language_dialog.h"
#include "gui/translator.h"
#include "run_process.h"
#include "window_fixture.h"

namespace duskmap {
namespace {

class Language : public MainWindow {
  protected:
    void TearDown() override {
        window.SetLanguage("en");
        ProgramOptions().LocaleFolder.clear();
    }
    void use(const std::string& code) {
        ProgramOptions().LocaleFolder = DUSKMAP_LOCALE_DIR;
        window.SetLanguage(code);
        QCoreApplication::processEvents();
    }
    QString menu(int i) { return window.menuBar()->actions().at(i)->text(); }
    QString header(int column) {
        return window.Model()->headerData(column, Qt::Horizontal, Qt::DisplayRole).toString();
    }
};

TEST_F(Language, GermanCatalogueAndBackAtRunTime) {
    struct Expect {
        QString file, scan, treeTab, folderHeader, languageItem;
    };
    const std::pair<const char*, Expect> cases[] = {
        {"de", {"&Datei", "&Scannen", "Baumansicht", "Ordner", "&Sprache... (de German)"}},
        {"en", {"&File", "&Scan", "Tree View", "Folder", "La&nguage... (en English)"}},
        {"de", {"&Datei", "&Scannen", "Baumansicht", "Ordner", "&Sprache... (de German)"}},
        // No catalogue for the code: English, and no error.
        {"xx", {"&File", "&Scan", "Tree View", "Folder", "La&nguage... (xx)"}},
    };
    for (const auto& [code, expect] : cases) {
        SCOPED_TRACE(code);
        use(code);
        EXPECT_EQ(menu(0), expect.file);
        EXPECT_EQ(window.Action("actScan")->text(), expect.scan);
        EXPECT_EQ(window.Pages()->tabText(0), expect.treeTab);
        EXPECT_EQ(header(0), expect.folderHeader);
        EXPECT_EQ(window.Action("actLanguage")->text(), expect.languageItem);
    }
}

TEST_F(Language, QtsOwnTextsFollow) {
    use("de");
    if (!QFile::exists(QLibraryInfo::path(QLibraryInfo::TranslationsPath) + "/qtbase_de.qm"))
        GTEST_SKIP() << "Qt's own catalogues are not installed";
    EXPECT_EQ(QCoreApplication::translate("QPlatformTheme", "Cancel"), "Abbrechen");
    use("en");
    EXPECT_EQ(QCoreApplication::translate("QPlatformTheme", "Cancel"), "Cancel");
}

TEST_F(Language, TbCaptionBorrowsTheGbOne) {
    const std::filesystem::path locale = dir / "locale";
    test::WriteFile(dir / "xy.po",
                    "msgid \"\"\nmsgstr \"Content-Type: text/plain; charset=UTF-8\\n\"\n\n"
                    "msgid \"Display &GB values\"\nmsgstr \"GB-Werte &zeigen\"\n");
    std::filesystem::create_directories(locale / "xy" / "LC_MESSAGES");
    ASSERT_EQ(test::RunProcess("/usr/bin/env",
                               {"msgfmt", "-o", (locale / "xy/LC_MESSAGES/duskmap.mo").string(),
                                (dir / "xy.po").string()})
                  .exitCode,
              0);
    ProgramOptions().LocaleFolder = locale.string();
    window.SetLanguage("xy");
    QCoreApplication::processEvents();
    EXPECT_EQ(window.Action("actDisplayGB")->text(), "GB-Werte &zeigen");
    EXPECT_EQ(window.Action("actDisplayTB")->text(), "TB-Werte &zeigen");
    use("en");
    EXPECT_EQ(window.Action("actDisplayTB")->text(), "Display &TB values");
}

TEST_F(Language, GermanPluralForms) {
    use("de");
    const char* text = "%n folder(s) could not be read completely";
    EXPECT_EQ(QCoreApplication::translate("TfrmDuskmapMain", text, "", 1),
              "1 Ordner konnte nicht vollständig gelesen werden");
    EXPECT_EQ(QCoreApplication::translate("TfrmDuskmapMain", text, "", 3),
              "3 Ordner konnten nicht vollständig gelesen werden");
    const char* removed = "Compared with %1: %n item(s) removed";
    EXPECT_EQ(QCoreApplication::translate("TfrmDuskmapMain", removed, "", 2),
              "Verglichen mit %1: 2 Elemente entfernt");
}

TEST_F(Language, DialogListsCatalogueFoldersAndUnknownCodes) {
    const std::filesystem::path locale = dir / "locale";
    for (const char* code : {"de", "xx"})
        test::WriteFile(locale / code / "LC_MESSAGES" / "duskmap.mo", "");
    test::WriteFile(locale / "fr" / "LC_MESSAGES" / "other.mo", ""); // not ours
    TfrmSelectLanguage dialog(&window);
    dialog.SetupLanguages("de", locale.string());
    QStringList items;
    for (int i = 0; i < dialog.Languages()->count(); ++i)
        items << dialog.Languages()->itemText(i);
    items.sort();
    EXPECT_EQ(items, QStringList({"(xx)", "German (de)"}));
    EXPECT_EQ(dialog.Languages()->currentText(), "German (de)");

    dialog.Languages()->setCurrentText("(xx)");
    QMetaObject::invokeMethod(
        &dialog,
        [&dialog] {
            auto* box = dialog.findChild<QDialogButtonBox*>();
            for (QAbstractButton* button : box->buttons()) {
                if (box->buttonRole(button) == QDialogButtonBox::AcceptRole) button->click();
            }
        },
        Qt::QueuedConnection);
    EXPECT_EQ(dialog.exec(), QDialog::Accepted);
    EXPECT_EQ(dialog.SelectedLanguageCode(), "xx");
}

} // namespace
} // namespace duskmap
