#include "app/Startup.h"

#include <QApplication>
#include <cstring>

#include "app/Desktop.h"
#include "core/Log.h"

namespace zida::app {

int Main(int argc, char** argv) {
  if (argc >= 2 && std::strcmp(argv[1], "-run") == 0) {
    QApplication app(argc, argv);
    return RunDesktop(app, argc >= 3 ? QString::fromLocal8Bit(argv[2]) : QString());
  }
  LogError("Invlidate command line param.");
  return 1;
}

}  // namespace zida::app
