// SPDX-License-Identifier: MIT
#pragma once

#include <vector>

#include <QTimer>
#include <QWidget>

#include "treemap/hit_test.h"
#include "treemap/treemap.h"

class QLabel;

namespace duskmap {

class TElidedLabel;
class TTreemapView;

// The treemap below the tree: a caption naming the drawn folder and the picture, drawn at the
// screen's device pixels, with the tree's selection framed in white on a layer above it. Reports
// what the pointer is over and what was clicked; asks to be redrawn after it was resized or
// shown, once its size has settled.
class TTreemapPanel : public QWidget {
    Q_OBJECT
  public:
    explicit TTreemapPanel(QWidget* parent = nullptr);

    // The picture's size in device pixels; empty while the panel is hidden or too small.
    QSize DeviceSize() const;
    // Draws root of rows with the options' colours and switches (width and height are taken
    // from the panel). Returns false when the panel cannot show a picture now. The rows must
    // live until Clear or the next drawing.
    bool Draw(const TTreeRows& rows, TRowRef root, TTreemapColors& colors, TTreemapOptions options);
    void Clear();
    QString Caption() const;
    // The colour legend under the caption, shown while the treemap is coloured by change.
    QLabel* Legend() const { return legend_; }
    bool HasPicture() const;
    // The device-pixel size of the picture shown now; empty when there is none.
    QSize DrawnSize() const { return drawnSize_; }
    // The picture's device pixels per logical pixel.
    qreal PictureRatio() const;

    // What lies under a point of the picture (logical pixels of the picture widget).
    TTreemapLayout::THit HitTest(QPoint at) const;
    // Where a row was drawn, in logical pixels of the picture; empty when it was not.
    QRectF RectOf(TRowRef row) const;
    // The rows to frame; only the frames are painted again.
    void SetSelection(std::vector<TRowRef> rows);
    // The frames painted over the picture around the selected rows, in the picture's pixels.
    const std::vector<QRectF>& SelectionFrames() const { return frames_; }
    // Free bytes of the drive in the last drawing's free block (0 when none).
    uint64_t FreeSpace() const { return freeSpace_; }
    QWidget* Picture() const;

  signals:
    void redrawRequested();
    // The pointer moved over a row (empty: over nothing) or over the free block.
    void hovered(TTreemapLayout::THit hit);
    void clicked(TRowRef row, Qt::KeyboardModifiers modifiers);
    void contextMenuRequested(TRowRef row, QPoint globalPos);

  protected:
    void resizeEvent(QResizeEvent* event) override;
    void showEvent(QShowEvent* event) override;

  private:
    friend class TTreemapView;
    // The selected rows' frames on the picture, worked out when the picture or the selection
    // changes rather than at every paint (a paint while the next picture is drawn keeps them).
    void placeFrames();

    TElidedLabel* caption_ = nullptr;
    QLabel* legend_ = nullptr;
    TTreemapView* picture_ = nullptr;
    QTimer redraw_;
    QSize drawnSize_;
    TTreemapLayout layout_;
    TTreemapTree tree_; // the rows laid out flat and where they went, kept for the next drawing
    TRowRef root_;
    uint64_t freeSpace_ = 0;
    std::vector<TRowRef> selection_;
    std::vector<QRectF> frames_; // in the picture's pixels
};

} // namespace duskmap
