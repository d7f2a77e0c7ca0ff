/*
 * Opens folders, files and named semaphores in a way that refuses links or objects another user
 * made instead of following them. OpenOwnFolder walks an absolute path from "/" one component at a
 * time, on a stack of O_PATH descriptors. It expands links in place and checks owners at each
 * step. StateFolder uses it to pick the first acceptable state folder. OpenFileIn and
 * OpenFileForReplace check the opened descriptor with fstat before returning it. CreateFileIn
 * relies on an exclusive create, and the semaphore helpers either recreate a name exclusively or
 * check the owner of its backing file first.
 */
#include "core/SafeFiles.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <deque>
#include <vector>

namespace zida {

namespace {

// Upper bound on links expanded in one walk, so a link loop ends with -1.
constexpr int kMaxLinks = 40;
// Upper bound on components processed, counting those that link targets add, so the walk always
// ends.
constexpr size_t kMaxComponents = 4096;

// Root or this process's effective user are the only owners accepted for components and links.
bool TrustedOwner(uid_t uid) { return uid == 0 || uid == ::geteuid(); }

// Empty pieces are dropped, so "/a//b/" gives "a" and "b". With front set, the pieces go before
// what is left to walk, in their own order, which is how a link's target replaces the link.
void Split(const std::string& path, std::deque<std::string>& into, bool front) {
  std::vector<std::string> parts;
  size_t start = 0;
  while (start <= path.size()) {
    const size_t slash = path.find('/', start);
    const size_t end = slash == std::string::npos ? path.size() : slash;
    if (end > start) parts.push_back(path.substr(start, end - start));
    if (slash == std::string::npos) break;
    start = slash + 1;
  }
  if (front) {
    into.insert(into.begin(), parts.begin(), parts.end());
  } else {
    into.insert(into.end(), parts.begin(), parts.end());
  }
}

// The folders walked so far; each passed the owner test. A link is expanded
// in place, so ".." is the real parent of the folder on top.
class FolderStack {
 public:
  // Closes every descriptor still on the stack, so an early return from the walk leaks none.
  ~FolderStack() {
    for (const int fd : fds_) ::close(fd);
  }
  // Restarts the walk at "/", used at the start and for absolute link targets. The old folders are
  // closed first.
  bool Reset() {
    for (const int fd : fds_) ::close(fd);
    fds_.clear();
    const int root = ::open("/", O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (root < 0) return false;
    fds_.push_back(root);
    return true;
  }
  int Top() const { return fds_.back(); }
  void Push(int fd) { fds_.push_back(fd); }
  // The root descriptor is never popped, so ".." at "/" stays at "/".
  void Pop() {
    if (fds_.size() <= 1) return;  // ".." of "/" is "/"
    ::close(fds_.back());
    fds_.pop_back();
  }
  // Hands the top descriptor to the caller and removes it from the stack, so the destructor does
  // not close it.
  int Release() {
    const int fd = fds_.back();
    fds_.pop_back();
    return fd;
  }

 private:
  std::vector<int> fds_;
};

}  // namespace

int OpenOwnFolder(const std::string& path, bool create) {
  // Only absolute paths are walked; an empty or relative path gives -1.
  if (path.empty() || path[0] != '/') return -1;
  FolderStack stack;
  if (!stack.Reset()) return -1;
  std::deque<std::string> rest;
  Split(path, rest, false);
  int links = 0;
  for (size_t steps = 0; !rest.empty(); ++steps) {
    if (steps > kMaxComponents) return -1;
    const std::string part = rest.front();
    rest.pop_front();
    // "." leaves the current folder as it is.
    if (part == ".") continue;
    // ".." goes back along the folders actually opened, not by name lookup, so a link earlier in
    // the path cannot change where it leads.
    if (part == "..") {
      stack.Pop();
      continue;
    }
    struct stat st {};
    // AT_SYMLINK_NOFOLLOW makes the check see the link itself, not its target.
    if (::fstatat(stack.Top(), part.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
      if (errno != ENOENT || !create) return -1;
      // EEXIST covers a component that another process created between the two calls; the second
      // stat then checks whatever is there.
      if (::mkdirat(stack.Top(), part.c_str(), 0700) != 0 && errno != EEXIST) return -1;
      if (::fstatat(stack.Top(), part.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return -1;
    }
    if (S_ISLNK(st.st_mode)) {
      // A link is followed only when its owner could have made the folder
      // itself; what it points to is walked and checked the same way.
      if (!TrustedOwner(st.st_uid) || ++links > kMaxLinks) return -1;
      char target[4096];
      const ssize_t n = ::readlinkat(stack.Top(), part.c_str(), target, sizeof target);
      // An empty target, or one that fills the buffer and may be cut off, ends the walk.
      if (n <= 0 || static_cast<size_t>(n) >= sizeof target) return -1;
      const std::string text(target, static_cast<size_t>(n));
      // An absolute target restarts at "/"; a relative one goes on from the folder that holds the
      // link.
      if (text[0] == '/' && !stack.Reset()) return -1;
      Split(text, rest, true);
      continue;
    }
    // O_NOFOLLOW keeps a link swapped in after the stat from being followed.
    const int fd = ::openat(stack.Top(), part.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return -1;
    stack.Push(fd);
    // The check is made on the opened descriptor, so it concerns the very folder that was opened.
    // The descriptor is already on the stack, so it is closed on failure.
    if (::fstat(fd, &st) != 0 || !S_ISDIR(st.st_mode) || !TrustedOwner(st.st_uid)) return -1;
  }
  struct stat st {};
  // Root-owned folders pass along the way, but the final one must belong to this user and must not
  // be writable by group or others. As a non-root user, "/" itself therefore gives -1.
  if (::fstat(stack.Top(), &st) != 0 || st.st_uid != ::geteuid() || (st.st_mode & 022) != 0) return -1;
  return stack.Release();
}

// Refuses a bad descriptor and any folder that is not this user's or that grants group or others
// any access.
bool IsPrivateFolder(int folderFd) {
  struct stat st {};
  return folderFd >= 0 && ::fstat(folderFd, &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == ::geteuid() &&
         (st.st_mode & 077) == 0;
}

// Removes whatever has the name, then creates the file exclusively, so a name created in between
// makes the open fail instead of being reused.
int CreateFileIn(int folderFd, const char* name, int access) {
  if (folderFd < 0) return -1;
  ::unlinkat(folderFd, name, 0);
  return ::openat(folderFd, name, access | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
}

// After the regular-file check the file status flags are cleared, so reads on the returned
// descriptor block as usual.
int OpenFileIn(int folderFd, const char* name) {
  if (folderFd < 0) return -1;
  // Not blocking: a pipe planted under the name must not hang the reader.
  const int fd = ::openat(folderFd, name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return -1;
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    return -1;
  }
  ::fcntl(fd, F_SETFL, 0);
  return fd;
}

// O_NOFOLLOW applies to the last component only. O_NONBLOCK keeps a FIFO planted under the name
// from stalling the open; the flags are cleared after the checks.
int OpenFileForReplace(const std::string& path, mode_t mode) {
  if (path.empty()) return -1;
  // No O_TRUNC: the file is emptied only once it is known to be ours alone.
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, mode);
  if (fd < 0) return -1;
  struct stat st {};
  // A second hard link (st_nlink above 1) would let emptying the file reach a file under another
  // name, so such a file is refused.
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != ::geteuid() || st.st_nlink != 1 ||
      ::ftruncate(fd, 0) != 0) {
    ::close(fd);
    return -1;
  }
  ::fcntl(fd, F_SETFL, 0);
  return fd;
}

// Candidates are tried in order, and the first folder that OpenOwnFolder accepts, creating it if
// needed, is returned. Its descriptor is closed, because callers get only the path.
std::string StateFolder(const char* xdgStateHome, const char* home, const std::string& accountHome) {
  std::vector<std::string> candidates;
  // Relative values are ignored, as for every XDG variable.
  if (xdgStateHome && xdgStateHome[0] == '/') candidates.push_back(std::string(xdgStateHome) + "/zida");
  if (home && home[0] == '/') candidates.push_back(std::string(home) + "/.local/state/zida");
  if (!accountHome.empty() && accountHome[0] == '/') candidates.push_back(accountHome + "/.local/state/zida");
  for (const std::string& folder : candidates) {
    const int fd = OpenOwnFolder(folder, true);
    if (fd < 0) continue;
    ::close(fd);
    return folder;
  }
  return {};
}

// The home folder from the user database is used only when getpwuid_r succeeds and finds an entry;
// otherwise only the two environment values are tried.
std::string StateFolder() {
  std::string accountHome;
  passwd entry {};
  passwd* found = nullptr;
  std::vector<char> buffer(16384);
  if (::getpwuid_r(::geteuid(), &entry, buffer.data(), buffer.size(), &found) == 0 && found && found->pw_dir) {
    accountHome = found->pw_dir;
  }
  return StateFolder(std::getenv("XDG_STATE_HOME"), std::getenv("HOME"), accountHome);
}

// The name is unlinked first, so O_CREAT | O_EXCL makes a new semaphore instead of failing on a
// leftover.
sem_t* CreateOwnSemaphore(const std::string& name, unsigned value) {
  const std::string posix = "/" + name;
  ::sem_unlink(posix.c_str());
  sem_t* sem = ::sem_open(posix.c_str(), O_CREAT | O_EXCL, 0600, value);
  return sem == SEM_FAILED ? nullptr : sem;
}

sem_t* OpenOwnSemaphore(const std::string& name) {
  // glibc keeps a named semaphore as /dev/shm/sem.<name>; the sticky folder
  // keeps one of ours from being replaced once it has been seen.
  struct stat st {};
  const std::string file = "/dev/shm/sem." + name;
  // lstat refuses a link or a non-regular file under the backing path, and the owner must be this
  // process's effective user.
  if (::lstat(file.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != ::geteuid()) return nullptr;
  // Opened without O_CREAT, so a semaphore that is missing gives nullptr.
  sem_t* sem = ::sem_open(("/" + name).c_str(), 0);
  return sem == SEM_FAILED ? nullptr : sem;
}

}  // namespace zida
