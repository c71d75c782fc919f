// SPDX-License-Identifier: MIT
#include "gui/treemap_panel.h"

#include <QLabel>
#include <QLayout>
#include <QMouseEvent>
#include <QPainter>
#include <QResizeEvent>
#include <QVBoxLayout>

#include "gui/elided_label.h"

namespace duskmap {

// The picture with the selection frames painted over it; frames never redraw the treemap.
class TTreemapView : public QWidget {
  public:
    explicit TTreemapView(TTreemapPanel& panel) : QWidget(&panel), panel_(panel) {
        setMouseTracking(true);
        setAttribute(Qt::WA_OpaquePaintEvent);
        setContextMenuPolicy(Qt::DefaultContextMenu);
        setFocusPolicy(Qt::ClickFocus);
    }
    QPixmap pixmap;

  protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.fillRect(rect(), palette().window());
        if (pixmap.isNull()) return;
        painter.drawPixmap(0, 0, pixmap);
        const qreal ratio = pixmap.devicePixelRatio();
        painter.setPen(QPen(Qt::white, 2.0 / ratio)); // two device pixels
        painter.setBrush(Qt::NoBrush);
        for (const QRectF& frame : panel_.frames_) {
            painter.drawRect(QRectF(frame.topLeft() / ratio, frame.size() / ratio));
        }
    }
    void mouseMoveEvent(QMouseEvent* event) override {
        emit panel_.hovered(panel_.HitTest(event->position().toPoint()));
    }
    void leaveEvent(QEvent*) override { emit panel_.hovered({}); }
    void mousePressEvent(QMouseEvent* event) override {
        if (event->button() != Qt::LeftButton) return;
        const TTreemapLayout::THit hit = panel_.HitTest(event->position().toPoint());
        if (hit.row) emit panel_.clicked(hit.row, event->modifiers());
    }
    void contextMenuEvent(QContextMenuEvent* event) override {
        const TTreemapLayout::THit hit = panel_.HitTest(event->pos());
        if (hit.row) emit panel_.contextMenuRequested(hit.row, event->globalPos());
    }

  private:
    TTreemapPanel& panel_;
};

TTreemapPanel::TTreemapPanel(QWidget* parent) : QWidget(parent) {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    caption_ = new TElidedLabel(this, Qt::ElideMiddle);
    caption_->setAccessibleName(tr("Treemap folder"));
    picture_ = new TTreemapView(*this);
    picture_->setMinimumSize(100, 30);
    picture_->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Ignored);
    picture_->setAccessibleName(tr("Treemap"));
    picture_->setAccessibleDescription(
        tr("Each rectangle is a file, its area its size; click to select it in the tree"));
    legend_ = new QLabel(this);
    legend_->setAccessibleName(tr("Treemap colors"));
    legend_->setTextFormat(Qt::RichText);
    QString legend;
    const std::pair<TChangeState, QString> kKeys[] = {{TChangeState::Grown, tr("grown")},
                                                      {TChangeState::Shrunk, tr("shrunk")},
                                                      {TChangeState::New, tr("new")},
                                                      {TChangeState::Unchanged, tr("unchanged")}};
    for (const auto& [state, name] : kKeys) {
        const auto swatch = [](TColor c) {
            return QString("<span style=\"color:#%1%2%3\">&#9632;</span>")
                .arg(c & 0xFF, 2, 16, QChar('0'))
                .arg((c >> 8) & 0xFF, 2, 16, QChar('0'))
                .arg((c >> 16) & 0xFF, 2, 16, QChar('0'));
        };
        // Growth and shrinking run from a little (light) to doubled or gone (strong).
        const bool graded = state == TChangeState::Grown || state == TChangeState::Shrunk;
        legend += swatch(ChangeColour(state, 0));
        if (graded) legend += swatch(ChangeColour(state, 0.5)) + swatch(ChangeColour(state, 1));
        legend += " " + name + "&nbsp;&nbsp;&nbsp;";
    }
    legend_->setText(tr("Color by change:") + "&nbsp;&nbsp;" + legend +
                     tr("(light: a little, strong: much)"));
    legend_->hide();
    layout->addWidget(caption_);
    layout->addWidget(legend_);
    layout->addWidget(picture_, 1);
    setMinimumHeight(30);
    redraw_.setSingleShot(true);
    redraw_.setInterval(200);
    connect(&redraw_, &QTimer::timeout, this, [this] {
        if (DeviceSize() != drawnSize_) emit redrawRequested();
    });
}

QWidget* TTreemapPanel::Picture() const {
    return picture_;
}

QSize TTreemapPanel::DeviceSize() const {
    if (!isVisible()) return {};
    const QSize size = picture_->size() * picture_->devicePixelRatioF();
    return size.width() < 10 || size.height() < 10 ? QSize() : size;
}

bool TTreemapPanel::Draw(const TTreeRows& rows, TRowRef root, TTreemapColors& colors,
                         TTreemapOptions options) {
    const bool legend = options.changes != nullptr;
    if (legend_->isHidden() == legend) {
        legend_->setVisible(legend);
        layout()->activate(); // the picture's size without or with the legend's row
    }
    const QSize size = DeviceSize();
    if (size.isEmpty() || !root) return false;
    options.width = size.width();
    options.height = size.height();
    TTreemapDrawer drawer(rows, colors, &tree_);
    const TBitmap24 bitmap = drawer.DrawTreemap(root, options, true);
    std::optional<TctRectangle> free;
    if (options.showFreeSpace && drawer.tm_totalspace != 0) free = drawer.FreeSpaceRect;
    layout_ = TTreemapLayout(rows, tree_, root, free, bitmap.width, bitmap.height);
    placeFrames();
    freeSpace_ = free ? drawer.tm_freespace : 0;
    root_ = root;
    const QImage image(bitmap.pixels.data(), bitmap.width, bitmap.height, bitmap.width * 3,
                       QImage::Format_BGR888);
    picture_->pixmap = QPixmap::fromImage(image.copy());
    picture_->pixmap.setDevicePixelRatio(picture_->devicePixelRatioF());
    picture_->update();
    drawnSize_ = size;
    caption_->SetFullText("[" + QString::fromStdString(rows.RowPath(root)) + "]");
    return true;
}

void TTreemapPanel::Clear() {
    legend_->hide();
    picture_->pixmap = {};
    picture_->update();
    caption_->SetFullText({});
    drawnSize_ = {};
    layout_ = {};
    tree_.Clear();
    root_ = {};
    freeSpace_ = 0;
    selection_.clear();
    frames_.clear();
}

QString TTreemapPanel::Caption() const {
    return caption_->FullText();
}

qreal TTreemapPanel::PictureRatio() const {
    return picture_->pixmap.isNull() ? 0 : picture_->pixmap.devicePixelRatio();
}

bool TTreemapPanel::HasPicture() const {
    return !picture_->pixmap.isNull();
}

TTreemapLayout::THit TTreemapPanel::HitTest(QPoint at) const {
    if (picture_->pixmap.isNull()) return {};
    const qreal ratio = picture_->pixmap.devicePixelRatio();
    return layout_.HitTest(static_cast<int>(at.x() * ratio), static_cast<int>(at.y() * ratio));
}

QRectF TTreemapPanel::RectOf(TRowRef row) const {
    const auto r = layout_.RectOf(row);
    if (!r || picture_->pixmap.isNull()) return {};
    const qreal ratio = picture_->pixmap.devicePixelRatio();
    return {r->x / ratio, r->y / ratio, r->w / ratio, r->h / ratio};
}

void TTreemapPanel::SetSelection(std::vector<TRowRef> rows) {
    // The window passes the selection again after every drawing, whose frames are placed then.
    if (rows == selection_) return;
    selection_ = std::move(rows);
    placeFrames();
    picture_->update();
}

void TTreemapPanel::placeFrames() {
    frames_.clear();
    for (const TRowRef row : selection_) {
        if (const auto r = layout_.RectOf(row)) {
            const QPointF from(std::trunc(r->x), std::trunc(r->y));
            const QPointF to(std::trunc(r->x + r->w), std::trunc(r->y + r->h));
            frames_.emplace_back(from, to);
        }
    }
}

void TTreemapPanel::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    redraw_.start();
}

void TTreemapPanel::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // The layout gives the picture its size only after this event: draw once it has settled.
    QTimer::singleShot(0, this, [this] {
        if (DeviceSize() != drawnSize_) emit redrawRequested();
    });
}

} // namespace duskmap
