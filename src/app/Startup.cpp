#include "app/Startup.h"

#include <unistd.h>

#include <QApplication>
#include <QMessageBox>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "app/Config.h"
#include "app/Desktop.h"
#include "app/PartitionLayout.h"
#include "app/Resources.h"
#include "app/process/CrashHandler.h"
#include "app/process/ErrorReport.h"
#include "app/process/KernelObjects.h"
#include "app/process/ProcessEnv.h"
#include "app/process/Supervisor.h"
#include "core/Log.h"
#include "core/SafeFiles.h"

namespace zida::app {

namespace {

bool EnvIs(const char* name, const char* value) {
  const char* v = std::getenv(name);
  return v && std::strcmp(v, value) == 0;
}

// The start-up messages go to stderr as well, for a start from a terminal
// or without a desktop.
void StartupMessage(const QString& text) {
  std::fprintf(stderr, "%s\n", text.toLocal8Bit().constData());
  if (EnvIs("ZIDA_NO_MESSAGE_BOX", "1")) return;
  if (!std::getenv("DISPLAY") && !std::getenv("WAYLAND_DISPLAY") && !std::getenv("QT_QPA_PLATFORM")) return;
  static int argc = 1;
  static char name[] = "zida";
  static char* argv[] = {name, nullptr};
  if (!QApplication::instance()) new QApplication(argc, argv);
  QMessageBox box(QMessageBox::Information, GetConfig().ProductTitle(), text, QMessageBox::Ok);
  box.setTextFormat(Qt::PlainText);  // may hold a path from the environment
  box.exec();
}
void StartupMessage(uint32_t id) { StartupMessage(LoadStr(id)); }

// One launcher and one worker at a time. False (after saying why) when
// another holds the lock, or when it cannot be taken safely: then a second
// copy could not be told apart, so this one does not run.
bool TakeInstanceLock(InstanceLock& lock, const std::string& name) {
  const std::string folder = LockFolder();
  switch (lock.Acquire(folder, name)) {
    case InstanceLock::Result::kAcquired:
      return true;
    case InstanceLock::Result::kHeldElsewhere:
      StartupMessage(311);
      return false;
    case InstanceLock::Result::kUnavailable:
      break;
  }
  StartupMessage(FormatText(LoadStr(9190), {QString::fromLocal8Bit(folder.c_str())}));
  return false;
}

int RunLauncher() {
  // Only root reads whole disks. ZIDA_ALLOW_NON_ROOT=1 lets the tests run
  // the launcher as a normal user.
  if (::geteuid() != 0 && !EnvIs("ZIDA_ALLOW_NON_ROOT", "1")) {
    StartupMessage(332);
    return 1;
  }
  const ProcessNames names = GetProcessNames();
  // Lives as long as the process; the kernel drops it with the process.
  static InstanceLock lock;
  if (!TakeInstanceLock(lock, names.launcherLock)) return 1;
  std::string program = ProgramPath();
  if (program.empty()) program = "zida";
  SupervisorOptions options;
  options.names = names;
  options.logFolder = ReportFolder();
  // The running image itself, even if the file was replaced meanwhile.
  options.execPath = "/proc/self/exe";
  options.workerArgv = [program](int) { return std::vector<std::string>{program, "-run"}; };
  options.reporterArgv = {program, "-report"};
  return RunSupervisor(options).ok ? 0 : 1;
}

int RunWorker(int argc, char** argv) {
  const ProcessNames names = GetProcessNames();
  // The lock comes before the log: attaching to the shared area empties it,
  // and a second worker must not wipe what the first has not had drained.
  static InstanceLock lock;
  if (!TakeInstanceLock(lock, names.workerLock)) return 1;
  InitLog(std::string(names.suffix), kLogWarning, kLogSinkShared);
  const std::string folder = ReportFolder();
  if (folder.empty() || !InstallCrashHandler(folder, names.crashEvent)) {
    LogError("InstallCrashHandler failed");
  }

  // Test hooks: a worker that ends, holds, asks for a restart or crashes
  // without showing a window.
  if (const char* test = std::getenv("ZIDA_TEST_WORKER")) {
    const std::string how(test);
    LogWarning("test worker: %s", how.c_str());
    if (how == "exit") return 0;
    if (how == "hold") {
      for (;;) ::pause();
    }
    if (how == "restart") {
      NamedEvent restart;
      if (restart.Open(names.restartEvent)) restart.Signal();
      return 0;
    }
    CrashForTest(how);
    return 1;
  }

  QApplication app(argc, argv);
  return RunDesktop(app, argc >= 3 ? QString::fromLocal8Bit(argv[2]) : QString());
}

int RunReporterRole(int argc, char** argv) {
  QApplication app(argc, argv);
  return RunReporter(QString::fromStdString(ReportFolder()));
}

}  // namespace

int Main(int argc, char** argv) {
  // Only the first argument counts, compared in full and case-sensitively.
  // The worker's log is the shared area, set up once it holds its lock; every
  // other role logs into the state folder, set up before anything can log.
  if (argc >= 2 && std::strcmp(argv[1], "-run") == 0) return RunWorker(argc, argv);
  const std::string state = StateFolder();
  InitLog(state.empty() ? std::string() : state + "/DefaultLog.log", kLogWarning, kLogSinkFile);
  if (argc < 2) return RunLauncher();
  if (std::strcmp(argv[1], "-report") == 0) return RunReporterRole(argc, argv);
  LogError("Invlidate command line param.");
  return 1;
}

}  // namespace zida::app
