#pragma once

#include <QImage>
#include <QRect>
#include <QWidget>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <span>
#include <vector>

class QTimer;

namespace zida::app {

// Largest picture a decoder may allocate, in MiB. Found files are hostile: a
// header can claim a picture of gigabytes.
inline constexpr int kPictureAllocationLimitMiB = 256;

// The decoder's name of the raster format that `bytes` start with (JPEG, PNG,
// GIF, BMP, TIFF, ICO, WebP), or null. Found files are decoded only in these
// formats: a format chosen by content would take SVG, whose pictures name
// local files (a FIFO among them blocks the decoder for good).
const char* PictureFormat(std::span<const uint8_t> bytes);

// The picture in `bytes` when it is in one of those formats; a null image
// otherwise or when it does not decode. `fitInto`, when valid, asks for the
// picture already scaled down to fit it (FitSize), which decoders that can
// scale while decoding (JPEG) do at a fraction of the cost.
QImage DecodePicture(std::span<const uint8_t> bytes, QSize fitInto = {});
using PictureDecoder = std::function<QImage(std::span<const uint8_t> bytes, QSize fitInto)>;

// One picture decoded on a thread of its own. The bytes, the decoder and the
// result belong to the job, shared with the thread: whoever asked may stop
// waiting and go away (a window closing) while a slow decode ends by itself.
class PictureDecode {
 public:
  static std::shared_ptr<PictureDecode> Start(std::shared_ptr<const std::vector<uint8_t>> bytes, QSize fitInto = {},
                                              PictureDecoder decode = DecodePicture);
  // True once the decode has ended, after waiting at most `timeout`.
  bool Wait(std::chrono::milliseconds timeout);
  bool Done() const;
  // The picture, null until the decode has ended or when it failed.
  QImage Result() const;

 private:
  void Finish(QImage image);

  mutable std::mutex lock_;
  std::condition_variable ended_;
  bool done_ = false;
  QImage image_;
};

// Waits at most `timeout` for the decodes still running to end; false when
// some still run. The program's exit unloads the decoders: it lets a decode
// that is about to end finish first.
bool WaitForPictureDecodes(std::chrono::milliseconds timeout);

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
// text "This file cannot be displayed as a picture.". The decode runs off the
// window's thread; the window waits for it at most `wait` and shows a picture
// that takes longer when it comes.
class CImageWindow : public QWidget {
  Q_OBJECT
 public:
  static constexpr std::chrono::milliseconds kDecodeWait{1000};

  CImageWindow(QWidget* parent, std::shared_ptr<const std::vector<uint8_t>> buffer,
               PictureDecoder decode = DecodePicture, std::chrono::milliseconds wait = kDecodeWait);
  bool HasImage() const { return !image_.isNull(); }
  const QImage& Image() const { return image_; }
  // A decode is still running.
  bool Decoding() const { return decode_ != nullptr; }

 signals:
  // A picture that took longer than the window waited has come.
  void PictureArrived();

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  void TakeResult();

  QImage image_;
  std::shared_ptr<PictureDecode> decode_;
  QTimer* poll_ = nullptr;
};

}  // namespace zida::app
