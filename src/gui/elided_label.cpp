#include "gui/elided_label.h"

#include <QResizeEvent>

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
    // A line break in a name would make the label taller; show it as a visible mark instead.
    QString oneLine = full_;
    oneLine.replace('\n', QChar(0x21B5));
    oneLine.replace('\r', QChar(0x21B5));
    setText(fontMetrics().elidedText(oneLine, mode_, std::max(width() - 2, 0)));
}

} // namespace duskmap
