// SPDX-License-Identifier: MIT
// What the window does with the items the user picked, and with itself while a scan runs: the
// menus during a scan, opening an item nothing opens, copying one path, the removal question,
// paths of another system, settings that cannot be saved.
#include <linux/capability.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <QAction>
#include <QClipboard>
#include <QComboBox>
#include <QGuiApplication>
#include <QMenu>
#include <QMenuBar>
#include <QPushButton>
#include <QWindow>
#include <gtest/gtest.h>

#include "gui/file_actions.h"
#include "gui/file_type_table.h"
#include "gui/unread_folders_dialog.h"
#include "window_fixture.h"

namespace duskmap {
namespace {

namespace fs = std::filesystem;

// Every action of the menu bar, submenus included.
std::vector<QAction*> menuActions(TfrmDuskmapMain& window) {
    std::vector<QAction*> found;
    std::vector<QMenu*> menus;
    for (QAction* top : window.menuBar()->actions())
        if (top->menu()) menus.push_back(top->menu());
    while (!menus.empty()) {
        QMenu* menu = menus.back();
        menus.pop_back();
        for (QAction* action : menu->actions()) {
            if (action->menu()) menus.push_back(action->menu());
            if (!action->isSeparator() && !action->menu()) found.push_back(action);
        }
    }
    return found;
}

// While a scan runs the menu bar stays usable for leaving, the language and the About box, and
// for nothing that would disturb the scan; afterwards every action is as it was.
TEST_F(MainWindow, DuringAScanOnlyExitLanguageAndAboutStayInTheMenus) {
    for (int f = 0; f < 20; ++f)
        for (int i = 0; i < 50; ++i)
            test::WriteFile(dir / "big" / ("d" + std::to_string(f)) / std::to_string(i), "");
    ASSERT_TRUE(window.ScanSource(DT_FOLDER, data()));
    std::map<QString, bool> before;
    for (QAction* action : menuActions(window))
        before[action->objectName() + "/" + action->text()] = action->isEnabled();
    std::map<QString, bool> during;
    bool barEnabled = false;
    window.OnScanProgress = [&](int) {
        if (!during.empty()) return;
        barEnabled = window.menuBar()->isEnabled();
        for (QAction* action : menuActions(window))
            during[action->objectName()] = action->isEnabled();
    };
    ASSERT_TRUE(window.ScanSource(DT_FOLDER, data()));
    ASSERT_FALSE(during.empty());
    EXPECT_TRUE(barEnabled);
    for (const auto& [name, enabled] : during) {
        const bool safe = name == "actExit" || name == "actLanguage" || name == "actAbout";
        EXPECT_EQ(enabled, safe) << name.toStdString();
    }
    for (QAction* action : menuActions(window))
        EXPECT_EQ(action->isEnabled(), before[action->objectName() + "/" + action->text()])
            << action->objectName().toStdString();
}

// Copy Path of one item gives that path alone, ready to paste; of several, one per line.
TEST_F(MainWindow, CopyPathGivesThePathsWithoutATrailingLineBreak) {
    ASSERT_TRUE(window.ScanSource(DT_FOLDER, data()));
    const std::string four = data().toStdString() + "/four";
    SelectPaths(window, {four + "/f1.txt"});
    window.Action("actCopyPath")->trigger();
    EXPECT_EQ(QGuiApplication::clipboard()->text().toStdString(), four + "/f1.txt");
    SelectPaths(window, {four + "/f1.txt", four + "/f2.txt"});
    window.Action("actCopyPath")->trigger();
    const QStringList lines = QGuiApplication::clipboard()->text().split('\n');
    EXPECT_EQ(lines.size(), 2) << QGuiApplication::clipboard()->text().toStdString();
}

// A name with a line break is one line in the question, marked as the tree marks it.
TEST_F(MainWindow, TheRemovalQuestionShowsALineBreakInANameAsOneLine) {
    test::WriteFile(dir / "data" / "four" / "two\nlines.txt", "x");
    ASSERT_TRUE(window.ScanSource(DT_FOLDER, data()));
    SelectPaths(window, {data().toStdString() + "/four/two\nlines.txt"});
    TBoxCloser closer(QMessageBox::No);
    window.Action("actDeleteNoRecycle")->trigger();
    ASSERT_EQ(closer.texts.size(), 1);
    EXPECT_TRUE(closer.texts[0].contains("/four/two↵lines.txt\n")) << closer.texts[0].toStdString();
    EXPECT_TRUE(fs::exists(dir / "data" / "four" / "two\nlines.txt"));
}

// Reading as root reads everything: this thread (and the threads it starts) gives up reading past
// permissions while it lives, as an ordinary user could not either.
class TWithoutReadOverride {
  public:
    TWithoutReadOverride() {
        header_.version = _LINUX_CAPABILITY_VERSION_3;
        if (::syscall(SYS_capget, &header_, saved_) != 0) return;
        __user_cap_data_struct reduced[2] = {saved_[0], saved_[1]};
        reduced[0].effective &= ~((1u << CAP_DAC_OVERRIDE) | (1u << CAP_DAC_READ_SEARCH));
        active_ = ::syscall(SYS_capset, &header_, reduced) == 0;
    }
    ~TWithoutReadOverride() {
        if (active_) ::syscall(SYS_capset, &header_, saved_);
    }

  private:
    __user_cap_header_struct header_{};
    __user_cap_data_struct saved_[2]{};
    bool active_ = false;
};

// A folder the scan could not read has no size to show: the question says its contents could not
// be read instead of "0, 0 files", and the window offers the list of such folders.
TEST_F(MainWindow, AFolderNotReadIsNamedAndItsRemovalSaysSo) {
    const fs::path locked = dir / "data" / "locked";
    test::WriteFile(locked / "hidden.bin", std::string(5000, 'h'));
    fs::permissions(locked, fs::perms::none);
    {
        TWithoutReadOverride reading;
        ASSERT_TRUE(window.ScanSource(DT_FOLDER, data()));
    }
    fs::permissions(locked, fs::perms::owner_all);
    EXPECT_EQ(window.Scanner()->FIncompleteFolderPaths, std::vector<std::string>{locked.string()});
    auto* button = window.findChild<QPushButton*>("btnUnreadFolders");
    ASSERT_NE(button, nullptr);
    EXPECT_TRUE(button->isVisible());
    QString listed;
    QTimer::singleShot(50, [&] {
        if (auto* dialog = qobject_cast<TUnreadFoldersDialog*>(QApplication::activeModalWidget())) {
            listed = dialog->ListText();
            dialog->reject();
        }
    });
    button->click();
    EXPECT_EQ(listed.toStdString(), locked.string() + "\n");
    SelectPaths(window, {locked.string()});
    TBoxCloser closer(QMessageBox::No);
    window.Action("actDeleteRecycle")->trigger();
    ASSERT_EQ(closer.texts.size(), 1);
    EXPECT_TRUE(closer.texts[0].startsWith("Move 1 item (contents not readable) to the trash?"))
        << closer.texts[0].toStdString();
    EXPECT_TRUE(closer.texts[0].contains("Not everything in it could be read"));
    // A folder that was read says its figures as before.
    SelectPaths(window, {data().toStdString() + "/three"});
    window.Action("actDeleteRecycle")->trigger();
    ASSERT_EQ(closer.texts.size(), 2);
    EXPECT_TRUE(closer.texts[1].startsWith("Move 1 item (2.9 KB, 3 files) to the trash?"))
        << closer.texts[1].toStdString();
    EXPECT_FALSE(closer.texts[1].contains("Not everything"));
    EXPECT_TRUE(fs::exists(locked / "hidden.bin"));
}

// Open on an item no program handles says so, naming the item and the reason, instead of
// nothing happening; so does a desktop without xdg-open.
TEST_F(MainWindow, OpenSaysWhenNothingOpensTheItem) {
    ASSERT_TRUE(window.ScanSource(DT_FOLDER, data()));
    const std::string file = data().toStdString() + "/three/t1.dat";
    const QByteArray path = qgetenv("PATH");
    struct Restore {
        QByteArray path;
        ~Restore() { qputenv("PATH", path); }
    } restore{path};
    const fs::path bin = dir / "bin";
    struct Case {
        const char* script; // nullptr: no xdg-open at all
        const char* reason;
    };
    for (const Case c : {Case{"exit 3", "a program the desktop needs to open it is not installed"},
                         Case{"exit 4", "no program on this desktop opens it"},
                         Case{nullptr, "xdg-open is not installed"}}) {
        SCOPED_TRACE(c.script ? c.script : "none");
        fs::remove_all(bin);
        fs::create_directories(bin);
        if (c.script) {
            test::WriteFile(bin / "xdg-open", std::string("#!/bin/sh\n") + c.script + "\n");
            fs::permissions(bin / "xdg-open", fs::perms::owner_all);
        }
        // The shell for the script stays reachable; xdg-open is found only in bin.
        qputenv("PATH", QByteArray::fromStdString(bin.string()));
        SelectPaths(window, {file});
        TBoxCloser closer;
        window.Action("actOpen")->trigger();
        ASSERT_TRUE(WaitFor([&] { return !closer.texts.isEmpty(); }));
        EXPECT_TRUE(
            closer.texts[0].startsWith(QString::fromStdString(file) + " could not be opened: "))
            << closer.texts[0].toStdString();
        EXPECT_TRUE(closer.texts[0].contains(c.reason)) << closer.texts[0].toStdString();
    }
}

// The paths of a scan made on Windows (an MFT dump or its CSV) are not this machine's: opening,
// copying and removing them are off, each saying why; a CSV of this machine's paths can be
// opened but not removed from.
TEST_F(MainWindow, ItemActionsOnPathsOfAnotherSystemAreOffWithAReason) {
    const auto csv = [&](const std::string& name, const std::string& root) {
        const fs::path file = dir / name;
        test::WriteFile(file, "\xEF\xBB\xBF"
                              "File Name,Size,Allocated,Modified,Attributes,Files,Folders\r\n"
                              "\"" +
                                  root +
                                  "\",5,5,2024/01/31 17:45:02,16,1,0\r\n"
                                  "\"" +
                                  root + "a.txt\",5,5,2024/01/31 17:45:02,32,0,0\r\n");
        return QString::fromStdString(file.string());
    };
    ASSERT_TRUE(window.ScanSource(DT_CSVFILE, csv("windows.csv", "C:\\Data\\")));
    // An action without a tool tip of its own shows its caption as one.
    const auto reason = [&](const char* name) {
        QAction* action = window.Action(name);
        return action->toolTip().contains("another system")    ? "another system"
               : action->toolTip().contains("CSV or MFT file") ? "not scanned here"
                                                               : "";
    };
    for (const char* name : {"actOpen", "actCopyPath", "actExplorerHere", "actCommandPromptHere"}) {
        EXPECT_FALSE(window.Action(name)->isEnabled()) << name;
        EXPECT_STREQ(reason(name), "another system") << name;
    }
    for (const char* name : {"actDeleteRecycle", "actDeleteNoRecycle"}) {
        EXPECT_FALSE(window.Action(name)->isEnabled()) << name;
        EXPECT_STREQ(reason(name), "not scanned here") << name;
    }

    ASSERT_TRUE(window.ScanSource(DT_CSVFILE, csv("linux.csv", data().toStdString() + "/")));
    EXPECT_TRUE(window.Action("actOpen")->isEnabled());
    EXPECT_TRUE(window.Action("actCopyPath")->isEnabled());
    EXPECT_STREQ(reason("actCopyPath"), "");
    EXPECT_FALSE(window.Action("actDeleteRecycle")->isEnabled());
    EXPECT_STREQ(reason("actDeleteRecycle"), "not scanned here");

    ASSERT_TRUE(window.ScanSource(DT_FOLDER, data()));
    for (const char* name : {"actOpen", "actCopyPath", "actDeleteRecycle", "actDeleteNoRecycle"}) {
        EXPECT_TRUE(window.Action(name)->isEnabled()) << name;
        EXPECT_STREQ(reason(name), "") << name;
    }
}

// Settings that cannot be saved (the folder they belong in cannot be made) are said once, however
// many changes fail after it; the options still apply.
TEST(SettingsNotSaved, AreSaidOnce) {
    test::TempDir dir;
    test::WriteFile(dir / "not-a-folder", "x");
    const std::string ini = (dir / "not-a-folder" / "Duskmap3.ini").string();
    TBoxCloser closer;
    {
        TfrmDuskmapMain window(nullptr, ini);
        window.show();
        WaitFor([&] { return window.windowHandle() && window.windowHandle()->isExposed(); });
        for (const char* name : {"actShowTreemap", "actShowTreemap", "actShowFileTypes"}) {
            window.Action(name)->trigger();
            QCoreApplication::processEvents();
        }
        EXPECT_FALSE(window.FileTypes()->isVisible()); // applied, though not stored
        ASSERT_TRUE(WaitFor([&] { return !closer.texts.isEmpty(); }));
        window.close();
    }
    QCoreApplication::processEvents();
    ASSERT_EQ(closer.texts.size(), 1) << closer.texts.join("|").toStdString();
    EXPECT_TRUE(closer.texts[0].startsWith("Your settings cannot be saved"));
    EXPECT_TRUE(closer.texts[0].contains("not-a-folder")) << closer.texts[0].toStdString();
    EXPECT_FALSE(fs::exists(ini));
}

} // namespace
} // namespace duskmap
