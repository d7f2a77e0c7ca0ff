/*
 * Recognises picture formats by their leading bytes and decodes them with Qt's image reader under
 * an allocation limit. Each decode runs on a detached thread, and its job object hands the result
 * back under a mutex. A process-wide count of running decode threads lets the exit wait for them.
 * The picture view starts a decode and waits a bounded time; after that it polls the job every 50
 * ms and takes the image once the decode ends. FitSize and PictureRect do the size arithmetic for
 * decoding and for drawing.
 */
#include "app/preview/ImageWindow.h"

#include <QBuffer>
#include <QImageReader>
#include <QPainter>
#include <QTimer>
#include <cmath>
#include <system_error>
#include <thread>

#include "app/Resources.h"

namespace zida::app {

QSize FitSize(QSize size, QSize box) {
  if (size.width() <= box.width() && size.height() <= box.height()) return size;
  // 4000 x 3000 into 400 x 400: scale = min(0.1, 0.133) = 0.1, giving 400 x 300; neither side
  // drops below 1 pixel.
  const double scale = std::min(double(box.width()) / size.width(), double(box.height()) / size.height());
  return QSize(std::max(1, int(size.width() * scale + 0.5)), std::max(1, int(size.height() * scale + 0.5)));
}

namespace {

bool StartsWith(std::span<const uint8_t> bytes, std::initializer_list<uint8_t> magic, size_t at = 0) {
  // A buffer too short never matches, which also keeps the index below in range.
  if (bytes.size() < at + magic.size()) return false;
  size_t i = at;
  for (uint8_t b : magic) {
    if (bytes[i++] != b) return false;
  }
  return true;
}

// The decode threads running; never destroyed, since a thread may end
// after the program's static objects are gone.
struct RunningDecodes {
  std::mutex lock;
  std::condition_variable ended;
  int count = 0;
};
RunningDecodes& Running() {
  static auto* running = new RunningDecodes;
  return *running;
}

}  // namespace

const char* PictureFormat(std::span<const uint8_t> bytes) {
  if (StartsWith(bytes, {0xFF, 0xD8, 0xFF})) return "jpeg";
  if (StartsWith(bytes, {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A})) return "png";
  if (StartsWith(bytes, {'G', 'I', 'F', '8', '7', 'a'}) || StartsWith(bytes, {'G', 'I', 'F', '8', '9', 'a'})) return "gif";
  if (StartsWith(bytes, {'B', 'M'})) return "bmp";
  if (StartsWith(bytes, {'I', 'I', 0x2A, 0x00}) || StartsWith(bytes, {'M', 'M', 0x00, 0x2A}) ||
      StartsWith(bytes, {'I', 'I', 0x2B, 0x00}) || StartsWith(bytes, {'M', 'M', 0x00, 0x2B})) {
    return "tiff";
  }
  if (StartsWith(bytes, {0x00, 0x00, 0x01, 0x00})) return "ico";
  if (StartsWith(bytes, {'R', 'I', 'F', 'F'}) && StartsWith(bytes, {'W', 'E', 'B', 'P'}, 8)) return "webp";
  return nullptr;
}

QImage DecodePicture(std::span<const uint8_t> bytes, QSize fitInto) {
  // Set once per process, on the first decode; the static's initialisation is thread-safe, so
  // first decodes on several threads still set it once.
  static const bool limited = (QImageReader::setAllocationLimit(kPictureAllocationLimitMiB), true);
  (void)limited;
  const char* format = PictureFormat(bytes);
  if (!format) return {};
  // fromRawData wraps the caller's bytes without copying them; those bytes stay alive for the
  // whole call.
  const QByteArray data =
      QByteArray::fromRawData(reinterpret_cast<const char*>(bytes.data()), static_cast<qsizetype>(bytes.size()));
  QBuffer buffer;
  buffer.setData(data);
  if (!buffer.open(QIODevice::ReadOnly)) return {};
  // That format's decoder alone (WebP only where its plugin is installed).
  QImageReader reader(&buffer, format);
  reader.setAutoDetectImageFormat(false);
  QSize target;
  if (fitInto.isValid()) {
    // The size comes from the header. When the header gives one, the reader is asked to scale
    // while decoding, but only if its handler supports it.
    const QSize natural = reader.size();
    if (natural.isValid() && !natural.isEmpty()) {
      target = FitSize(natural, fitInto);
      if (target != natural && reader.supportsOption(QImageIOHandler::ScaledSize)) reader.setScaledSize(target);
    }
  }
  QImage image = reader.read();
  if (image.isNull()) return {};
  if (fitInto.isValid()) {
    // Without a size from the header, the target comes from the decoded image; the aspect ratio is
    // ignored when scaling because FitSize has already kept it.
    if (!target.isValid()) target = FitSize(image.size(), fitInto);
    if (image.size() != target) image = image.scaled(target, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
  }
  return image;
}

std::shared_ptr<PictureDecode> PictureDecode::Start(std::shared_ptr<const std::vector<uint8_t>> bytes, QSize fitInto,
                                                    PictureDecoder decode) {
  auto job = std::make_shared<PictureDecode>();
  // A missing buffer or decoder gives a job that has already finished with a null image.
  if (!bytes || !decode) {
    job->Finish({});
    return job;
  }
  RunningDecodes& running = Running();
  {
    std::lock_guard lock(running.lock);
    // Counted before the thread exists, so WaitForPictureDecodes cannot see zero while a thread is
    // being started.
    ++running.count;
  }
  try {
    // Detached: the thread holds the job, the bytes and the decoder, and
    // touches nothing else.
    std::thread([job, bytes = std::move(bytes), fitInto, decode = std::move(decode), &running]() mutable {
      job->Finish(decode(*bytes, fitInto));
      // The decoder, the bytes and the job are released before the count drops, so once the count
      // reaches zero no decode thread still holds them.
      decode = nullptr;
      bytes.reset();
      job.reset();
      std::lock_guard lock(running.lock);
      --running.count;
      running.ended.notify_all();
    }).detach();
  } catch (const std::system_error&) {
    job->Finish({});  // no thread to be had: no picture
    // Takes back the count raised above, since no thread exists to lower it.
    std::lock_guard lock(running.lock);
    --running.count;
  }
  return job;
}

bool WaitForPictureDecodes(std::chrono::milliseconds timeout) {
  RunningDecodes& running = Running();
  std::unique_lock lock(running.lock);
  // The predicate rechecks the count after every wake and at the timeout, so a spurious wake
  // cannot end the wait early.
  return running.ended.wait_for(lock, timeout, [&] { return running.count == 0; });
}

void PictureDecode::Finish(QImage image) {
  {
    std::lock_guard lock(lock_);
    image_ = std::move(image);
    done_ = true;
  }
  // done_ is set under the lock, so Wait's predicate sees it; the notify follows once the lock is
  // released.
  ended_.notify_all();
}

bool PictureDecode::Wait(std::chrono::milliseconds timeout) {
  std::unique_lock lock(lock_);
  return ended_.wait_for(lock, timeout, [this] { return done_; });
}

bool PictureDecode::Done() const {
  std::lock_guard lock(lock_);
  return done_;
}

QImage PictureDecode::Result() const {
  std::lock_guard lock(lock_);
  return image_;
}

QRect PictureRect(QSize image, QSize view) {
  QSize shown = image;
  // The picture is scaled when either side reaches the view's; an empty image or view then gives
  // an empty rectangle.
  if (image.width() >= view.width() || image.height() >= view.height()) {
    if (image.isEmpty() || view.isEmpty()) return {};
    const double imageRatio = double(image.width()) / image.height();
    const double viewRatio = double(view.width()) / view.height();
    if (imageRatio > viewRatio) {
      // 800 x 600 in a 400 x 400 view: the ratio 1.33 exceeds 1, so the picture is drawn at 400 x
      // 300 with its corner at (0, 50).
      shown = QSize(view.width(), int(view.width() / imageRatio + 0.5));
    } else {
      shown = QSize(int(view.height() * imageRatio + 0.5), view.height());
    }
  }
  return QRect(QPoint((view.width() - shown.width()) / 2, (view.height() - shown.height()) / 2), shown);
}

CImageWindow::CImageWindow(QWidget* parent, std::shared_ptr<const std::vector<uint8_t>> buffer, PictureDecoder decode,
                           std::chrono::milliseconds wait)
    : QWidget(parent) {
  setFocusPolicy(Qt::StrongFocus);
  // With no buffer or no recognised format, no decode starts: Decoding() is false and the refusal
  // text shows at once.
  if (!buffer || !PictureFormat(*buffer)) return;
  decode_ = PictureDecode::Start(std::move(buffer), {}, std::move(decode));
  // A decode that ends within `wait` is taken here, so no timer is made and PictureArrived is not
  // emitted.
  if (decode_->Wait(wait)) {
    TakeResult();
    return;
  }
  // Looked at from here: the decode thread knows nothing of the window.
  poll_ = new QTimer(this);
  connect(poll_, &QTimer::timeout, this, [this] {
    if (!decode_ || !decode_->Done()) return;
    TakeResult();
    update();
    emit PictureArrived();
  });
  poll_->start(50);
}

// Clearing decode_ is what makes Decoding() false; the timer, when there is one, stops so that the
// result is taken only once.
void CImageWindow::TakeResult() {
  image_ = decode_->Result();
  decode_.reset();
  if (poll_) poll_->stop();
}

void CImageWindow::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.fillRect(rect(), Qt::white);
  // While a decode runs, only the white background is drawn.
  if (Decoding()) return;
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
