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
#include "gui/file_actions.h"
#include "gui/folder_tree.h"
#include "gui/language_dialog.h"
#include "gui/translator.h"
#include "run_process.h"
#include "window_fixture.h"

namespace duskmap {
namespace {

namespace fs = std::filesystem;

// A variable as this process was started with it: the kernel keeps that environment apart
// from the one the process changes.
std::string startedWith(const std::string& name) {
    const std::string environment = test::ReadFile("/proc/self/environ");
    for (size_t at = 0; at < environment.size();) {
        const size_t end = environment.find('\0', at);
        const std::string entry = environment.substr(at, end - at);
        if (entry.starts_with(name + "=")) return entry.substr(name.size() + 1);
        at = end == std::string::npos ? environment.size() : end + 1;
    }
    return "(unset)";
}

// A stand-in program that writes LANGUAGE, its folder and its first argument into out.
void writeRecorder(const fs::path& program, const fs::path& out) {
    test::WriteFile(program, "#!/bin/sh\nprintf 'LANGUAGE=%s|%s|%s' \"${LANGUAGE-(unset)}\" "
                             "\"$(pwd)\" \"$1\" > '" +
                                 out.string() + ".part' && mv '" + out.string() + ".part' '" +
                                 out.string() + "'\n");
    fs::permissions(program, fs::perms::owner_all);
}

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

// The window speaks the language chosen for it; a terminal opened from it and the program the
// desktop opens a file with get the languages the user started Duskmap with.
TEST_F(Language, ProgramsStartedFromTheWindowGetTheUsersLanguages) {
    use("de");
    ASSERT_STREQ(std::getenv("LANGUAGE"), "de");
    const std::string users = startedWith("LANGUAGE");
    ASSERT_NE(users, "de");
    writeRecorder(dir / "bin" / "terminal", dir / "terminal.out");
    writeRecorder(dir / "bin" / "xdg-open", dir / "opened.out");
    const QByteArray path = qgetenv("PATH");
    qputenv("TERMINAL", QByteArray::fromStdString((dir / "bin" / "terminal").string()));
    qputenv("PATH", QByteArray::fromStdString((dir / "bin").string() + ":") + path);
    ASSERT_TRUE(window.ScanSource(DT_FOLDER, data()));
    const std::string four = data().toStdString() + "/four";
    const QModelIndex index = window.Model()->IndexOf(window.Model()->Rows()->FindNodeByPath(four));
    ASSERT_TRUE(index.isValid());
    window.Tree()->selectionModel()->select(index, QItemSelectionModel::ClearAndSelect |
                                                       QItemSelectionModel::Rows);
    window.Action("actCommandPromptHere")->trigger();
    window.FileActions()->Open();
    const bool started = WaitFor(
        [this] { return fs::exists(dir / "terminal.out") && fs::exists(dir / "opened.out"); });
    qunsetenv("TERMINAL");
    qputenv("PATH", path);
    ASSERT_TRUE(started);
    EXPECT_EQ(test::ReadFile(dir / "terminal.out"), "LANGUAGE=" + users + "|" + four + "|");
    EXPECT_EQ(test::ReadFile(dir / "opened.out").substr(0, users.size() + 10),
              "LANGUAGE=" + users + "|");
    EXPECT_TRUE(test::ReadFile(dir / "opened.out").ends_with("|" + four));
}

} // namespace
} // namespace duskmap
