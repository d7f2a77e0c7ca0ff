#include "app/preview/TextViewer.h"

#include <QKeyEvent>
#include <QPainter>
#include <QScrollBar>
#include <algorithm>
#include <cstring>

#include "app/preview/AnsiText.h"

namespace zida::app {

std::vector<uint32_t> BuildLineIndex(std::span<const uint8_t> buffer) {
  constexpr size_t kChunk = 0x100000;
  std::vector<uint32_t> starts{0};
  uint8_t previous = 0;  // the byte before the buffer counts as 0
  for (size_t chunk = 0; chunk < buffer.size(); chunk += kChunk) {
    const uint8_t* base = buffer.data() + chunk;
    const size_t length = std::min(kChunk, buffer.size() - chunk);
    size_t i = 0;
    while (i < length) {
      const void* hit = std::memchr(base + i, 0x0A, length - i);
      if (!hit) break;
      const size_t at = static_cast<const uint8_t*>(hit) - base;
      const uint8_t before = at ? base[at - 1] : previous;
      if (before < 0x80) starts.push_back(static_cast<uint32_t>(chunk + at + 1));
      i = at + 1;
    }
    previous = base[length - 1];
  }
  return starts;
}

DRTextViewer::DRTextViewer(QWidget* parent, std::span<const uint8_t> buffer)
    : QAbstractScrollArea(parent), buffer_(buffer), starts_(BuildLineIndex(buffer)) {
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
  const size_t start = starts_[line];
  // A line ends before the 0x0A that ends it; the last line runs to the
  // buffer's end and loses no byte.
  const size_t end = line + 1 < LineCount() ? starts_[line + 1] - 1 : buffer_.size();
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
