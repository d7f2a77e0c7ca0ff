#include "app/Desktop.h"

#include <QApplication>
#include <QTimer>

#include "app/MainFrame.h"
#include "app/Resources.h"

namespace zida::app {

int RunDesktop(QApplication& app, const QString& imagePath) {
  InitAppResources();
  // A pack that cannot be loaded leaves the built-in English in force.
  LanguageSetup(0);
  CHardDriveMainFrame window;
  window.show();
  if (!imagePath.isEmpty()) {
    QTimer::singleShot(0, &window, [&window, imagePath] { window.ScanImageFile(imagePath); });
  }
  return app.exec();
}

}  // namespace zida::app
