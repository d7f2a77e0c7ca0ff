#pragma once

#include <QAbstractScrollArea>
#include <algorithm>
#include <climits>
#include <cstdint>
#include <span>
#include <vector>

namespace zida::app {

// Where the lines of a buffer start. A 0x0A ends a line unless the byte before
// it is 0x80 or above (the second byte of a double-byte character); the next
// line starts after it. Built once, in one pass. Only some starts are kept
// (every 256th line, and any line 4 KiB or more past the last one kept); the
// others are found from the nearest kept one, reading less than 4 KiB. So a
// file of nothing but line feeds costs a few MiB, not four bytes a byte.
class LineIndex {
 public:
  static constexpr size_t kLinesPerMark = 256;
  static constexpr size_t kBytesPerMark = 4096;

  explicit LineIndex(std::span<const uint8_t> buffer);
  size_t Count() const { return count_; }
  // The offset where `line` starts (line < Count()).
  size_t Start(size_t line) const;
  size_t Marks() const { return marks_.size(); }

 private:
  struct Mark {
    size_t line;
    size_t offset;
  };
  std::span<const uint8_t> buffer_;
  std::vector<Mark> marks_;
  size_t count_ = 1;
};

// The text view of the preview: the buffer as lines of 8-bit text, each cut
// to its first 1024 bytes, reading only the lines it paints. The buffer is
// not copied and must outlive the view.
class DRTextViewer : public QAbstractScrollArea {
  Q_OBJECT
 public:
  static constexpr int kLineHeight = 18;
  static constexpr size_t kMaxLineBytes = 1024;

  DRTextViewer(QWidget* parent, std::span<const uint8_t> buffer);

  int LineCount() const { return static_cast<int>(std::min<size_t>(lines_.Count(), INT_MAX)); }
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
  LineIndex lines_;
};

}  // namespace zida::app
