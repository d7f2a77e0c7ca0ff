#pragma once

#include <QString>

class QApplication;

namespace zida::app {

// The worker's interactive part: language set-up, the main window and its
// event loop. A non-empty `imagePath` scans that image once the window shows.
int RunDesktop(QApplication& app, const QString& imagePath);

}  // namespace zida::app
