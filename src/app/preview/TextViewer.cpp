#include "app/preview/TextViewer.h"

#include <QKeyEvent>
#include <QPainter>
#include <QScrollBar>
#include <algorithm>
#include <cstring>

#include "app/preview/AnsiText.h"

namespace zida::app {

namespace {

// The byte before `at`; 0 before the buffer.
uint8_t Before(std::span<const uint8_t> buffer, size_t at) { return at ? buffer[at - 1] : 0; }

}  // namespace

LineIndex::LineIndex(std::span<const uint8_t> buffer) : buffer_(buffer) {
  marks_.push_back({0, 0});
  const uint8_t* base = buffer.data();
  const size_t size = buffer.size();
  size_t i = 0;
  while (i < size) {
    const void* hit = std::memchr(base + i, 0x0A, size - i);
    if (!hit) break;
    const size_t at = static_cast<const uint8_t*>(hit) - base;
    // A run of line feeds is taken in one go: each one after the first
    // follows a line feed and ends a line.
    size_t end = at + 1;
    while (end < size && base[end] == 0x0A) ++end;
    for (size_t lf = Before(buffer, at) < 0x80 ? at : at + 1; lf < end; ++lf) {
      const Mark& last = marks_.back();
      if (count_ - last.line >= kLinesPerMark || lf + 1 - last.offset >= kBytesPerMark) marks_.push_back({count_, lf + 1});
      ++count_;
    }
    i = end;
  }
}

size_t LineIndex::Start(size_t line) const {
  auto mark = std::upper_bound(marks_.begin(), marks_.end(), line, [](size_t l, const Mark& m) { return l < m.line; });
  --mark;  // the first mark is line 0
  size_t at = mark->offset;
  // Fewer than kBytesPerMark bytes to the line: its start would be a mark.
  for (size_t n = mark->line; n < line;) {
    const void* hit = std::memchr(buffer_.data() + at, 0x0A, buffer_.size() - at);
    if (!hit) return buffer_.size();
    const size_t lf = static_cast<const uint8_t*>(hit) - buffer_.data();
    at = lf + 1;
    if (Before(buffer_, lf) < 0x80) ++n;
  }
  return at;
}

DRTextViewer::DRTextViewer(QWidget* parent, std::span<const uint8_t> buffer)
    : QAbstractScrollArea(parent), buffer_(buffer), lines_(buffer) {
  QFont font(QStringLiteral("Arial"));
  font.setStyleHint(QFont::SansSerif);
  font.setPixelSize(12);
  setFont(font);
  setFocusPolicy(Qt::StrongFocus);
  setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
  viewport()->setAutoFillBackground(true);
  QPalette palette = viewport()->palette();
  palette.setColor(QPalette::Base, Qt::white);
  palette.setColor(QPalette::Window, Qt::white);
  viewport()->setPalette(palette);
  verticalScrollBar()->setSingleStep(1);
  UpdateScrollRange();
}

std::span<const uint8_t> DRTextViewer::LineBytes(int line) const {
  if (line < 0 || line >= LineCount()) return {};
  const size_t start = lines_.Start(line);
  // A line ends before the 0x0A that ends it; the last line runs to the
  // buffer's end and loses no byte.
  const size_t end = static_cast<size_t>(line) + 1 < lines_.Count() ? lines_.Start(line + 1) - 1 : buffer_.size();
  return buffer_.subspan(start, std::min(end - start, kMaxLineBytes));
}

int DRTextViewer::FirstVisibleLine() const { return verticalScrollBar()->value(); }

void DRTextViewer::UpdateScrollRange() {
  const int page = std::max(1, viewport()->height() / kLineHeight);
  verticalScrollBar()->setPageStep(page);
  verticalScrollBar()->setRange(0, std::max(0, LineCount() - page));
}

void DRTextViewer::resizeEvent(QResizeEvent* event) {
  QAbstractScrollArea::resizeEvent(event);
  UpdateScrollRange();
}

void DRTextViewer::keyPressEvent(QKeyEvent* event) {
  // Top and bottom go to the ends; the rest is the scroll area's.
  if (event->key() == Qt::Key_Home) return verticalScrollBar()->triggerAction(QAbstractSlider::SliderToMinimum);
  if (event->key() == Qt::Key_End) return verticalScrollBar()->triggerAction(QAbstractSlider::SliderToMaximum);
  QAbstractScrollArea::keyPressEvent(event);
}

void DRTextViewer::paintEvent(QPaintEvent*) {
  QPainter painter(viewport());
  painter.fillRect(viewport()->rect(), Qt::white);
  painter.setPen(Qt::black);
  const int first = FirstVisibleLine();
  const int rows = viewport()->height() / kLineHeight + 1;
  for (int i = 0; i < rows && first + i < LineCount(); ++i) {
    const QRect row(2, i * kLineHeight, 1 << 20, kLineHeight);
    painter.drawText(row, Qt::AlignLeft | Qt::AlignBottom | Qt::TextSingleLine | Qt::TextExpandTabs,
                     AnsiLine(LineBytes(first + i)));
  }
}

}  // namespace zida::app
