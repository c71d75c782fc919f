// SPDX-License-Identifier: MIT
#pragma once

#include <QStyledItemDelegate>

namespace duskmap {

// The height a table's rows were given (its property "rowHeight", in pixels; at least the text's
// height), else natural.
QSize TableRowSize(const QStyleOptionViewItem& option, QSize natural);

// The plain cells of a table whose rows have a chosen height.
class TRowHeightDelegate : public QStyledItemDelegate {
  public:
    using QStyledItemDelegate::QStyledItemDelegate;
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override {
        return TableRowSize(option, QStyledItemDelegate::sizeHint(option, index));
    }
};

} // namespace duskmap
