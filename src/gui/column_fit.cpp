// SPDX-License-Identifier: MIT
#include "gui/column_fit.h"

#include <algorithm>

#include <QAbstractItemView>
#include <QEvent>
#include <QHeaderView>

namespace duskmap {

TColumnFit::TColumnFit(QAbstractItemView* view, QHeaderView* header)
    : QObject(view), view_(view), header_(header) {
    header_->viewport()->installEventFilter(this);
    connect(header_, &QHeaderView::sectionResized, this, [this](int column) { resized(column); });
}

bool TColumnFit::ByHand(int column) const {
    return column >= 0 && static_cast<size_t>(column) < byHand_.size() &&
           byHand_[static_cast<size_t>(column)];
}

void TColumnFit::SetByHand(int column, bool byHand) {
    if (column < 0) return;
    if (byHand_.size() <= static_cast<size_t>(column)) byHand_.resize(column + 1u, false);
    byHand_[static_cast<size_t>(column)] = byHand;
}

bool TColumnFit::eventFilter(QObject* watched, QEvent* event) {
    if (watched == header_->viewport()) {
        if (event->type() == QEvent::MouseButtonPress ||
            event->type() == QEvent::MouseButtonDblClick)
            pressed_ = true;
        else if (event->type() == QEvent::MouseButtonRelease)
            pressed_ = false;
    }
    return false;
}

void TColumnFit::resized(int column) {
    if (fitting_ || !pressed_) return;
    // The stretched last column follows the others' edges, not the user's hand.
    int last = header_->count() - 1;
    while (last > 0 && header_->isSectionHidden(header_->logicalIndex(last)))
        --last;
    if (header_->stretchLastSection() && header_->visualIndex(column) == last) return;
    SetByHand(column, true);
}

void TColumnFit::Fit() {
    if (!view_->model()) return;
    fitting_ = true;
    // A name may be long: a column grows for it up to half the table, and no more than 400
    // pixels, so that a long description never pushes the figures out of sight; the figures
    // always fit.
    const int most = std::min(view_->viewport()->width() / 2, 400 * view_->logicalDpiX() / 96);
    for (int column = 0; column < header_->count(); ++column) {
        if (header_->isSectionHidden(column) || ByHand(column) ||
            header_->sectionResizeMode(column) != QHeaderView::Interactive)
            continue;
        const int cells = std::min(view_->sizeHintForColumn(column), most);
        const int needed = std::max(header_->sectionSizeHint(column), cells);
        if (needed > header_->sectionSize(column)) header_->resizeSection(column, needed);
    }
    fitting_ = false;
}

} // namespace duskmap
