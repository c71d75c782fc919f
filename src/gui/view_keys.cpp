// SPDX-License-Identifier: MIT
#include "gui/view_keys.h"

#include <algorithm>

#include <QAction>
#include <QContextMenuEvent>
#include <QHeaderView>
#include <QTableView>
#include <QTreeView>

namespace duskmap {

namespace {

// Turns a keyboard context menu into the view's own request at its current row.
class TKeyboardMenu : public QObject {
  public:
    TKeyboardMenu(QAbstractItemView* view) : QObject(view), view_(view) {}

    bool eventFilter(QObject* watched, QEvent* event) override {
        if (watched != view_ || event->type() != QEvent::ContextMenu ||
            static_cast<QContextMenuEvent*>(event)->reason() != QContextMenuEvent::Keyboard ||
            view_->contextMenuPolicy() != Qt::CustomContextMenu)
            return false;
        const QModelIndex current = view_->currentIndex();
        if (!current.isValid()) return true;
        view_->scrollTo(current);
        const QRect cell = view_->visualRect(current);
        // A little inside the row's first cell: where a click would have opened it.
        const QPoint at(std::clamp(cell.left() + 8, 0, std::max(view_->viewport()->width() - 1, 0)),
                        cell.center().y());
        emit view_->customContextMenuRequested(at);
        return true;
    }

  private:
    QAbstractItemView* view_;
};

bool sortsItself(const QAbstractItemView* view) {
    if (const auto* tree = qobject_cast<const QTreeView*>(view)) return tree->isSortingEnabled();
    if (const auto* table = qobject_cast<const QTableView*>(view)) return table->isSortingEnabled();
    return false;
}

// The n-th column from the left that is shown, or -1.
int shownColumn(const QHeaderView* header, int n) {
    for (int visual = 0; visual < header->count(); ++visual) {
        const int logical = header->logicalIndex(visual);
        if (header->isSectionHidden(logical)) continue;
        if (n-- == 0) return logical;
    }
    return -1;
}

} // namespace

void AddTableKeys(QAbstractItemView* view, QHeaderView* header) {
    view->setTabKeyNavigation(false);
    view->installEventFilter(new TKeyboardMenu(view));
    for (int n = 1; n <= 9; ++n) {
        auto* action = new QAction(view);
        action->setShortcut(QKeySequence(Qt::CTRL | static_cast<Qt::Key>(Qt::Key_0 + n)));
        action->setShortcutContext(Qt::WidgetShortcut);
        QObject::connect(action, &QAction::triggered, view, [view, header, n] {
            const int column = shownColumn(header, n - 1);
            if (column < 0) return;
            if (!sortsItself(view)) {
                emit header->sectionClicked(column);
                return;
            }
            // As the header does on a click: the same column turns round, another starts
            // in the order its model gives.
            Qt::SortOrder order = Qt::AscendingOrder;
            if (header->sortIndicatorSection() == column) {
                order = header->sortIndicatorOrder() == Qt::AscendingOrder ? Qt::DescendingOrder
                                                                           : Qt::AscendingOrder;
            } else if (const QVariant initial = view->model()->headerData(
                           column, header->orientation(), Qt::InitialSortOrderRole);
                       initial.isValid()) {
                order = static_cast<Qt::SortOrder>(initial.toInt());
            }
            header->setSortIndicator(column, order);
        });
        view->addAction(action);
    }
}

} // namespace duskmap
