// SPDX-License-Identifier: MIT
// Alt+letter keys: within one window, and within one menu, no two items share a letter, in
// every language the program ships.
#include <filesystem>
#include <map>

#include <QAbstractButton>
#include <QColorDialog>
#include <QGroupBox>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QTabBar>
#include <QTabWidget>
#include <QTest>

#include "base/program_options.h"
#include "gui/colors_dialog.h"
#include "gui/duplicates_panel.h"
#include "gui/export_treemap_dialog.h"
#include "gui/file_type_table.h"
#include "gui/file_view.h"
#include "gui/language_dialog.h"
#include "gui/message_box.h"
#include "gui/update_notice.h"
#include "gui/warning_panel.h"
#include "window_fixture.h"

namespace duskmap {
namespace {

// The letter after the first single "&", lower case; none when the text has no mnemonic.
QString mnemonic(const QString& text) {
    for (qsizetype i = 0; i + 1 < text.size(); ++i) {
        if (text[i] != '&') continue;
        if (text[i + 1] == '&') {
            ++i;
            continue;
        }
        return text.mid(i + 1, 1).toLower();
    }
    return {};
}

// The texts of one Alt scope: the program's own, and those of Qt's own widgets within it (the
// colour picker's), which the program cannot change but must keep clear of.
struct TScope {
    QStringList ours, qts;
};

// "" when no letter of the program's texts is used twice in the scope, else the clashes.
std::string clashes(const TScope& scope) {
    std::map<QString, std::pair<QStringList, int>> byLetter; // letter: our texts, Qt's uses
    for (const QString& text : scope.ours)
        if (const QString letter = mnemonic(text); !letter.isEmpty())
            byLetter[letter].first << text;
    for (const QString& text : scope.qts)
        if (const QString letter = mnemonic(text); !letter.isEmpty()) ++byLetter[letter].second;
    QStringList found;
    for (const auto& [letter, uses] : byLetter)
        if (!uses.first.isEmpty() && uses.first.size() + uses.second > 1)
            found << letter + ": " + uses.first.join(" | ") +
                         (uses.second ? QString(" | %1 of Qt's").arg(uses.second) : QString());
    return found.join("; ").toStdString();
}

QStringList actionTexts(const QList<QAction*>& actions) {
    QStringList texts;
    for (const QAction* action : actions)
        if (action->isVisible() && !action->isSeparator()) texts << action->text();
    return texts;
}

bool insideColorPicker(const QWidget* widget) {
    for (const QWidget* up = widget->parentWidget(); up; up = up->parentWidget())
        if (qobject_cast<const QColorDialog*>(up)) return true;
    return false;
}

// What Alt+letter reaches in a window as it shows: its menu bar's titles, its buttons, the
// labels that name another widget, group boxes and tabs.
TScope windowTexts(QWidget* top) {
    TScope scope;
    for (QWidget* widget : top->findChildren<QWidget*>()) {
        if (widget->window() != top || !widget->isVisibleTo(top)) continue;
        QStringList& texts = insideColorPicker(widget) ? scope.qts : scope.ours;
        if (auto* bar = qobject_cast<QMenuBar*>(widget)) texts << actionTexts(bar->actions());
        if (auto* button = qobject_cast<QAbstractButton*>(widget)) texts << button->text();
        if (auto* label = qobject_cast<QLabel*>(widget); label && label->buddy())
            texts << label->text();
        if (auto* group = qobject_cast<QGroupBox*>(widget)) texts << group->title();
        if (auto* tabs = qobject_cast<QTabBar*>(widget))
            for (int i = 0; i < tabs->count(); ++i)
                texts << tabs->tabText(i);
    }
    return scope;
}

// The languages: English and each catalogue under locale/.
std::vector<std::string> languages() {
    std::vector<std::string> codes{"en"};
    for (const auto& entry : std::filesystem::directory_iterator(DUSKMAP_SOURCE_DIR "/locale"))
        if (entry.path().extension() == ".po") codes.push_back(entry.path().stem().string());
    return codes;
}

class Mnemonics : public MainWindow {
  protected:
    void TearDown() override {
        window.SetLanguage("en");
        ProgramOptions().LocaleFolder.clear();
    }
    // Runs open, which shows a modal window or a popup menu, and records what Alt reaches in
    // it under name before closing it.
    void whileOpen(const QString& name, const std::function<void()>& open) {
        bool seen = false;
        QTimer poll;
        poll.setInterval(20);
        QObject::connect(&poll, &QTimer::timeout, [&] {
            QWidget* shown = QApplication::activePopupWidget();
            if (!shown) shown = QApplication::activeModalWidget();
            if (!shown || seen) return;
            seen = true;
            const auto* menu = qobject_cast<QMenu*>(shown);
            scopes[name] = menu ? TScope{actionTexts(menu->actions()), {}} : windowTexts(shown);
            shown->close();
        });
        poll.start();
        open();
        QCoreApplication::processEvents();
        window.activateWindow();
        EXPECT_TRUE(QTest::qWaitForWindowActive(&window));
        EXPECT_TRUE(seen) << name.toStdString();
    }
    template <typename Dialog> void dialog(const QString& name, Dialog& shown) {
        shown.show();
        QCoreApplication::processEvents();
        scopes[name] = windowTexts(&shown);
        shown.close();
    }
    std::map<QString, TScope> scopes;
};

TEST_F(Mnemonics, DistinctInEveryWindowAndMenuOfEveryLanguage) {
    ASSERT_TRUE(window.ScanSource(DT_FOLDER, data()));
    window.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
    size_t checked = 0;
    for (const std::string& code : languages()) {
        SCOPED_TRACE(code);
        ProgramOptions().LocaleFolder = DUSKMAP_LOCALE_DIR;
        window.SetLanguage(code);
        QCoreApplication::processEvents();
        scopes.clear();
        // The panels that come and go share the window's keys while they show.
        window.UpdateNotice()->show();
        window.WarningPanel()->show();
        for (QWidget* page :
             {static_cast<QWidget*>(window.Tree()), static_cast<QWidget*>(window.Files()),
              static_cast<QWidget*>(window.Duplicates())}) {
            window.Pages()->setCurrentWidget(page);
            QCoreApplication::processEvents();
            scopes["window with " + page->accessibleName()] = windowTexts(&window);
        }
        window.Pages()->setCurrentWidget(window.Tree());
        for (const QAction* title : window.menuBar()->actions())
            if (title->menu())
                scopes["menu " + title->text()] = {actionTexts(title->menu()->actions()), {}};
        // The menus the tables open.
        window.Tree()->setCurrentIndex(window.Model()->index(0, 0));
        window.Tree()->setFocus();
        whileOpen("item menu",
                  [&] { QTest::keyClick(window.Tree(), Qt::Key_F10, Qt::ShiftModifier); });
        window.FileTypes()->setCurrentCell(0, TFileTypeTable::colType);
        window.FileTypes()->setFocus();
        whileOpen("file-type menu",
                  [&] { QTest::keyClick(window.FileTypes(), Qt::Key_F10, Qt::ShiftModifier); });
        // The dialogs and the message boxes.
        TfrmSetColors colors(
            TColourChoice{}, [](int) {}, &window);
        dialog("colours dialog", colors);
        TfrmExportTreemap treemap(nullptr, true, &window);
        dialog("treemap export dialog", treemap);
        scopes["treemap presets menu"] = {actionTexts(treemap.PresetMenu()->actions()), {}};
        TfrmSelectLanguage language(&window);
        dialog("language dialog", language);
        whileOpen("question box",
                  [&] { ShowMessageBox(&window, "?", mkConfirmation, mbYes | mbNo | mbCancel); });
        whileOpen("error box",
                  [&] { ShowMessageBox(&window, "!", mkError, mbAbort | mbRetry | mbIgnore); });
        for (const auto& [scope, texts] : scopes) {
            EXPECT_EQ(clashes(texts), "") << scope.toStdString();
            ++checked;
        }
        window.UpdateNotice()->hide();
        window.WarningPanel()->hide();
    }
    EXPECT_GE(checked, 2 * 12u);
}

TEST(MnemonicClashes, FoundWhereTwoTextsShareALetter) {
    EXPECT_EQ(mnemonic("&Optionen"), "o");
    EXPECT_EQ(mnemonic("Tom && &Jerry"), "j");
    EXPECT_EQ(mnemonic("No key"), "");
    EXPECT_EQ(clashes({{"&Optionen", "&Ordner", "&Datei"}, {}}), "o: &Optionen | &Ordner");
    EXPECT_EQ(clashes({{"&Optionen", "O&rdner", "Plain"}, {}}), "");
    // Qt's own texts clash among themselves out of the program's reach, never with its own.
    EXPECT_EQ(clashes({{"&Standard"}, {"&Sat:"}}), "s: &Standard | 1 of Qt's");
    EXPECT_EQ(clashes({{"S&tandard"}, {"&Helligkeit:", "&HTML:"}}), "");
}

} // namespace
} // namespace duskmap
