// SPDX-License-Identifier: MIT
#pragma once

#include <QLabel>

namespace duskmap {

// A label for paths and other texts of any length: it shows what fits, cut in the middle with
// "…", and keeps the whole text in its tooltip, so a long path never widens the window.
class TElidedLabel : public QLabel {
    Q_OBJECT
  public:
    explicit TElidedLabel(QWidget* parent = nullptr, Qt::TextElideMode mode = Qt::ElideMiddle);

    void SetFullText(const QString& text);
    // For a figure such as "1.23 TB (45.67%)": whole words only, as many from the start as fit,
    // a part in brackets counting as one word, never fewer than the first two (the number and
    // its unit); the label asks for the room of its whole text.
    void KeepWholeWords();
    QString FullText() const { return full_; }
    QSize minimumSizeHint() const override;
    QSize sizeHint() const override;

  protected:
    void resizeEvent(QResizeEvent* event) override;

  private:
    void elide();

    QString full_;
    // The words shown as the width allows, from the start.
    QStringList words() const;

    Qt::TextElideMode mode_;
    bool wholeWords_ = false;
};

} // namespace duskmap
