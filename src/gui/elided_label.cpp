#include "gui/elided_label.h"

#include <QResizeEvent>

#include "views/qt/tree_model.h"

namespace duskmap {

TElidedLabel::TElidedLabel(QWidget* parent, Qt::TextElideMode mode) : QLabel(parent), mode_(mode) {
    setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    setTextFormat(Qt::PlainText);
}

void TElidedLabel::SetFullText(const QString& text) {
    full_ = text;
    setToolTip(text);
    setAccessibleDescription(text);
    elide();
}

QSize TElidedLabel::minimumSizeHint() const {
    return {fontMetrics().horizontalAdvance(QStringLiteral("…")) * 4,
            QLabel::minimumSizeHint().height()};
}

QSize TElidedLabel::sizeHint() const {
    return {std::min(fontMetrics().horizontalAdvance(full_) + 4, 400), QLabel::sizeHint().height()};
}

void TElidedLabel::resizeEvent(QResizeEvent* event) {
    QLabel::resizeEvent(event);
    elide();
}

void TElidedLabel::elide() {
    setText(fontMetrics().elidedText(OneLine(full_), mode_, std::max(width() - 2, 0)));
}

} // namespace duskmap
