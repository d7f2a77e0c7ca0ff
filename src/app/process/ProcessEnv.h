#pragma once

#include <string>

namespace zida::app {

// Names of the objects that tie the launcher, the worker and the reporter
// together. ZIDA_INSTANCE_SUFFIX (letters, digits, '.', '_', '-'; at most 64)
// is appended to every name so that tests never meet a running program.
struct ProcessNames {
  std::string launcherLock;  // lock file names
  std::string workerLock;
  std::string crashEvent;    // semaphore names, without the leading '/'
  std::string restartEvent;
  std::string logSection;    // the shared log area and its lock
  std::string logMutex;
  std::string suffix;
};
ProcessNames GetProcessNames();
std::string InstanceSuffix();

// The absolute path of the running executable; empty when unknown.
std::string ProgramPath();

// Where vyrlog.log, the crash reports and the report archive go: the state
// folder (never the program's own folder, which others may be able to
// change). Empty when no folder is safe.
std::string ReportFolder();

// The folder of the single-instance lock files: $XDG_RUNTIME_DIR when it is
// this user's alone (root under sudo -E keeps the user's, which is passed
// over), else `base`/zida for root and `base`/zida-<uid> for others, made
// 0700. The lock refuses a folder that is not safe, so the caller can say so.
std::string LockFolder();
std::string LockFolder(const char* runtimeDir, const std::string& base);

}  // namespace zida::app
