#include "app/preview/ImageWindow.h"

#include <QBuffer>
#include <QImageReader>
#include <QPainter>
#include <cmath>

#include "app/Resources.h"

namespace zida::app {

QSize FitSize(QSize size, QSize box) {
  if (size.width() <= box.width() && size.height() <= box.height()) return size;
  const double scale = std::min(double(box.width()) / size.width(), double(box.height()) / size.height());
  return QSize(std::max(1, int(size.width() * scale + 0.5)), std::max(1, int(size.height() * scale + 0.5)));
}

QImage DecodePicture(std::span<const uint8_t> bytes, QSize fitInto) {
  static const bool limited = (QImageReader::setAllocationLimit(kPictureAllocationLimitMiB), true);
  (void)limited;
  const QByteArray data =
      QByteArray::fromRawData(reinterpret_cast<const char*>(bytes.data()), static_cast<qsizetype>(bytes.size()));
  QBuffer buffer;
  buffer.setData(data);
  if (!buffer.open(QIODevice::ReadOnly)) return {};
  QImageReader reader(&buffer);
  reader.setDecideFormatFromContent(true);
  QSize target;
  if (fitInto.isValid()) {
    const QSize natural = reader.size();
    if (natural.isValid() && !natural.isEmpty()) {
      target = FitSize(natural, fitInto);
      if (target != natural && reader.supportsOption(QImageIOHandler::ScaledSize)) reader.setScaledSize(target);
    }
  }
  QImage image = reader.read();
  if (image.isNull()) return {};
  if (fitInto.isValid()) {
    if (!target.isValid()) target = FitSize(image.size(), fitInto);
    if (image.size() != target) image = image.scaled(target, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
  }
  return image;
}

QRect PictureRect(QSize image, QSize view) {
  QSize shown = image;
  if (image.width() >= view.width() || image.height() >= view.height()) {
    if (image.isEmpty() || view.isEmpty()) return {};
    const double imageRatio = double(image.width()) / image.height();
    const double viewRatio = double(view.width()) / view.height();
    if (imageRatio > viewRatio) {
      shown = QSize(view.width(), int(view.width() / imageRatio + 0.5));
    } else {
      shown = QSize(int(view.height() * imageRatio + 0.5), view.height());
    }
  }
  return QRect(QPoint((view.width() - shown.width()) / 2, (view.height() - shown.height()) / 2), shown);
}

CImageWindow::CImageWindow(QWidget* parent, std::span<const uint8_t> buffer)
    : QWidget(parent), image_(DecodePicture(buffer)) {
  setFocusPolicy(Qt::StrongFocus);
}

void CImageWindow::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.fillRect(rect(), Qt::white);
  if (image_.isNull()) {
    QFont font(QStringLiteral("Courier New"));
    font.setStyleHint(QFont::Monospace);
    font.setPixelSize(14);
    painter.setFont(font);
    painter.setPen(Qt::black);
    painter.drawText(rect(), Qt::AlignCenter | Qt::TextSingleLine, LoadStr(317));
    return;
  }
  painter.setRenderHint(QPainter::SmoothPixmapTransform);
  painter.drawImage(PictureRect(image_.size(), size()), image_);
}

}  // namespace zida::app
