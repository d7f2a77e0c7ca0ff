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
std::string DirName(const std::string& path);

// Where vyrlog.log, the crash reports and the report archive go: beside the
// program when that folder is writable and not a system folder (/usr/...),
// else $XDG_STATE_HOME/zida (default
// ~/.local/state/zida), created private to the user. Empty when neither works.
std::string ReportFolder();
std::string ChooseReportFolder(const std::string& programDir, bool programDirWritable,
                               const char* xdgStateHome, const char* home);

// A folder only this user can enter, for the single-instance lock files:
// $XDG_RUNTIME_DIR when it is that, else /tmp/zida-<uid> (made 0700, and
// refused when someone else owns it or it is a link). Empty when none is safe.
std::string LockFolder();
bool IsPrivateFolderOfMine(const std::string& path);

// mkdir -p with mode 0700 for each created component.
bool MakePrivateFolders(const std::string& path);

}  // namespace zida::app
