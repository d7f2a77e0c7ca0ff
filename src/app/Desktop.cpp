#include "app/Desktop.h"

#include <QApplication>
#include <QTimer>

#include "app/MainFrame.h"
#include "app/Resources.h"
#include "app/preview/ImageWindow.h"

namespace zida::app {

int RunDesktop(QApplication& app, const QString& imagePath) {
  InitAppResources();
  // A pack that cannot be loaded leaves the built-in English in force.
  LanguageSetup(0);
  int code;
  {
    CHardDriveMainFrame window;
    window.show();
    if (!imagePath.isEmpty()) {
      QTimer::singleShot(0, &window, [&window, imagePath] { window.ScanImageFile(imagePath); });
    }
    code = app.exec();
  }
  // The window is gone without waiting for its picture decodes; one that
  // ends soon is let end before the exit unloads its decoder.
  WaitForPictureDecodes(std::chrono::milliseconds(1000));
  return code;
}

}  // namespace zida::app
