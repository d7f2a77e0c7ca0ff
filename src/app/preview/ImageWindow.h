#pragma once

#include <QImage>
#include <QRect>
#include <QWidget>
#include <cstdint>
#include <span>

namespace zida::app {

// Largest picture a decoder may allocate, in MiB. Found files are hostile: a
// header can claim a picture of gigabytes.
inline constexpr int kPictureAllocationLimitMiB = 256;

// The picture in `bytes`, whatever format the decoders know; a null image
// when it does not decode. `fitInto`, when valid, asks for the picture
// already scaled down to fit it (FitSize), which decoders that can scale
// while decoding (JPEG) do at a fraction of the cost.
QImage DecodePicture(std::span<const uint8_t> bytes, QSize fitInto = {});

// A picture of `size` shrunk, keeping its aspect ratio, by the smaller of
// box.width / width and box.height / height, each side rounded to the nearest
// pixel; pictures that fit keep their size.
QSize FitSize(QSize size, QSize box);

// Where the picture view draws a picture of `image` pixels in a view of
// `view`: at its natural size when it is narrower and lower than the view,
// otherwise scaled to the view's width (when its width-to-height ratio is the
// larger) or height; centred.
QRect PictureRect(QSize image, QSize view);

// The picture view of the preview: the buffer decoded as a picture, or the
// text "This file cannot be displayed as a picture.".
class CImageWindow : public QWidget {
  Q_OBJECT
 public:
  CImageWindow(QWidget* parent, std::span<const uint8_t> buffer);
  bool HasImage() const { return !image_.isNull(); }
  const QImage& Image() const { return image_; }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  QImage image_;
};

}  // namespace zida::app
