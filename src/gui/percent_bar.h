// SPDX-License-Identifier: MIT
#pragma once

#include <QStyledItemDelegate>

#include "gui/row_height.h"

namespace duskmap {

// A percentage cell drawn as a bar without indent in the first bar colour, outlined across the
// whole cell, with the cell's text over it; the share comes from the item's percentRole.
// Used by the file list and the file-type table.
class TPercentBarDelegate : public QStyledItemDelegate {
  public:
    TPercentBarDelegate(int percentRole, QObject* parent)
        : QStyledItemDelegate(parent), percentRole_(percentRole) {}
    void paint(QPainter* painter, const QStyleOptionViewItem& option,
               const QModelIndex& index) const override;
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override {
        return TableRowSize(option, QStyledItemDelegate::sizeHint(option, index));
    }

  private:
    int percentRole_;
};

} // namespace duskmap
