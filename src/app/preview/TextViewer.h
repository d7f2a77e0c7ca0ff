#pragma once

#include <QAbstractScrollArea>
#include <cstdint>
#include <span>
#include <vector>

namespace zida::app {

// Where the lines of a buffer start. A 0x0A ends a line unless the byte before
// it is 0x80 or above (the second byte of a double-byte character); the next
// line starts after it. Built once, in chunks of 1 MiB.
std::vector<uint32_t> BuildLineIndex(std::span<const uint8_t> buffer);

// The text view of the preview: the buffer as lines of 8-bit text, each cut
// to its first 1024 bytes, reading only the lines it paints. The buffer is
// not copied and must outlive the view.
class DRTextViewer : public QAbstractScrollArea {
  Q_OBJECT
 public:
  static constexpr int kLineHeight = 18;
  static constexpr size_t kMaxLineBytes = 1024;

  DRTextViewer(QWidget* parent, std::span<const uint8_t> buffer);

  int LineCount() const { return static_cast<int>(starts_.size()); }
  // The bytes of a line that are drawn: without its 0x0A, at most 1024.
  std::span<const uint8_t> LineBytes(int line) const;
  int FirstVisibleLine() const;

 protected:
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;

 private:
  void UpdateScrollRange();

  std::span<const uint8_t> buffer_;
  std::vector<uint32_t> starts_;
};

}  // namespace zida::app
