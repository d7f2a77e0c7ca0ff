#pragma once

// Text from a disk (names, labels, paths) shown as it is written. Qt reads a
// tooltip, a label or a message box whose text looks like markup as rich
// text, and rich text loads the local files its pictures name: a file name
// alone could make the program read /dev/zero or a file of another user.

#include <QMessageBox>
#include <QString>
#include <string_view>

class QLabel;
class QWidget;

namespace zida::app {

// A name as the windows show it: control characters, lone surrogates and the
// characters that reorder text (bidirectional marks, embeddings, overrides,
// isolates) become U+FFFD, so that no name can hide or reorder what follows.
QString SafeText(std::u16string_view text);
QString SafeText(const QString& text);

// A tooltip that shows `text` as written, never as markup; empty stays empty
// (no tooltip).
QString PlainTip(const QString& text);

// A label that never reads its text as markup.
QLabel* PlainLabel(const QString& text, QWidget* parent);

// A message box with the product's title whose text is never read as markup.
QMessageBox::StandardButton PlainMessage(QWidget* parent, QMessageBox::Icon icon, const QString& text,
                                         QMessageBox::StandardButtons buttons = QMessageBox::Ok,
                                         QMessageBox::StandardButton defaultButton = QMessageBox::NoButton);

}  // namespace zida::app
