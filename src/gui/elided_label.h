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
    QString FullText() const { return full_; }
    QSize minimumSizeHint() const override;
    QSize sizeHint() const override;

  protected:
    void resizeEvent(QResizeEvent* event) override;

  private:
    void elide();

    QString full_;
    Qt::TextElideMode mode_;
};

} // namespace duskmap
