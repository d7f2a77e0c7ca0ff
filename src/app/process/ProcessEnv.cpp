/*
 * Builds the names and the lock folder that the launcher, the worker and the reporter share. Each
 * object name is fixed text plus an optional suffix read from the environment. GetProcessNames
 * depends on InstanceSuffix. The one-argument LockFolder reads the environment and effective uid
 * and passes them to the two-argument one, which checks a candidate folder before using it.
 */
#include "app/process/ProcessEnv.h"

#include <limits.h>
#include <unistd.h>

#include <cstdlib>

#include "core/SafeFiles.h"

namespace zida::app {

std::string InstanceSuffix() {
  const char* value = std::getenv("ZIDA_INSTANCE_SUFFIX");
  if (!value) return {};
  std::string suffix(value);
  // A suffix that is too long or has any character outside the set is dropped whole, not trimmed.
  // For example, "a/b" gives no suffix, and the plain names are used.
  if (suffix.size() > 64) return {};
  for (const char c : suffix) {
    const bool fine = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' ||
                      c == '_' || c == '-';
    if (!fine) return {};
  }
  return suffix;
}

ProcessNames GetProcessNames() {
  const std::string s = InstanceSuffix();
  ProcessNames names;
  names.launcherLock = "{A8E06C81-9576-4ab3-ADAB-CF6309B26AF1}" + s + ".lock";
  names.workerLock = "{D155F45D-6503-4d00-ACDD-D4007B4A44DF}" + s + ".lock";
  names.crashEvent = "{fb5cecde-724d-40f9-acac-4a31c1afd39e}" + s;
  names.restartEvent = "{AAD5E1ED-2DC0-44e5-8333-9C63A9D285E9}" + s;
  names.logSection = "VYR{6A953C86-C2A8-477e-A877-EE93FFD91009}" + s;
  names.logMutex = "VYR_MUTEX{8B3A567E-D9F7-4737-AF8A-785FD36EC8AB}" + s;
  names.suffix = s;
  return names;
}

std::string ProgramPath() {
  char buffer[PATH_MAX];
  // readlink adds no terminator, so the string is built from the returned length. A failure (n <=
  // 0) gives an empty path.
  const ssize_t n = ::readlink("/proc/self/exe", buffer, sizeof buffer - 1);
  if (n <= 0) return {};
  return std::string(buffer, static_cast<size_t>(n));
}

std::string ReportFolder() { return StateFolder(); }

std::string LockFolder(const char* runtimeDir, const std::string& base) {
  if (runtimeDir && runtimeDir[0] == '/') {
    const int fd = OpenOwnFolder(runtimeDir, false);
    // The descriptor is closed whether or not the check passed. The runtime folder is used only
    // when it is found to be private.
    const bool mine = IsPrivateFolder(fd);
    if (fd >= 0) ::close(fd);
    if (mine) return runtimeDir;
  }
  const uid_t uid = ::geteuid();
  // For uid 1000 and base "/tmp" this is "/tmp/zida-1000"; for root it is "/run/zida". The path is
  // returned even when the open failed; the lock's own checks then refuse it.
  const std::string folder = base + (uid == 0 ? "/zida" : "/zida-" + std::to_string(uid));
  const int fd = OpenOwnFolder(folder, true);
  if (fd >= 0) ::close(fd);
  return folder;
}

std::string LockFolder() {
  // Root's folder is under /run, where only root makes folders; anyone else
  // falls back to a per-user folder in /tmp that is trusted only when theirs.
  return LockFolder(std::getenv("XDG_RUNTIME_DIR"), ::geteuid() == 0 ? "/run" : "/tmp");
}

}  // namespace zida::app
