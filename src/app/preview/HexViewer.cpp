/*
 * Formats a byte buffer as hex-dump rows and paints them in a scroll area. The scroll bar's value
 * is the first data row, and below a fixed header line the viewport shows as many rows as fit.
 * Rows are formatted only while painting. The scroll range depends on the viewport's height, so it
 * is recomputed at construction and on every resize.
 */
#include "app/preview/HexViewer.h"

#include <QKeyEvent>
#include <QPainter>
#include <QScrollBar>
#include <algorithm>

#include "app/Resources.h"
#include "app/preview/AnsiText.h"

namespace zida::app {

namespace {

// Columns in characters: offset, two blanks, bytes (16 x 3 + 1), two blanks, text.
constexpr int kBytesColumn = 10;
// 10 + 49 + 2 = 61: the 49 are 16 groups of "XX " plus the extra blank after the eighth byte.
constexpr int kCharsColumn = kBytesColumn + 49 + 2;

}  // namespace

HexRow FormatHexRow(std::span<const uint8_t> buffer, int64_t row) {
  HexRow out;
  const uint64_t start = static_cast<uint64_t>(row) * 16;
  // Negative rows and rows starting at or past the end give an empty row; in a 40-byte buffer, row
  // 2 starts at 32 and holds 8 bytes, and row 3 is empty.
  if (row < 0 || start >= buffer.size()) return out;
  const auto bytes = buffer.subspan(start, std::min<size_t>(16, buffer.size() - start));
  // Eight upper-case hex digits, zero-padded: start 32 gives 00000020.
  out.offset = QStringLiteral("%1").arg(start, 8, 16, QLatin1Char('0')).toUpper();
  static const char kDigits[] = "0123456789ABCDEF";
  for (size_t i = 0; i < bytes.size(); ++i) {
    out.bytes += QLatin1Char(kDigits[bytes[i] >> 4]);
    out.bytes += QLatin1Char(kDigits[bytes[i] & 15]);
    out.bytes += i == 7 ? QStringLiteral("  ") : QStringLiteral(" ");
  }
  out.chars = AnsiGlyphs(bytes);
  return out;
}

QString HexColumnsHeader() { return QStringLiteral(" 0  1  2  3  4  5  6  7   8  9  A  B  C  D  E  F"); }

DRHexViewer::DRHexViewer(QWidget* parent, std::span<const uint8_t> buffer)
    : QAbstractScrollArea(parent), buffer_(buffer) {
  QFont font(QStringLiteral("Courier New"));
  font.setStyleHint(QFont::Monospace);
  font.setFixedPitch(true);
  font.setPixelSize(12);
  setFont(font);
  // The width of one character cell in this fixed-pitch font; at least 1, so column positions
  // never collapse onto each other.
  charWidth_ = std::max(1, fontMetrics().horizontalAdvance(QLatin1Char('M')));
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

int64_t DRHexViewer::FirstVisibleRow() const { return verticalScrollBar()->value(); }

void DRHexViewer::UpdateScrollRange() {
  // The header stays in place; the rows below it scroll. Rows of an 80 MiB
  // file (5.2 million) fit the scroll bar's int.
  const int page = std::max(1, viewport()->height() / kLineHeight - 1);
  verticalScrollBar()->setPageStep(page);
  // A 400-pixel viewport holds 400 / 18 = 22 lines; less the header, that is a page of 21. With
  // 100 rows the scroll bar then runs from 0 to 79, so the last page is full.
  verticalScrollBar()->setRange(0, static_cast<int>(std::max<int64_t>(0, RowCount() - page)));
}

void DRHexViewer::resizeEvent(QResizeEvent* event) {
  QAbstractScrollArea::resizeEvent(event);
  UpdateScrollRange();
}

void DRHexViewer::keyPressEvent(QKeyEvent* event) {
  // Home and End jump to the top and the bottom; every other key goes to the base class.
  if (event->key() == Qt::Key_Home) return verticalScrollBar()->triggerAction(QAbstractSlider::SliderToMinimum);
  if (event->key() == Qt::Key_End) return verticalScrollBar()->triggerAction(QAbstractSlider::SliderToMaximum);
  QAbstractScrollArea::keyPressEvent(event);
}

void DRHexViewer::paintEvent(QPaintEvent*) {
  QPainter painter(viewport());
  painter.fillRect(viewport()->rect(), Qt::white);
  // Every column starts one character cell in from the left edge.
  const int left = charWidth_;
  auto text = [&](int column, int line, const QColor& colour, const QString& s) {
    painter.setPen(colour);
    // Each string gets a rectangle 65536 pixels wide so that no line is clipped, and it is
    // bottom-aligned within its 18-pixel line.
    painter.drawText(QRect(left + column * charWidth_, line * kLineHeight, 1 << 16, kLineHeight),
                     Qt::AlignLeft | Qt::AlignBottom | Qt::TextSingleLine, s);
  };
  const QColor heading(31, 64, 139);
  text(0, 0, heading, LoadStr(261));
  text(kBytesColumn, 0, heading, HexColumnsHeader());
  const int rows = viewport()->height() / kLineHeight;
  const int64_t first = FirstVisibleRow();
  for (int i = 0; i < rows && first + i < RowCount(); ++i) {
    const HexRow row = FormatHexRow(buffer_, first + i);
    text(0, i + 1, QColor(100, 100, 100), row.offset);
    text(kBytesColumn, i + 1, QColor(50, 50, 50), row.bytes);
    text(kCharsColumn, i + 1, QColor(50, 50, 50), row.chars);
  }
}

}  // namespace zida::app
