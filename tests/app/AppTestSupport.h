#pragma once

#include <QApplication>
#include <QMessageBox>
#include <QString>
#include <functional>

namespace zida::app::test {

// The one application object of the test program, made offscreen with its
// own settings folder so that nothing of the user's is read or written.
QApplication& App();

// Answers the next message box with `button` once it shows, and records its text.
void AnswerNextMessageBox(QMessageBox::StandardButton button, QString* text = nullptr);

// Runs `action` on the next modal window that shows (a dialog of long work).
void OnNextModal(std::function<void(QWidget*)> action);

// Saves a picture of the widget into the build folder's screenshots.
QString SaveScreenshot(QWidget& widget, const QString& name);

}  // namespace zida::app::test
