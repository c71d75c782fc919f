#include "gui/treemap_panel.h"

#include <QLabel>
#include <QResizeEvent>
#include <QVBoxLayout>

#include "gui/elided_label.h"

namespace duskmap {

TTreemapPanel::TTreemapPanel(QWidget* parent) : QWidget(parent) {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    caption_ = new TElidedLabel(this, Qt::ElideMiddle);
    caption_->setAccessibleName(tr("Treemap folder"));
    picture_ = new QLabel(this);
    picture_->setMinimumSize(100, 100);
    picture_->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Ignored);
    picture_->setAccessibleName(tr("Treemap"));
    picture_->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    layout->addWidget(caption_);
    layout->addWidget(picture_, 1);
    redraw_.setSingleShot(true);
    redraw_.setInterval(200);
    connect(&redraw_, &QTimer::timeout, this, [this] {
        if (DeviceSize() != drawnSize_) emit redrawRequested();
    });
}

QSize TTreemapPanel::DeviceSize() const {
    if (!isVisible()) return {};
    const QSize size = picture_->size() * picture_->devicePixelRatioF();
    return size.width() < 10 || size.height() < 10 ? QSize() : size;
}

bool TTreemapPanel::Draw(const TTreeRows& rows, TRowRef root, TTreemapColors& colors,
                         TTreemapOptions options) {
    const QSize size = DeviceSize();
    if (size.isEmpty() || !root) return false;
    options.width = size.width();
    options.height = size.height();
    TTreemapDrawer drawer(rows, colors);
    const TBitmap24 bitmap = drawer.DrawTreemap(root, options);
    const QImage image(bitmap.pixels.data(), bitmap.width, bitmap.height, bitmap.width * 3,
                       QImage::Format_BGR888);
    QPixmap pixmap = QPixmap::fromImage(image.copy());
    pixmap.setDevicePixelRatio(picture_->devicePixelRatioF());
    picture_->setPixmap(pixmap);
    drawnSize_ = size;
    caption_->SetFullText("[" + QString::fromStdString(rows.RowPath(root)) + "]");
    return true;
}

void TTreemapPanel::Clear() {
    picture_->clear();
    caption_->SetFullText({});
    drawnSize_ = {};
}

QString TTreemapPanel::Caption() const {
    return caption_->FullText();
}

qreal TTreemapPanel::PictureRatio() const {
    return picture_->pixmap().isNull() ? 0 : picture_->pixmap().devicePixelRatio();
}

bool TTreemapPanel::HasPicture() const {
    return !picture_->pixmap().isNull();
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
