#pragma once

#include <QTimer>
#include <QWidget>

#include "treemap/treemap.h"

class QLabel;

namespace duskmap {

class TElidedLabel;

// The treemap below the tree: a caption naming the drawn folder and the picture, drawn at the
// screen's device pixels. Asks to be redrawn after it was resized or shown, once its size has
// settled.
class TTreemapPanel : public QWidget {
    Q_OBJECT
  public:
    explicit TTreemapPanel(QWidget* parent = nullptr);

    // The picture's size in device pixels; empty while the panel is hidden or too small.
    QSize DeviceSize() const;
    // Draws root of rows with the options' colours and switches (width and height are taken
    // from the panel). Returns false when the panel cannot show a picture now.
    bool Draw(const TTreeRows& rows, TRowRef root, TTreemapColors& colors, TTreemapOptions options);
    void Clear();
    QString Caption() const;
    // The device-pixel size of the picture shown now; empty when there is none.
    QSize DrawnSize() const { return drawnSize_; }
    // The picture's device pixels per logical pixel.
    qreal PictureRatio() const;
    bool HasPicture() const;

  signals:
    void redrawRequested();

  protected:
    void resizeEvent(QResizeEvent* event) override;
    void showEvent(QShowEvent* event) override;

  private:
    TElidedLabel* caption_ = nullptr;
    QLabel* picture_ = nullptr;
    QTimer redraw_;
    QSize drawnSize_;
};

} // namespace duskmap
