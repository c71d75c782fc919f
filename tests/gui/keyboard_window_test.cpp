// SPDX-License-Identifier: MIT
// The window by keyboard alone: Tab between panels, sorting, the item menu's keys, quitting.
#include <QAction>
#include <QComboBox>
#include <QContextMenuEvent>
#include <QHeaderView>
#include <QMenu>
#include <QTabWidget>
#include <QTest>
#include <QTreeView>

#include "gui/drive_bar.h"
#include "gui/duplicates_panel.h"
#include "gui/file_type_table.h"
#include "gui/file_view.h"
#include "window_fixture.h"

namespace duskmap {
namespace {

class Keyboard : public MainWindow {
  protected:
    void SetUp() override {
        MainWindow::SetUp();
        // Every keyboard test starts from a scanned folder in an active window, because focus
        // changes and key events need an active window.
        ASSERT_TRUE(window.ScanSource(DT_FOLDER, data()));
        window.activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
    }
    // The tables with their headers, each on its page.
    struct TTable {
        const char* name;
        QAbstractItemView* view;
        QHeaderView* header;
        QWidget* page;
    };
    // The file types have no page to switch to, so focusOn leaves the current page alone for them.
    std::vector<TTable> tables() {
        return {
            {"tree", window.Tree(), window.Tree()->header(), window.Tree()},
            {"file types", window.FileTypes(), window.FileTypes()->horizontalHeader(), nullptr},
            {"file list", window.Files()->List(), window.Files()->List()->header(), window.Files()},
            {"duplicate groups", window.Duplicates()->Groups(),
             window.Duplicates()->Groups()->header(), window.Duplicates()}};
    }
    void focusOn(const TTable& table) {
        if (table.page) window.Pages()->setCurrentWidget(table.page);
        table.view->setFocus();
        QCoreApplication::processEvents();
        // The assertion stops a test whose keys would otherwise go to the wrong widget.
        ASSERT_EQ(QApplication::focusWidget(), table.view) << table.name;
    }
    // Presses key with modifiers on the focused widget, as the keyboard would.
    static void press(Qt::Key key, Qt::KeyboardModifiers modifiers = {}) {
        QTest::keyClick(QApplication::focusWidget(), key, modifiers);
        QCoreApplication::processEvents();
    }
    // The menu key's press, run while a popup opens: the popup's actions' texts, then closed.
    static QStringList popupAfter(const std::function<void()>& key) {
        QStringList texts;
        // The timer is armed before the key because opening a popup runs its own event loop, so
        // key() does not return until the menu closes. The timer fires inside that loop, collects
        // the actions (by object name when they have one) and closes the menu.
        QTimer::singleShot(50, [&] {
            if (auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget())) {
                for (QAction* action : menu->actions())
                    texts << (action->objectName().isEmpty() ? action->text()
                                                             : action->objectName());
                menu->close();
            }
        });
        key();
        QCoreApplication::processEvents();
        return texts;
    }
};

TEST_F(Keyboard, TabAndShiftTabLeaveEveryTable) {
    for (const TTable& table : tables()) {
        SCOPED_TRACE(table.name);
        // A table with rows gets a current row first, so Tab is pressed while the table has a row
        // selected.
        if (table.view->model()->rowCount() > 0)
            table.view->setCurrentIndex(table.view->model()->index(0, 0));
        for (Qt::KeyboardModifiers modifiers :
             {Qt::KeyboardModifiers(), Qt::KeyboardModifiers(Qt::ShiftModifier)}) {
            focusOn(table);
            press(Qt::Key_Tab, modifiers);
            EXPECT_NE(QApplication::focusWidget(), table.view);
            // Focus must also not move to a child of the table, such as an editor inside it.
            EXPECT_FALSE(table.view->isAncestorOf(QApplication::focusWidget()));
        }
    }
    // Round the window: the drive box, the tree and the file types are each reached, and Tab
    // comes back to where it started.
    focusOn(tables()[0]);
    std::set<QWidget*> reached;
    int presses = 0;
    // Tab is pressed until focus is back on the tree; after 40 presses the loop stops and the
    // check below fails.
    do {
        press(Qt::Key_Tab);
        reached.insert(QApplication::focusWidget());
    } while (QApplication::focusWidget() != window.Tree() && ++presses < 40);
    EXPECT_LT(presses, 40);
    EXPECT_TRUE(reached.count(window.FileTypes()));
    EXPECT_TRUE(reached.count(window.DriveBox()));
}

TEST_F(Keyboard, ArrowsMoveWithinTheFileTypes) {
    ASSERT_GE(window.FileTypes()->rowCount(), 2);
    window.FileTypes()->setCurrentCell(0, TFileTypeTable::colType);
    focusOn(tables()[1]);
    press(Qt::Key_Down);
    EXPECT_EQ(window.FileTypes()->currentRow(), 1);
    EXPECT_EQ(QApplication::focusWidget(), window.FileTypes());
}

TEST_F(Keyboard, CtrlDigitSortsByTheShownColumnInEveryTable) {
    for (const TTable& table : tables()) {
        SCOPED_TRACE(table.name);
        focusOn(table);
        std::vector<int> shown;
        // The shown columns are taken in their visual order, skipping hidden ones, so Ctrl+n means
        // the n-th column the user sees.
        for (int visual = 0; visual < table.header->count(); ++visual)
            if (!table.header->isSectionHidden(table.header->logicalIndex(visual)))
                shown.push_back(table.header->logicalIndex(visual));
        ASSERT_GE(shown.size(), 2u);
        for (int n = 1; n <= std::min<int>(9, static_cast<int>(shown.size())); ++n) {
            const int column = shown[static_cast<size_t>(n - 1)];
            // The colour column of the file types is skipped.
            if (table.view == window.FileTypes() && column == TFileTypeTable::colColor) continue;
            SCOPED_TRACE(n);
            press(static_cast<Qt::Key>(Qt::Key_0 + n), Qt::ControlModifier);
            EXPECT_EQ(table.header->sortIndicatorSection(), column);
            // Again: the same column the other way round.
            const Qt::SortOrder before = table.header->sortIndicatorOrder();
            press(static_cast<Qt::Key>(Qt::Key_0 + n), Qt::ControlModifier);
            EXPECT_EQ(table.header->sortIndicatorSection(), column);
            EXPECT_NE(table.header->sortIndicatorOrder(), before);
        }
    }
    // The tree's own order follows, not only its header's arrow.
    focusOn(tables()[0]);
    press(Qt::Key_1, Qt::ControlModifier);
    // The tree's own sort column must follow the header, not only the arrow shown in it.
    EXPECT_EQ(window.Tree()->SortColumn(), window.Tree()->header()->logicalIndex(0));
}

TEST_F(Keyboard, ShiftF10AndTheMenuKeyOpenTheItemMenuAtTheCurrentRow) {
    const QModelIndex four = find(window.Model()->index(0, 0), "four");
    const QModelIndex three = find(window.Model()->index(0, 0), "three");
    ASSERT_TRUE(four.isValid() && three.isValid());
    const std::pair<const char*, std::function<void()>> keys[] = {
        {"Shift+F10", [] { press(Qt::Key_F10, Qt::ShiftModifier); }},
        // What the desktop sends for the Menu key: a keyboard context menu, wherever the pointer
        // is (here over the row "three").
        {"Menu",
         [&] {
             // The pointer is over "three" while the current row is "four", and the menu is
             // expected for "four".
             const QPoint pointer = window.Tree()->visualRect(three).center();
             QContextMenuEvent event(QContextMenuEvent::Keyboard, pointer,
                                     window.Tree()->viewport()->mapToGlobal(pointer));
             QApplication::sendEvent(window.Tree(), &event);
         }},
    };
    for (const auto& [name, key] : keys) {
        SCOPED_TRACE(name);
        window.Tree()->setCurrentIndex(four);
        focusOn(tables()[0]);
        const QStringList items = popupAfter(key);
        // The copy-path action is found by its object name.
        EXPECT_TRUE(items.contains("actCopyPath")) << items.join(",").toStdString();
        // Opening the menu must leave exactly the current row selected.
        ASSERT_EQ(window.Tree()->selectionModel()->selectedRows().size(), 1);
        EXPECT_EQ(window.Tree()->selectionModel()->selectedRows().first(), four);
    }
    // The file types' own menu.
    window.FileTypes()->setCurrentCell(0, TFileTypeTable::colType);
    focusOn(tables()[1]);
    const QStringList items = popupAfter([] { press(Qt::Key_F10, Qt::ShiftModifier); });
    // This action has no object name, so it is found by its translated text.
    EXPECT_TRUE(items.contains(QObject::tr("&Select"))) << items.join(",").toStdString();
}

TEST_F(Keyboard, CtrlQQuits) {
    focusOn(tables()[0]);
    press(Qt::Key_Q, Qt::ControlModifier);
    // Ctrl+Q closes the window, so it is no longer visible.
    EXPECT_FALSE(window.isVisible());
}

} // namespace
} // namespace duskmap
