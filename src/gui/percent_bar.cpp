// SPDX-License-Identifier: MIT
#include "gui/percent_bar.h"

#include <algorithm>

#include <QPainter>

#include "gui/theme.h"
#include "treemap/colors.h"

namespace duskmap {

void TPercentBarDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option,
                                const QModelIndex& index) const {
    // Out-of-range shares are clamped: 150 fills the cell and a negative value draws no bar.
    // Missing data reads as 0.
    const double percent = std::clamp(index.data(percentRole_).toDouble(), 0.0, 100.0);
    const bool dark = DarkTheme();
    // In the dark theme the colour is turned grey and scaled to 70% luminance.
    const TColor color = dark ? ScaleLuminance(GrayscaleColor(0xFFA49D), 0.7) : 0xFFA49D;
    // Inset one pixel at the top, right and bottom, so the outline drawn later stays inside
    // option.rect.
    const QRect cell = option.rect.adjusted(0, 1, -1, -1);
    painter->save();
    if (option.state & QStyle::State_Selected)
        painter->fillRect(option.rect, option.palette.highlight());
    // The width is truncated: 50% of a 99-pixel cell gives 49 pixels.
    painter->fillRect(QRect(cell.left(), cell.top(), static_cast<int>(cell.width() * percent / 100),
                            cell.height()),
                      QColor(RedOf(color), GreenOf(color), BlueOf(color)));
    painter->setPen(dark ? QColor(0x40, 0x40, 0x40) : QColor(0xE0, 0xE0, 0xE0));
    painter->drawRect(cell);
    // The text colour follows the selection so that it contrasts with the highlight.
    painter->setPen(option.palette.color(
        option.state & QStyle::State_Selected ? QPalette::HighlightedText : QPalette::Text));
    painter->drawText(cell.adjusted(2, 0, -2, 0), Qt::AlignRight | Qt::AlignVCenter,
                      index.data().toString());
    painter->restore();
}

} // namespace duskmap
