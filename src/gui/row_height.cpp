// SPDX-License-Identifier: MIT
#include "gui/row_height.h"

#include <algorithm>

#include <QWidget>

namespace duskmap {

QSize TableRowSize(const QStyleOptionViewItem& option, QSize natural) {
    const int chosen = option.widget ? option.widget->property("rowHeight").toInt() : 0;
    // No widget, a missing or non-numeric property (toInt gives 0), or any value of zero or less
    // keeps natural.
    if (chosen <= 0) return natural;
    return {natural.width(), std::max(chosen, option.fontMetrics.height() + 2)};
}

} // namespace duskmap
