#include "app/process/ProcessEnv.h"

#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

namespace zida::app {

std::string InstanceSuffix() {
  const char* value = std::getenv("ZIDA_INSTANCE_SUFFIX");
  if (!value) return {};
  std::string suffix(value);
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
  const ssize_t n = ::readlink("/proc/self/exe", buffer, sizeof buffer - 1);
  if (n <= 0) return {};
  return std::string(buffer, static_cast<size_t>(n));
}

std::string DirName(const std::string& path) {
  const size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

bool MakePrivateFolders(const std::string& path) {
  if (path.empty() || path[0] != '/') return false;
  size_t pos = 1;
  for (int guard = 0; guard < 256; ++guard) {
    pos = path.find('/', pos);
    const std::string part = path.substr(0, pos);
    if (::mkdir(part.c_str(), 0700) != 0 && errno != EEXIST) return false;
    if (pos == std::string::npos) break;
    ++pos;
  }
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

std::string ChooseReportFolder(const std::string& programDir, bool programDirWritable, const char* xdgStateHome,
                               const char* home) {
  // A packaged program's folder (/usr/bin) belongs to the package manager,
  // even when root may write there.
  const bool systemFolder = programDir == "/bin" || programDir == "/sbin" || programDir == "/usr" ||
                            programDir.rfind("/usr/", 0) == 0;
  if (!programDir.empty() && programDirWritable && !systemFolder) return programDir;
  std::string base;
  // Relative values are to be ignored, as for every XDG variable.
  if (xdgStateHome && xdgStateHome[0] == '/') {
    base = xdgStateHome;
  } else if (home && home[0] == '/') {
    base = std::string(home) + "/.local/state";
  } else {
    return {};
  }
  return base + "/zida";
}

std::string ReportFolder() {
  const std::string dir = DirName(ProgramPath());
  const bool writable = !ProgramPath().empty() && ::access(dir.c_str(), W_OK) == 0;
  std::string folder = ChooseReportFolder(dir, writable, std::getenv("XDG_STATE_HOME"), std::getenv("HOME"));
  if (folder.empty() || folder == dir) return folder;
  return MakePrivateFolders(folder) ? folder : std::string();
}

bool IsPrivateFolderOfMine(const std::string& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) return false;
  return S_ISDIR(st.st_mode) && st.st_uid == ::geteuid() && (st.st_mode & 077) == 0;
}

std::string LockFolder() {
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  if (runtime && runtime[0] == '/' && IsPrivateFolderOfMine(runtime)) return runtime;
  // A fixed name in /tmp could be made by anyone first: use a per-user folder
  // and trust it only when it is ours and closed to others.
  const std::string folder = "/tmp/zida-" + std::to_string(::geteuid());
  ::mkdir(folder.c_str(), 0700);
  return IsPrivateFolderOfMine(folder) ? folder : std::string();
}

}  // namespace zida::app
