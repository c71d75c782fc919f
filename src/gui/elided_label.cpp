// SPDX-License-Identifier: MIT
#include "gui/elided_label.h"

#include <QResizeEvent>

#include "views/qt/tree_model.h"

namespace duskmap {

TElidedLabel::TElidedLabel(QWidget* parent, Qt::TextElideMode mode) : QLabel(parent), mode_(mode) {
    // The horizontal Ignored policy lets a layout squeeze the label below its text's width, so a
    // long path cannot widen the window; KeepWholeWords switches it back to Preferred.
    setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    // Plain text keeps a name holding "<" or "&" from being read as rich text.
    setTextFormat(Qt::PlainText);
}

void TElidedLabel::SetFullText(const QString& text) {
    full_ = text;
    setToolTip(text);
    setAccessibleDescription(text);
    // In whole-words mode both size hints depend on the text, so the layout must ask for them
    // again.
    if (wholeWords_) updateGeometry();
    elide();
}

void TElidedLabel::KeepWholeWords() {
    wholeWords_ = true;
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    elide();
}

QStringList TElidedLabel::words() const {
    QStringList words;
    bool open = false;
    for (const QString& word : OneLine(full_).split(' ', Qt::SkipEmptyParts)) {
        if (open) {
            words.last() += ' ' + word;
        } else {
            words << word;
        }
        // A word starting with "(" keeps the group open until a word ending with ")": "1.23 TB
        // (45.67%)" gives "1.23", "TB", "(45.67%)", and "(45.67%)" alone opens and closes at once.
        open = (open || word.startsWith('(')) && !word.endsWith(')');
    }
    return words;
}

QSize TElidedLabel::minimumSizeHint() const {
    if (wholeWords_)
        return {fontMetrics().horizontalAdvance(words().mid(0, 2).join(' ')) + 4,
                QLabel::minimumSizeHint().height()};
    // Outside whole-words mode the label may shrink to about four ellipsis widths.
    return {fontMetrics().horizontalAdvance(QStringLiteral("…")) * 4,
            QLabel::minimumSizeHint().height()};
}

QSize TElidedLabel::sizeHint() const {
    if (wholeWords_)
        return {fontMetrics().horizontalAdvance(OneLine(full_)) + 4, QLabel::sizeHint().height()};
    // Capped at 400 pixels so a very long text asks for no more room than that.
    return {std::min(fontMetrics().horizontalAdvance(full_) + 4, 400), QLabel::sizeHint().height()};
}

void TElidedLabel::resizeEvent(QResizeEvent* event) {
    QLabel::resizeEvent(event);
    elide();
}

void TElidedLabel::elide() {
    if (wholeWords_) {
        QStringList shown = words();
        // Never drops below two words, so the number and its unit stay even when they overflow; a
        // text of two words or fewer shows whole.
        while (shown.size() > 2 && fontMetrics().horizontalAdvance(shown.join(' ')) > width() - 2)
            shown.removeLast();
        setText(shown.join(' '));
        return;
    }
    // The width is clamped at zero, since it can be under two pixels before the layout sizes the
    // label.
    setText(fontMetrics().elidedText(OneLine(full_), mode_, std::max(width() - 2, 0)));
}

} // namespace duskmap
