#include "app/Desktop.h"

#include <QApplication>
#include <QMainWindow>

#include "app/Config.h"
#include "app/Resources.h"

namespace zida::app {

int RunDesktop(QApplication& app, const QString& imagePath) {
  LanguageSetup(0);
  QMainWindow window;
  window.setWindowTitle(GetConfig().WindowTitle());
  window.resize(970, 680);
  window.show();
  return app.exec();
}

}  // namespace zida::app
