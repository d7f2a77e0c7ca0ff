#pragma once

#include <QAbstractScrollArea>
#include <QString>
#include <cstdint>
#include <span>

namespace zida::app {

// One row of the hex view: the offset, the bytes in hex, the bytes as text.
struct HexRow {
  QString offset;  // "%08X"
  QString bytes;   // "%02X " each, one more blank after the eighth
  QString chars;
};
// Row `row` (0 = first 16 bytes) of `buffer`; the last row holds what is left.
HexRow FormatHexRow(std::span<const uint8_t> buffer, int64_t row);
// The text above the byte columns.
QString HexColumnsHeader();

// The hex view of the preview: a header row, then 16 bytes a row with their
// offset and characters. Only the rows painted are formatted. The buffer is
// not copied and must outlive the view.
class DRHexViewer : public QAbstractScrollArea {
  Q_OBJECT
 public:
  static constexpr int kLineHeight = 18;

  DRHexViewer(QWidget* parent, std::span<const uint8_t> buffer);

  int64_t RowCount() const { return (static_cast<int64_t>(buffer_.size()) + 15) / 16; }
  // The first data row shown below the header.
  int64_t FirstVisibleRow() const;

 protected:
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;

 private:
  void UpdateScrollRange();

  std::span<const uint8_t> buffer_;
  int charWidth_ = 7;
};

}  // namespace zida::app
