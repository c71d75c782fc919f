// SPDX-License-Identifier: MIT
#include "gui/folder_tree.h"

#include <functional>

#include <QHeaderView>
#include <QKeyEvent>
#include <QPainter>
#include <QStyledItemDelegate>
#include <QTimer>

#include "engine/scan_result.h"
#include "filetypes/file_type_stats.h"
#include "gui/column_fit.h"
#include "gui/row_height.h"
#include "gui/theme.h"
#include "gui/view_keys.h"
#include "treemap/colors.h"
#include "views/format.h"
#include "views/qt/tree_model.h"

namespace duskmap {

namespace {

// The percentage bar of the "Percent of Parent" column: coloured by depth, indented by level.
class TPercentBarDelegate : public QStyledItemDelegate {
  public:
    using QStyledItemDelegate::QStyledItemDelegate;
    // The size is TableRowSize applied to the hint the base delegate gives, so the bar column
    // follows that row-size rule instead of the plain text height.
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override {
        return TableRowSize(option, QStyledItemDelegate::sizeHint(option, index));
    }
    // Painted in layers: the selection highlight, then the bar from the indent, then a frame over
    // the rest of the cell's width, and the text last so that it stays on top of the bar.
    void paint(QPainter* painter, const QStyleOptionViewItem& option,
               const QModelIndex& index) const override {
        // Six bar colours, picked by the row's depth and repeating after six levels.
        static constexpr TColor kBars[6] = {0xFFD4CD, 0xFFC9BB, 0xFFBEA9,
                                            0xFFB497, 0xFFAA85, 0xFFA073};
        // The cast holds only because the constructor sets this delegate on the tree's own
        // TTreeModel; it must not be set on a view with another model.
        const auto* model = static_cast<const TTreeModel*>(index.model());
        const TRowRef row = model->RowOf(index);
        const int depth = index.data(TTreeModel::DepthRole).toInt();
        const double percent = index.data(TTreeModel::PercentRole).toDouble();
        // One pixel off the top, the bottom and the right, so that neighbouring rows' bars and
        // frames do not touch.
        const QRect cell = option.rect.adjusted(0, 1, -1, -1);
        // A group row draws one level deeper than its depth. The cap of 7 keeps the indent at no
        // more than 7/12 of the cell, so some bar track always remains.
        const int level = std::min(depth + (row.group ? 1 : 0), 7);
        // Example: a cell 240 pixels wide gives 20 pixels a level; a group row at depth 3 is level
        // 4, indent 80; at 50 percent the bar is (240 − 80) × 50 / 100 = 80 pixels.
        const int indent = level * (cell.width() / 12);
        const int width = static_cast<int>((cell.width() - indent) * percent / 100);
        // Dark: the bars turn grey and darker, so that light text stays readable over them.
        const TColor light = kBars[depth % 6] - 0x3030;
        const TColor bar = DarkTheme() ? ScaleLuminance(GrayscaleColor(light), 0.7) : light;
        painter->save();
        // The highlight is filled under the bar, so a selected row keeps its bar visible.
        if (option.state & QStyle::State_Selected)
            painter->fillRect(option.rect, option.palette.highlight());
        painter->fillRect(QRect(cell.left() + indent, cell.top(), width, cell.height()),
                          QColor(RedOf(bar), GreenOf(bar), BlueOf(bar)));
        // The frame is drawn over the whole track after the indent, so the empty part still shows
        // where 100 percent would end.
        painter->setPen(DarkTheme() ? QColor(0x40, 0x40, 0x40) : QColor(0xE0, 0xE0, 0xE0));
        painter->drawRect(
            QRect(cell.left() + indent, cell.top(), cell.width() - indent, cell.height()));
        // The text pen comes from the palette, not the bar colour, so it matches the other columns
        // in both themes.
        painter->setPen(option.palette.color(QPalette::Text));
        painter->drawText(cell.adjusted(2, 0, -2, 0), Qt::AlignRight | Qt::AlignVCenter,
                          index.data().toString());
        // save/restore keeps the pen changes from reaching the cells painted after this one.
        painter->restore();
    }
};

} // namespace

TFolderTree::TFolderTree(QWidget* parent) : QTreeView(parent) {
    setAccessibleName(tr("Folder tree"));
    // The model is parented to the tree and so is deleted with it.
    model_ = new TTreeModel(this);
    setModel(model_);
    setUniformRowHeights(true);
    setSelectionMode(QAbstractItemView::ExtendedSelection);
    header()->setSortIndicatorShown(true);
    header()->setSectionsClickable(true);
    // The indicator starts on the same column and order as sortColumn_ and sortOrder_, so the
    // first header click flips Size to ascending.
    header()->setSortIndicator(colSize, Qt::DescendingOrder);
    connect(header(), &QHeaderView::sectionClicked, this,
            [this](int column) { HeaderClick(column); });
    setItemDelegateForColumn(colPercent, new TPercentBarDelegate(this));
    // One width per logical column, in model order; the order they are shown in is set just below.
    static constexpr int kWidths[kTreeColumns] = {372, 125, 90, 70, 165, 70, 60, 60, 90, 90, 90};
    for (int c = 0; c < kTreeColumns; ++c)
        setColumnWidth(c, kWidths[c]);
    // Default positions: Folder, Percent, Size, (Change, Baseline,) Allocated, Items, Files,
    // Folders, Modified, Attributes. The change columns are shown only while comparing.
    static constexpr int kOrder[kTreeColumns] = {0, 1, 2, 9, 10, 8, 7, 3, 6, 4, 5};
    // The visual index is looked up again at each step because earlier moves shift the sections.
    // Each pass puts logical column kOrder[position] at position, and later passes only move
    // sections that sit to its right.
    for (int position = 0; position < kTreeColumns; ++position)
        header()->moveSection(header()->visualIndex(kOrder[position]), position);
    // The change columns stay hidden until the window shows a comparison.
    ShowChangeColumns(false);
    AddTableKeys(this, header());
    // Made after the header and columns are in place, since it works through the header.
    columns_ = new TColumnFit(this, header());
    // Once the window has opened the new scan's first rows.
    connect(model_, &QAbstractItemModel::modelReset, this,
            [this] { QTimer::singleShot(0, columns_, [this] { columns_->Fit(); }); });
    // Without mouse tracking, entered is sent only while a button is held, and the hot path would
    // not follow the pointer.
    setMouseTracking(true);
    connect(this, &QTreeView::entered, this, [this](const QModelIndex& index) {
        const TRowRef row = model_->RowOf(index);
        // A row that tests false gives an empty string, which clears the path label.
        emit hotPathChanged(row ? QString::fromStdString(model_->Rows()->RowPath(row)) : QString());
    });
    // Any selection change except those SelectParent and ReselectChild make forgets the remembered
    // child. Reselect Child is therefore on offer only until the user selects something else.
    connect(selectionModel(), &QItemSelectionModel::selectionChanged, this, [this] {
        // The signal is sent only when a child was remembered, so ordinary clicks do not send it
        // again each time.
        if (!reselecting_ && LastChildNode_) {
            LastChildNode_ = {};
            emit reselectChildChanged(false);
        }
    });
}

// selectedRows() gives one index per fully selected row. The result follows the selection model's
// order, not the tree's.
std::vector<TRowRef> TFolderTree::SelectedRows() const {
    std::vector<TRowRef> selected;
    for (const QModelIndex& index : selectionModel()->selectedRows())
        selected.push_back(model_->RowOf(index));
    return selected;
}

void TFolderTree::ShowChangeColumns(bool on) {
    setColumnHidden(colChange, !on);
    setColumnHidden(colBaseline, !on);
}

// Example: while sorted by Size descending, a click on Size sorts ascending. A click on the name
// column then starts ascending, and a click on Allocated starts descending.
void TFolderTree::HeaderClick(int column) {
    Qt::SortOrder order;
    if (column == sortColumn_) {
        order = sortOrder_ == Qt::DescendingOrder ? Qt::AscendingOrder : Qt::DescendingOrder;
    } else {
        order = (column == colName || column == colAttributes) ? Qt::AscendingOrder
                                                               : Qt::DescendingOrder;
    }
    sortColumn_ = column;
    sortOrder_ = order;
    // The header shows the new order before the model sorts, and the stored column and order let
    // totalsChanged sort again in the same way.
    header()->setSortIndicator(column, order);
    model_->sort(column, order);
}

void TFolderTree::keyPressEvent(QKeyEvent* event) {
    // The keypad's "/" and "*" select the parent and the child again; the tree's own
    // type-ahead and expand-all would take them otherwise.
    if (event->modifiers() & Qt::KeypadModifier) {
        // Both return here, so the base class never sees these keys.
        if (event->key() == Qt::Key_Slash) return SelectParent();
        if (event->key() == Qt::Key_Asterisk) return ReselectChild();
        // "+" and "-" zoom the treemap (the window's keys) instead of opening or closing the
        // row; with Ctrl they do nothing, rather than open or close whole subtrees.
        if (event->key() == Qt::Key_Plus || event->key() == Qt::Key_Minus) {
            // Without Ctrl the key is ignored, so it goes on to the parent widgets. With Ctrl it
            // is left accepted and nothing happens.
            if (!(event->modifiers() & Qt::ControlModifier)) event->ignore();
            return;
        }
    }
    // Every other key, and the keypad keys not handled above, get the tree's usual handling.
    QTreeView::keyPressEvent(event);
}

void TFolderTree::SelectParent() {
    const QModelIndex focused = currentIndex();
    if (!focused.isValid()) return;
    // Only the current row counts, not the rest of the selection.
    QModelIndex target = focused.parent();
    if (!target.isValid()) return; // the top row has no parent row to select
    // A group row is skipped, so the parent of a file in a group is the folder above that group.
    if (model_->RowOf(target).group) target = target.parent();
    // The flag makes the selection handler treat this change as its own, so it neither clears
    // LastChildNode_ nor sends a "not available" signal.
    reselecting_ = true;
    selectionModel()->setCurrentIndex(target, QItemSelectionModel::ClearAndSelect |
                                                  QItemSelectionModel::Rows);
    scrollTo(target);
    reselecting_ = false;
    // The row that had the focus is stored only after the selection has moved. ReselectChild
    // returns to it.
    LastChildNode_ = model_->RowOf(focused);
    emit reselectChildChanged(true);
}

void TFolderTree::ReselectChild() {
    // Nothing happens unless SelectParent has run since the last user selection.
    if (!LastChildNode_) return;
    reselecting_ = true;
    const QModelIndex child = model_->IndexOf(LastChildNode_);
    selectionModel()->setCurrentIndex(child, QItemSelectionModel::ClearAndSelect |
                                                 QItemSelectionModel::Rows);
    scrollTo(child);
    reselecting_ = false;
    // It is used only once: a second Reselect Child does nothing until the next Select Parent.
    LastChildNode_ = {};
    emit reselectChildChanged(false);
}

void TFolderTree::ResetExpansion() {
    if (!model_->Rows()) return;
    clearSelection();
    // Every row is closed and only the top row is opened again, so the tree looks the way it does
    // right after a scan.
    collapseAll();
    expand(model_->index(0, 0));
}

void TFolderTree::SelectExtension(const std::string& extension) {
    clearSelection();
    // The earlier selection is cleared even when nothing is then selected: with no scan, an empty
    // extension, or one of 16 characters or more.
    if (!model_->Rows() || extension.empty() || extension.size() >= 16) return;
    QItemSelection selection;
    const TTreeRows& rows = *model_->Rows();
    // std::function lets the lambda call itself. The walk goes through the rows' own children, so
    // files under collapsed folders are found too.
    const std::function<void(TRowRef)> walk = [&](TRowRef parent) {
        std::vector<TRowRef> list;
        rows.ChildRows(parent, list);
        for (const TRowRef child : list) {
            // Groups and folders are only descended into, never selected themselves. A file
            // matches only when its extension, as FileExtension gives it, equals the argument
            // exactly.
            if (child.group || child.rec->IsFolder()) {
                walk(child);
            } else if (FileExtension(child.rec->Name()) == extension) {
                const QModelIndex index = model_->IndexOf(child);
                // The range runs from the first to the last column, so the whole row shows as
                // selected.
                selection.select(index, index.siblingAtColumn(kTreeColumns - 1));
            }
        }
    };
    walk(rows.TopRow());
    // All matches are added in one call, with Select, on top of the selection cleared above.
    selectionModel()->select(selection, QItemSelectionModel::Select);
}

QString TFolderTree::VisibleOutline(const std::vector<TRowRef>& rows) const {
    const TTreeRows* tree = model_->Rows();
    if (!tree) return {};
    QString text;
    const auto line = [&](TRowRef row) {
        // Each line shows the row's total size: everything below a folder or group, or the file's
        // own size.
        const uint64_t size = tree->RowTotals(row).SubFoldersTotSize;
        // rightJustified pads on the left to 20 characters and does not cut a longer text.
        text += QString::fromStdString(FormatSize(size, model_->Format())).rightJustified(20);
        // Depth + 1 pairs of blanks: a row at depth 0 gets two, and one at depth 2 gets six.
        text += QString("  ").repeated(tree->Depth(row) + 1);
        // A file shows its name; a folder and a group row what the tree shows, whole.
        text +=
            row.group || row.rec->IsFolder() || !row.rec->ParentMFTRec
                ? (row.group ? model_->Caption(row) : QString::fromStdString(tree->RowPath(row)))
                : QString::fromStdString(std::string(row.rec->Name()));
        text += "\n";
    };
    // The row's own line comes first, then its children in the view's current order, but only
    // while the row is expanded in the view.
    const std::function<void(TRowRef)> subtree = [&](TRowRef row) {
        line(row);
        const QModelIndex index = model_->IndexOf(row);
        // A row the model has no index for writes only its own line.
        if (!index.isValid() || !isExpanded(index)) return;
        for (int r = 0; r < model_->rowCount(index); ++r) {
            const TRowRef child = model_->RowOf(model_->index(r, 0, index));
            // Folders and groups go down through the same rule; files write one line each.
            if (child.group || child.rec->IsFolder()) {
                subtree(child);
            } else {
                line(child);
            }
        }
    };
    // Without rows the outline starts at the top row. Given rows are written in the given order,
    // each with whatever is expanded below it.
    if (rows.empty()) {
        subtree(tree->TopRow());
    } else {
        for (const TRowRef row : rows) {
            if (row.group || row.rec->IsFolder()) {
                subtree(row);
            } else {
                line(row);
            }
        }
    }
    return text;
}

void TFolderTree::SaveViewState() {
    // The previous state is dropped first, so a save without a scan leaves nothing for
    // RestoreViewState to apply.
    savedExpanded_.clear();
    savedSelected_.clear();
    if (!model_->Rows()) return;
    // Only expanded rows are saved and looked into. An expanded row inside a collapsed one is not
    // kept.
    const std::function<void(const QModelIndex&)> walk = [&](const QModelIndex& parent) {
        for (int r = 0; r < model_->rowCount(parent); ++r) {
            const QModelIndex index = model_->index(r, 0, parent);
            if (!isExpanded(index)) continue;
            const TRowRef row = model_->RowOf(index);
            // A group row is stored with a leading "\x01", so a group and the folder with the same
            // path come back as different rows.
            savedExpanded_.push_back((row.group ? "\x01" : "") + model_->Rows()->RowPath(row));
            walk(index);
        }
    };
    // The walk starts at the invisible root, so the top rows are checked too.
    walk({});
    // Selected rows are stored with the same marker rule as the expanded ones.
    for (const TRowRef row : SelectedRows())
        savedSelected_.push_back((row.group ? "\x01" : "") + model_->Rows()->RowPath(row));
}

void TFolderTree::RestoreViewState() {
    if (!model_->Rows()) return;
    const auto find = [this](const std::string& saved) {
        // The marker decides whether the path is looked up as is, or without it and then turned
        // into that record's group row.
        const bool group = saved.starts_with('\x01');
        const TRowRef row = model_->Rows()->FindNodeByPath(group ? saved.substr(1) : saved);
        return model_->IndexOf(row && group ? TRowRef{row.rec, true} : row);
    };
    // The paths were saved parents first, so they are expanded in that order.
    for (const std::string& path : savedExpanded_) {
        const QModelIndex index = find(path);
        // A path that the new scan no longer has is skipped.
        if (index.isValid()) expand(index);
    }
    for (const std::string& path : savedSelected_) {
        const QModelIndex index = find(path);
        if (index.isValid())
            selectionModel()->select(index,
                                     QItemSelectionModel::Select | QItemSelectionModel::Rows);
    }
    // Both lists are cleared, so a later restore without a new save changes nothing.
    savedExpanded_.clear();
    savedSelected_.clear();
}

} // namespace duskmap
