/*
 * Makes text from disk safe to show in Qt widgets in two ways. SafeText maps each UTF-16 code unit
 * to one output unit, so the length never changes. PlainTip, PlainLabel and PlainMessage force
 * plain-text display so markup in the text stays literal.
 */
#include "app/PlainText.h"

#include <QLabel>
#include <QTextDocument>

#include "app/Config.h"

namespace zida::app {

namespace {

// True for the Arabic letter mark, LRM and RLM, the embedding and override range U+202A to U+202E,
// and the isolate range U+2066 to U+2069.
bool ReordersText(char16_t c) {
  return c == 0x061C || c == 0x200E || c == 0x200F || (c >= 0x202A && c <= 0x202E) || (c >= 0x2066 && c <= 0x2069);
}

}  // namespace

QString SafeText(std::u16string_view text) {
  const char16_t* name = text.data();
  const qsizetype length = static_cast<qsizetype>(text.size());
  // Left uninitialized because the loop writes every index, including both halves of a pair.
  QString shownText(length, Qt::Uninitialized);
  QChar* out = shownText.data();
  for (qsizetype i = 0; i < length; ++i) {
    const char16_t c = name[i];
    char16_t shown = c;
    if (c < 0x20 || (c >= 0x7F && c <= 0x9F) || ReordersText(c)) {
      shown = 0xFFFD;
    } else if (c >= 0xD800 && c <= 0xDBFF) {
      // A high surrogate counts as paired only when the next unit exists and is a low surrogate. A
      // high one at the end, or before anything else, becomes U+FFFD.
      if (i + 1 < length && name[i + 1] >= 0xDC00 && name[i + 1] <= 0xDFFF) {
        out[i] = QChar(c);
        ++i;
        // Skips past the low half; the line after the branch writes it at the advanced index.
        shown = name[i];
      } else {
        shown = 0xFFFD;
      }
    } else if (c >= 0xDC00 && c <= 0xDFFF) {
      shown = 0xFFFD;
    }
    out[i] = QChar(shown);
  }
  return shownText;
}

QString SafeText(const QString& text) {
  return SafeText(std::u16string_view(reinterpret_cast<const char16_t*>(text.utf16()), static_cast<size_t>(text.size())));
}

QString PlainTip(const QString& text) {
  // Escaped and wrapped in a paragraph: Qt then shows the text itself.
  return text.isEmpty() ? QString() : Qt::convertFromPlainText(text, Qt::WhiteSpaceNormal);
}

QLabel* PlainLabel(const QString& text, QWidget* parent) {
  auto* label = new QLabel(parent);
  label->setTextFormat(Qt::PlainText);
  label->setText(text);
  return label;
}

QMessageBox::StandardButton PlainMessage(QWidget* parent, QMessageBox::Icon icon, const QString& text,
                                         QMessageBox::StandardButtons buttons,
                                         QMessageBox::StandardButton defaultButton) {
  // The text is given only after the plain format is set, not through the constructor.
  QMessageBox box(icon, GetConfig().ProductTitle(), QString(), buttons, parent);
  box.setTextFormat(Qt::PlainText);
  box.setText(text);
  if (defaultButton != QMessageBox::NoButton) box.setDefaultButton(defaultButton);
  // A result of -1 is reported as Cancel. Otherwise the clicked button is mapped to its standard
  // value.
  if (box.exec() == -1) return QMessageBox::Cancel;
  return box.standardButton(box.clickedButton());
}

}  // namespace zida::app
