// SPDX-License-Identifier: MIT
// The window in German and back: catalogue, run-time switch, fallback and the dialog.
#include <QAction>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QFile>
#include <QHeaderView>
#include <QLibraryInfo>
#include <QMenuBar>
#include <QPushButton>
#include <QRegularExpression>
#include <QTabWidget>

#include "base/program_options.h"
#include "gui/drive_bar.h"
#include "gui/elided_label.h"
#include "gui/file_actions.h"
#include "gui/file_type_table.h"
#include "gui/folder_tree.h"
#include "gui/language_dialog.h"
#include "gui/translator.h"
#include "run_process.h"
#include "scoped_locale.h"
#include "window_fixture.h"

namespace duskmap {
namespace {

namespace fs = std::filesystem;

// A variable as this process was started with it: the kernel keeps that environment apart
// from the one the process changes.
std::string startedWith(const std::string& name) {
    // /proc/self/environ holds the environment the process was started with as NUL-separated
    // "NAME=value" entries; the loop takes one entry per pass.
    const std::string environment = test::ReadFile("/proc/self/environ");
    for (size_t at = 0; at < environment.size();) {
        const size_t end = environment.find('\0', at);
        const std::string entry = environment.substr(at, end - at);
        // The '=' in the prefix keeps "LANG" from matching "LANGUAGE=...", and the value returned
        // is everything after that '='.
        if (entry.starts_with(name + "=")) return entry.substr(name.size() + 1);
        // When no NUL follows the last entry, find gives npos, so substr takes the rest and at
        // jumps to the end. For "A=1\0B=2", the first pass reads "A=1" with at = 4, and the second
        // reads "B=2" and ends the loop.
        at = end == std::string::npos ? environment.size() : end + 1;
    }
    // The same word the recorder script writes for an unset LANGUAGE, so the last test compares
    // like with like either way.
    return "(unset)";
}

// A stand-in program that writes LANGUAGE, its folder and its first argument into out.
void writeRecorder(const fs::path& program, const fs::path& out) {
    // ${LANGUAGE-(unset)} writes "(unset)" only when the variable is absent; an empty value stays
    // empty. Output goes to out.part and is then renamed to out, so out never exists half-written,
    // and a poll for its existence sees complete text.
    test::WriteFile(program, "#!/bin/sh\nprintf 'LANGUAGE=%s|%s|%s' \"${LANGUAGE-(unset)}\" "
                             "\"$(pwd)\" \"$1\" > '" +
                                 out.string() + ".part' && mv '" + out.string() + ".part' '" +
                                 out.string() + "'\n");
    // owner_all makes the script executable by its owner and clears every other permission bit.
    fs::permissions(program, fs::perms::owner_all);
}

// Qt's default locale for the length of a scope, then put back with the separators of numbers.
class ScopedQtLocale {
  public:
    // before_ is default-constructed, which captures the current default locale, before this body
    // replaces the default.
    explicit ScopedQtLocale(const QLocale& locale) { QLocale::setDefault(locale); }
    ~ScopedQtLocale() {
        QLocale::setDefault(before_);
        // Runs after the old default is back in place.
        UseLocaleNumberSeparators();
    }
    // Without copies the destructor restores the locale exactly once.
    ScopedQtLocale(const ScopedQtLocale&) = delete;
    ScopedQtLocale& operator=(const ScopedQtLocale&) = delete;

  private:
    QLocale before_;
};

// Fixture over MainWindow: gives each test a window and a temporary dir.
class Language : public MainWindow {
  protected:
    // ProgramOptions() outlives the test, so the locale folder is cleared and English restored for
    // whatever runs next.
    void TearDown() override {
        window.SetLanguage("en");
        ProgramOptions().LocaleFolder.clear();
    }
    // Points at the built catalogues before switching, then handles pending events so the window's
    // texts are updated before a test reads them.
    void use(const std::string& code) {
        ProgramOptions().LocaleFolder = DUSKMAP_LOCALE_DIR;
        window.SetLanguage(code);
        QCoreApplication::processEvents();
    }
    // Text of the i-th top-level entry of the menu bar.
    QString menu(int i) { return window.menuBar()->actions().at(i)->text(); }
    QString header(int column) {
        return window.Model()->headerData(column, Qt::Horizontal, Qt::DisplayRole).toString();
    }
};

// The cases run in order on one window, so each is a switch from the one before: to German, to
// English, to German again, then to a code with no catalogue.
TEST_F(Language, GermanCatalogueAndBackAtRunTime) {
    struct Expect {
        QString file, scan, treeTab, folderHeader, languageItem;
    };
    const std::pair<const char*, Expect> cases[] = {
        {"de", {"&Datei", "&Scannen", "Baumansicht", "Ordner", "&Sprache... (Deutsch)"}},
        {"en", {"&File", "&Scan", "Tree View", "Folder", "La&nguage... (English)"}},
        {"de", {"&Datei", "&Scannen", "Baumansicht", "Ordner", "&Sprache... (Deutsch)"}},
        // No catalogue for the code: English, and no error.
        {"xx", {"&File", "&Scan", "Tree View", "Folder", "La&nguage... (xx)"}},
    };
    for (const auto& [code, expect] : cases) {
        // Labels any failure with the language code of the case.
        SCOPED_TRACE(code);
        use(code);
        EXPECT_EQ(menu(0), expect.file);
        EXPECT_EQ(window.Action("actScan")->text(), expect.scan);
        EXPECT_EQ(window.Pages()->tabText(0), expect.treeTab);
        EXPECT_EQ(header(0), expect.folderHeader);
        // The Language item names the current language in itself; a code with no known name is
        // shown in parentheses.
        EXPECT_EQ(window.Action("actLanguage")->text(), expect.languageItem);
    }
}

TEST_F(Language, QtsOwnTextsFollow) {
    use("de");
    // Checked after switching to German; TearDown still switches back when the test is skipped.
    if (!QFile::exists(QLibraryInfo::path(QLibraryInfo::TranslationsPath) + "/qtbase_de.qm"))
        GTEST_SKIP() << "Qt's own catalogues are not installed";
    // "Cancel" in the QPlatformTheme context is one of Qt's own strings, so this shows the switch
    // also loads Qt's catalogue.
    EXPECT_EQ(QCoreApplication::translate("QPlatformTheme", "Cancel"), "Abbrechen");
    use("en");
    EXPECT_EQ(QCoreApplication::translate("QPlatformTheme", "Cancel"), "Cancel");
}

// Builds a catalogue for "xy" that translates only the GB caption; the TB caption must be made
// from it.
TEST_F(Language, TbCaptionBorrowsTheGbOne) {
    const std::filesystem::path locale = dir / "locale";
    // The first entry, with its empty msgid, is the header declaring UTF-8; the second is the
    // single translated message.
    test::WriteFile(dir / "xy.po",
                    "msgid \"\"\nmsgstr \"Content-Type: text/plain; charset=UTF-8\\n\"\n\n"
                    "msgid \"Display &GB values\"\nmsgstr \"GB-Werte &zeigen\"\n");
    // The catalogue goes where the window looks for it: <folder>/<code>/LC_MESSAGES/duskmap.mo.
    std::filesystem::create_directories(locale / "xy" / "LC_MESSAGES");
    // msgfmt is looked up on PATH through env; a non-zero exit ends the test here.
    ASSERT_EQ(test::RunProcess("/usr/bin/env",
                               {"msgfmt", "-o", (locale / "xy/LC_MESSAGES/duskmap.mo").string(),
                                (dir / "xy.po").string()})
                  .exitCode,
              0);
    // Set directly rather than through use(), which would point back at the built catalogues.
    ProgramOptions().LocaleFolder = locale.string();
    window.SetLanguage("xy");
    QCoreApplication::processEvents();
    EXPECT_EQ(window.Action("actDisplayGB")->text(), "GB-Werte &zeigen");
    // "TB-Werte &zeigen" is in no catalogue: it is the German GB caption with GB replaced by TB.
    EXPECT_EQ(window.Action("actDisplayTB")->text(), "TB-Werte &zeigen");
    use("en");
    EXPECT_EQ(window.Action("actDisplayTB")->text(), "Display &TB values");
}

TEST_F(Language, GermanPluralForms) {
    use("de");
    const char* text = "%n folder(s) could not be read completely";
    // The last argument is n, which picks the plural form: 1 gives "konnte" and 3 gives "konnten",
    // while "Ordner" is the same in both.
    EXPECT_EQ(QCoreApplication::translate("TfrmDuskmapMain", text, "", 1),
              "1 Ordner konnte nicht vollständig gelesen werden");
    EXPECT_EQ(QCoreApplication::translate("TfrmDuskmapMain", text, "", 3),
              "3 Ordner konnten nicht vollständig gelesen werden");
    const char* removed = "Compared with %1: %n item(s) removed";
    // %n becomes 2 and %1 stays in place for a later arg().
    EXPECT_EQ(QCoreApplication::translate("TfrmDuskmapMain", removed, "", 2),
              "Verglichen mit %1: 2 Elemente entfernt");
}

TEST_F(Language, DialogListsCatalogueFoldersAndUnknownCodes) {
    const std::filesystem::path locale = dir / "locale";
    // Empty files are enough: a language is listed by its folder holding a file named duskmap.mo,
    // not by what the file contains.
    for (const char* code : {"de", "xx"})
        test::WriteFile(locale / code / "LC_MESSAGES" / "duskmap.mo", "");
    // fr holds no duskmap.mo, so it must not be listed.
    test::WriteFile(locale / "fr" / "LC_MESSAGES" / "other.mo", ""); // not ours
    TfrmSelectLanguage dialog(&window);
    dialog.SetupLanguages("de", locale.string());
    QStringList items;
    for (int i = 0; i < dialog.Languages()->count(); ++i)
        items << dialog.Languages()->itemText(i);
    // Sorted so the check does not depend on the dialog's order.
    items.sort();
    // English, the program's own language, has no catalogue and is listed all the same; every
    // language is named in itself.
    EXPECT_EQ(items, QStringList({"(xx)", "Deutsch", "English"}));
    // The entry selected at the start follows the code passed to SetupLanguages.
    EXPECT_EQ(dialog.Languages()->currentText(), "Deutsch");

    dialog.Languages()->setCurrentText("(xx)");
    // exec() runs its own event loop; the queued call runs inside that loop and clicks the
    // accept-role button, which makes exec return Accepted.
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
    // The "(xx)" entry gives back the bare code.
    EXPECT_EQ(dialog.SelectedLanguageCode(), "xx");

    // Back to English from German: chosen as any other.
    TfrmSelectLanguage back(&window);
    back.SetupLanguages("de", locale.string());
    // English has no catalogue folder, yet it is listed and selectable.
    back.Languages()->setCurrentText("English");
    QMetaObject::invokeMethod(
        &back,
        [&back] {
            auto* box = back.findChild<QDialogButtonBox*>();
            for (QAbstractButton* button : box->buttons()) {
                if (box->buttonRole(button) == QDialogButtonBox::AcceptRole) button->click();
            }
        },
        Qt::QueuedConnection);
    EXPECT_EQ(back.exec(), QDialog::Accepted);
    // Choosing English gives the code "en".
    EXPECT_EQ(back.SelectedLanguageCode(), "en");
}

// Every text of the window a user sees or a screen reader reads, keyed by where it is: the
// captions, accessible texts and tool tips of the shown widgets, the combo boxes' entries (the
// source box), tabs, the views' headers and cells (the tree to its second level), the actions.
// The scan's duration is left out of the status line: two scans take different times.
QMap<QString, QString> shownTexts(QMainWindow& window) {
    // A QMap keeps its keys sorted, so two windows' maps compare key by key.
    QMap<QString, QString> texts;
    // Counts each class:name key so widgets with the same class and name get #0, #1 and so on in
    // findChildren order. Both windows must therefore create their children in the same order.
    QHash<QString, int> seen;
    const auto add = [&texts](const QString& key, QString text) {
        // Turns a duration such as "0,42 seconds" or "1.5 Sekunden" into "# seconds" or "#
        // Sekunden". It is static, so it is compiled only once.
        static const QRegularExpression seconds("[0-9][0-9.,]* (seconds|Sekunden)");
        // Empty texts are skipped, so an empty text and a missing one count the same.
        if (!text.isEmpty()) texts.insert(key, text.replace(seconds, "# \\1"));
    };
    for (QWidget* w : window.findChildren<QWidget*>()) {
        // isVisibleTo(&window) skips widgets that stay hidden while the window is shown, such as
        // pages not on top.
        if (!w->isVisibleTo(&window)) continue;
        QString key = QString(w->metaObject()->className()) + ":" + w->objectName();
        key += "#" + QString::number(seen[key]++);
        add(key + ".accessibleName", w->accessibleName());
        add(key + ".accessibleDescription", w->accessibleDescription());
        add(key + ".toolTip", w->toolTip());
        // Tested before QLabel, and with else, so an elided label gives its FullText() and not its
        // label text.
        if (auto* elided = qobject_cast<TElidedLabel*>(w)) {
            add(key + ".text", elided->FullText());
        } else if (auto* label = qobject_cast<QLabel*>(w)) {
            add(key + ".text", label->text());
        }
        if (auto* button = qobject_cast<QAbstractButton*>(w)) add(key + ".text", button->text());
        if (auto* combo = qobject_cast<QComboBox*>(w)) {
            // The selected index is compared too, not only the entries.
            add(key + ".current", QString::number(combo->currentIndex()));
            for (int i = 0; i < combo->count(); ++i)
                add(key + ".item" + QString::number(i), combo->itemText(i));
        }
        if (auto* tabs = qobject_cast<QTabWidget*>(w)) {
            for (int i = 0; i < tabs->count(); ++i)
                add(key + ".tab" + QString::number(i), tabs->tabText(i));
        }
        // The init-statement lets views without a model drop out in the same check.
        if (auto* view = qobject_cast<QAbstractItemView*>(w); view && view->model()) {
            QAbstractItemModel* model = view->model();
            for (int c = 0; c < model->columnCount(); ++c) {
                add(key + ".header" + QString::number(c),
                    model->headerData(c, Qt::Horizontal).toString());
                add(key + ".headerTip" + QString::number(c),
                    model->headerData(c, Qt::Horizontal, Qt::ToolTipRole).toString());
            }
            // A std::function so the lambda can call itself.
            const std::function<void(const QModelIndex&, const QString&, int)> cells =
                [&](const QModelIndex& parent, const QString& at, int depth) {
                    for (int r = 0; r < model->rowCount(parent); ++r) {
                        for (int c = 0; c < model->columnCount(parent); ++c) {
                            const QModelIndex index = model->index(r, c, parent);
                            const QString cell =
                                at + "/" + QString::number(r) + "," + QString::number(c);
                            // The key is the row path, then the cell: "/0/1/2,3" is row 2, column
                            // 3 under row 1 under top-level row 0.
                            add(key + cell, index.data().toString());
                            add(key + cell + ".tip", index.data(Qt::ToolTipRole).toString());
                            add(key + cell + ".accessible",
                                index.data(Qt::AccessibleTextRole).toString());
                        }
                        // Called first with depth 0, it lists the top rows and goes into each of
                        // them (depth 1), then into their children (depth 2), whose rows are
                        // listed but not entered. Each step down goes through the column-0 index.
                        if (depth < 2)
                            cells(model->index(r, 0, parent), at + "/" + QString::number(r),
                                  depth + 1);
                    }
                };
            cells({}, "", 0);
        }
    }
    for (QAction* a : window.findChildren<QAction*>()) {
        // Actions with neither a name nor a text, such as separators, are left out.
        if (a->objectName().isEmpty() && a->text().isEmpty()) continue;
        const QString key = "action:" + a->objectName();
        // Text, tool tip, status tip and shortcut are joined into one value, so a change in any of
        // them shows.
        add(key + "#" + QString::number(seen[key]++), a->text() + " | " + a->toolTip() + " | " +
                                                          a->statusTip() + " | " +
                                                          a->shortcut().toString());
    }
    return texts;
}

// What differs between two windows' texts, one line per difference.
QStringList differences(const QMap<QString, QString>& switched,
                        const QMap<QString, QString>& started) {
    QStringList lines;
    // A key held by only one map still counts; value() gives an empty string for the other side.
    QStringList keys = switched.keys() + started.keys();
    keys.removeDuplicates();
    for (const QString& key : keys) {
        if (switched.value(key) != started.value(key))
            lines << key + ": switched \"" + switched.value(key) + "\", started \"" +
                         started.value(key) + "\"";
    }
    return lines;
}

// The language switched in the open window gives what a window started in that language shows,
// with a scan shown and a row selected: every caption, accessible text, source entry and number.
// The numbers keep the user's locale (French here) in both languages. Then the source box still
// names the scanned folder and F5, the scan command and the scan button work.
TEST_F(Language, SwitchInTheWindowReadsAsAStartInTheLanguage) {
    // Makes the C library use French; the assertion message says how to install the locale.
    test::ScopedCLocale numbers("fr_FR.UTF-8");
    ASSERT_TRUE(numbers.Ok()) << "run tools/install-deps.sh test";
    // Qt's default is French too, until the scope ends.
    const ScopedQtLocale qt(QLocale("fr_FR"));
    // A file large enough for the selected folder's size to need a thousands separator.
    test::WriteFile(dir / "data" / "three" / "big.bin", std::string(1040000, 'b'));
    const std::string three = data().toStdString() + "/three";
    // Both windows get the same size, scan and selection, so any difference left comes from the
    // language.
    const auto scanAndSelect = [&](TfrmDuskmapMain& w) {
        w.resize(1400, 900);
        EXPECT_TRUE(w.ScanSource(DT_FOLDER, data()));
        const QModelIndex row = w.Model()->IndexOf(w.Model()->Rows()->FindNodeByPath(three));
        w.Tree()->selectionModel()->select(row, QItemSelectionModel::ClearAndSelect |
                                                    QItemSelectionModel::Rows);
        QCoreApplication::processEvents();
    };
    use("en");
    {
        // Built while English is set; only the language switch later changes it.
        auto switched = std::make_unique<TfrmDuskmapMain>(nullptr, "");
        switched->show();
        scanAndSelect(*switched);
        // "1 018,6 KB" with a narrow no-break space, as the French locale writes it.
        EXPECT_TRUE(switched->SelectionSummary()->text().contains("1\u202f018,6 KB"))
            << switched->SelectionSummary()->text().toStdString();
        // Gives each round a new file name, so its F5 has something new to find.
        int extra = 0;
        // The switched window goes to German and then back to English; each round compares it with
        // a window built in that language.
        for (const char* code : {"de", "en"}) {
            SCOPED_TRACE(code);
            use(code);
            // Built after use(code), so it starts in that language.
            TfrmDuskmapMain started(nullptr, "");
            started.show();
            scanAndSelect(started);
            const QStringList diff = differences(shownTexts(*switched), shownTexts(started));
            EXPECT_TRUE(diff.isEmpty()) << diff.join("\n").toStdString();
            // The switch must not change the French number format.
            EXPECT_TRUE(switched->SelectionSummary()->text().contains("1\u202f018,6 KB"));

            // F5 scans the folder again: a file written since shows.
            const std::string added = "added" + std::to_string(extra++) + ".bin";
            test::WriteFile(dir / "data" / added, "x");
            // F5 rescans only if the drive bar is still on a folder source.
            EXPECT_EQ(switched->DriveBar()->CurrentKind(), DT_FOLDER);
            switched->Action("actScan")->trigger();
            // Checked straight after trigger(), so the scan has finished by the time trigger()
            // returns.
            EXPECT_TRUE(
                switched->Model()->Rows()->FindNodeByPath(data().toStdString() + "/" + added))
                << "F5 did not scan";
            // The scan button asks for the folder.
            TBoxCloser closer;
            switched->DriveBar()->ScanButton()->click();
            // Exactly one box must have appeared; its texts are printed if not.
            EXPECT_EQ(closer.texts.size(), 1) << closer.texts.join("; ").toStdString();
            // Puts the switched window back on a scan of the folder before the next round compares
            // it.
            EXPECT_TRUE(switched->ScanSource(DT_FOLDER, data()));
        }
    }
}

// Sizes in the tree, the type table and the trash question are written with the separators of
// the locale the window runs under, whatever the C library's printf would write there.
TEST(WindowNumbers, EveryViewWritesTheLocalesNumbers) {
    test::TempDir dir;
    const std::pair<const char*, uintmax_t> files[] = {
        {"big/big.bin", 14680064}, {"mid/mid.txt", 192205}, {"grouped/g.dat", 1048575}};
    for (const auto& [name, size] : files) {
        test::WriteFile(dir / name, "");
        fs::resize_file(dir / name, size);
    }
    const std::pair<const char*, const char*> shown[] = {
        {"big", "14.0 MB"}, {"mid", "187.7 KB"}, {"grouped", "1,024.0 KB"}};
    // Each test locale is set for both the C library and Qt, so the window must use Qt's
    // separators whatever printf would write.
    for (const test::TestLocale& locale : test::kTestLocales) {
        SCOPED_TRACE(locale.name);
        test::ScopedCLocale c(locale.name);
        ASSERT_TRUE(c.Ok()) << "run tools/install-deps.sh test";
        // Qt gets the name up to the first dot: "fr_FR.UTF-8" becomes "fr_FR".
        const ScopedQtLocale qt(QLocale(QString(locale.name).section('.', 0, 0)));
        // Maps the English text character by character: ',' becomes the locale's thousands
        // separator and '.' its decimal one. With "." and "," that turns "1,024.0 KB" into
        // "1.024,0 KB".
        const auto localised = [&](const char* english) {
            std::string out;
            for (const char* ch = english; *ch; ++ch)
                out += *ch == ','   ? locale.thousands
                       : *ch == '.' ? locale.decimal
                                    : std::string(1, *ch);
            return QString::fromStdString(out);
        };
        TfrmDuskmapMain window(nullptr, "");
        window.show();
        ASSERT_TRUE(window.ScanSource(DT_FOLDER, QString::fromStdString(dir.str())));
        TTreeModel* model = window.Model();
        for (const auto& [folder, english] : shown) {
            SCOPED_TRACE(folder);
            const QModelIndex row =
                model->IndexOf(model->Rows()->FindNodeByPath(dir.str() + "/" + folder));
            ASSERT_TRUE(row.isValid());
            EXPECT_EQ(model->index(row.row(), colSize, row.parent()).data().toString(),
                      localised(english));
            window.Tree()->selectionModel()->select(row, QItemSelectionModel::ClearAndSelect |
                                                             QItemSelectionModel::Rows);
            // Answers No, so the trash question is shown but nothing is moved.
            TBoxCloser closer(QMessageBox::No);
            window.Action("actDeleteRecycle")->trigger();
            ASSERT_EQ(closer.texts.size(), 1);
            // The question gives the size in parentheses, followed by a comma.
            EXPECT_TRUE(closer.texts[0].contains("(" + localised(english) + ","))
                << closer.texts[0].toStdString();
        }
        QStringList types;
        // One row per file type; each type here holds one of the three files, so the sizes match
        // the three expected texts.
        for (int r = 0; r < window.FileTypes()->rowCount(); ++r)
            types << window.FileTypes()->item(r, TFileTypeTable::colSize)->text();
        // Both lists are sorted, since the table's row order is not checked.
        types.sort();
        QStringList expected;
        for (const auto& [folder, english] : shown)
            expected << localised(english);
        expected.sort();
        EXPECT_EQ(types, expected);
    }
}

// The window speaks the language chosen for it; a terminal opened from it and the program the
// desktop opens a file with get the languages the user started Duskmap with.
TEST_F(Language, ProgramsStartedFromTheWindowGetTheUsersLanguages) {
    use("de");
    // use() has set LANGUAGE in this process's environment.
    ASSERT_STREQ(std::getenv("LANGUAGE"), "de");
    // The launch environment is read from the kernel, so the setting just made does not affect it.
    const std::string users = startedWith("LANGUAGE");
    // Must differ from "de", or the check could not tell which value the child got.
    ASSERT_NE(users, "de");
    writeRecorder(dir / "bin" / "terminal", dir / "terminal.out");
    writeRecorder(dir / "bin" / "xdg-open", dir / "opened.out");
    const QByteArray path = qgetenv("PATH");
    // The terminal is found through TERMINAL, and xdg-open through a PATH with the recorder's
    // folder first.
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
    // Polls until both recorders have renamed their output into place.
    const bool started = WaitFor(
        [this] { return fs::exists(dir / "terminal.out") && fs::exists(dir / "opened.out"); });
    // The environment is put back before the assertion, so a failure does not leave it changed.
    qunsetenv("TERMINAL");
    qputenv("PATH", path);
    ASSERT_TRUE(started);
    // The terminal runs in the selected folder with no first argument.
    EXPECT_EQ(test::ReadFile(dir / "terminal.out"), "LANGUAGE=" + users + "|" + four + "|");
    // The prefix checked is "LANGUAGE=" (9 characters), the value and "|", which is the value's
    // length plus 10.
    EXPECT_EQ(test::ReadFile(dir / "opened.out").substr(0, users.size() + 10),
              "LANGUAGE=" + users + "|");
    // The opened path arrives as the first argument.
    EXPECT_TRUE(test::ReadFile(dir / "opened.out").ends_with("|" + four));
}

} // namespace
} // namespace duskmap
