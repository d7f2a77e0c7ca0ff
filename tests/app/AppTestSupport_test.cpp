// Support for the desktop program's tests (named _test so that it joins the
// test program).
#include "AppTestSupport.h"

#include <QAbstractButton>
#include <QDir>
#include <QPixmap>
#include <QTimer>
#include <cstdlib>

#include <gtest/gtest.h>

#include "app/Resources.h"
#include "fixtures/TestSupport.h"

namespace zida::app::test {

// Every object is a function-local static, so the first call builds the one QApplication of the
// process and later calls return it. argc and argv stay alive for as long as the application uses
// them.
QApplication& App() {
  static zida::test::TempDir home;
  static int argc = 1;
  static char name[] = "zida_app_tests";
  static char* argv[] = {name, nullptr};
  // setenv with overwrite 0 keeps a platform already chosen in the environment, while the settings
  // folder is always replaced by the temporary home.
  static QApplication* app = [] {
    ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
    ::setenv("XDG_CONFIG_HOME", home.path().c_str(), 1);
    auto* made = new QApplication(argc, argv);
    InitAppResources();
    return made;
  }();
  return *app;
}

namespace {
// Tries until the window shows, for at most ten seconds.
void WhenModal(std::function<bool(QWidget*)> action, int triesLeft = 1000) {
  // Each try waits 10 ms. When no modal window shows yet, or action answers false, the next try is
  // scheduled, so 1000 tries span about ten seconds.
  QTimer::singleShot(10, [action, triesLeft] {
    QWidget* modal = QApplication::activeModalWidget();
    if (modal && action(modal)) return;
    if (triesLeft > 0) WhenModal(action, triesLeft - 1);
  });
}
}  // namespace

void AnswerNextMessageBox(QMessageBox::StandardButton button, QString* text) {
  WhenModal([button, text](QWidget* modal) {
    auto* box = qobject_cast<QMessageBox*>(modal);
    if (!box) return false;
    if (text) *text = box->text();
    if (QAbstractButton* b = box->button(button)) {
      b->click();
    } else {
      // Without the wanted button the failure is recorded and the box is closed with result 0, so
      // the test is not left blocked in the box's event loop.
      ADD_FAILURE() << "the message box has no such button: " << box->text().toStdString();
      box->done(0);
    }
    return true;
  });
}

void OnNextModal(std::function<void(QWidget*)> action) {
  WhenModal([action](QWidget* modal) {
    // Message boxes are passed over and left for AnswerNextMessageBox.
    if (qobject_cast<QMessageBox*>(modal)) return false;
    action(modal);
    return true;
  });
}

QString SaveScreenshot(QWidget& widget, const QString& name) {
  const QString dir = QStringLiteral(ZIDA_SCREENSHOT_DIR);
  QDir().mkpath(dir);
  const QString path = dir + QStringLiteral("/") + name + QStringLiteral(".png");
  widget.grab().save(path);
  return path;
}

}  // namespace zida::app::test
