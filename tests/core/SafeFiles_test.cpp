/*
 * Tests the guarded file helpers. OpenOwnFolder refuses a folder that is open to all, or that lies
 * in or links through something owned by another user. StateFolder picks a state folder without
 * creating anything in another user's home. CreateFileIn, OpenFileIn and OpenFileForReplace refuse
 * links, pipes, hard-linked files and foreign files, and the semaphore helpers refuse a semaphore
 * another user owns. Cases that need a second owner skip unless run as root, because they hand
 * things to nobody.
 */
#include "core/SafeFiles.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "fixtures/TestSupport.h"

namespace zida {
namespace {

using test::ReadFile;
using test::TempDir;
using test::WriteFile;

constexpr uid_t kNobody = 65534;

// What another local user would have made: tests run as root, so they can
// hand a folder, file or link to nobody.
void GiveToNobody(const std::string& path) { ASSERT_EQ(::lchown(path.c_str(), kNobody, kNobody), 0) << path; }

// The chmod after mkdir matters because mkdir's mode is reduced by the umask: under a umask of
// 022, 0777 would become 0755, and the "shared" case needs the full 0777.
void MakeFolder(const std::string& path, mode_t mode) {
  ASSERT_EQ(::mkdir(path.c_str(), mode), 0) << path;
  ASSERT_EQ(::chmod(path.c_str(), mode), 0) << path;
}

// Reports only whether OpenOwnFolder gave a descriptor, and closes that descriptor at once so the
// case loop leaks none.
bool Opens(const std::string& path, bool create = false) {
  const int fd = OpenOwnFolder(path, create);
  if (fd < 0) return false;
  ::close(fd);
  return true;
}

// lstat examines the path itself without following a final link, so only whether a name was made
// there is checked.
bool Exists(const std::string& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0;
}

TEST(OwnFolder, TrustsOnlyWhatRootOrThisUserOwns) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to make another user's folders";
  TempDir dir;
  MakeFolder(dir.File("mine"), 0700);
  MakeFolder(dir.File("shared"), 0777);
  MakeFolder(dir.File("shared/inner"), 0700);
  MakeFolder(dir.File("theirs"), 0755);
  GiveToNobody(dir.File("theirs"));
  MakeFolder(dir.File("theirs/inner"), 0700);  // ours, but inside theirs
  // Both links point at our private folder. Only the owner of the link differs, because
  // GiveToNobody uses lchown, which changes the link and not its target.
  ASSERT_EQ(::symlink(dir.File("mine").c_str(), dir.File("my-link").c_str()), 0);
  ASSERT_EQ(::symlink(dir.File("mine").c_str(), dir.File("their-link").c_str()), 0);
  GiveToNobody(dir.File("their-link"));
  // The relative target resolves against "shared", so it names dir/mine just as the absolute links
  // do.
  ASSERT_EQ(::symlink("../mine", dir.File("shared/relative-link").c_str()), 0);

  struct Case {
    const char* what;
    std::string path;
    bool opens;
  } const cases[] = {
      {"a private folder of ours", dir.File("mine"), true},
      {"ours, below a folder open to all", dir.File("shared/inner"), true},
      {"a folder open to all", dir.File("shared"), false},
      {"another user's folder", dir.File("theirs"), false},
      {"ours, inside another user's", dir.File("theirs/inner"), false},
      {"a link of ours", dir.File("my-link"), true},
      {"a relative link of ours", dir.File("shared/relative-link"), true},
      {"another user's link to our folder", dir.File("their-link"), false},
      {"a path through their link", dir.File("their-link/.."), false},
      {"missing", dir.File("missing"), false},
      {"relative", "tmp", false},
  };
  // A folder of ours passes below the 0777 "shared" folder but not below nobody's "theirs".
  // "their-link/.." fails although it ends at our own dir, because the walk passes through a link
  // another user owns.
  for (const Case& c : cases) EXPECT_EQ(Opens(c.path), c.opens) << c.what;

  // Creating makes private folders, and none inside another user's.
  EXPECT_TRUE(Opens(dir.File("mine/a/b"), true));
  // With create set, both missing levels a and b are made, and the intermediate "a" is checked to
  // be 0700, not only the last folder.
  struct stat st {};
  ASSERT_EQ(::stat(dir.File("mine/a").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  EXPECT_FALSE(Opens(dir.File("theirs/new/state"), true));
  EXPECT_FALSE(Exists(dir.File("theirs/new")));

  // A lock folder must be closed to everyone else.
  MakeFolder(dir.File("readable"), 0755);
  // OpenOwnFolder accepts both folders, since 0755 is not open to all for writing. IsPrivateFolder
  // is true only for the 0700 one, so a folder others can read fails the stricter check.
  for (const auto& [name, privateOne] : {std::pair{"mine", true}, std::pair{"readable", false}}) {
    const int fd = OpenOwnFolder(dir.File(name), false);
    ASSERT_GE(fd, 0);
    EXPECT_EQ(IsPrivateFolder(fd), privateOne) << name;
    ::close(fd);
  }
}

TEST(OwnFolder, StateFolderPassesOverAnInvokingUsersHome) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to make another user's folders";
  TempDir dir;
  // sudo -E: HOME and XDG_STATE_HOME still name the user's folders.
  MakeFolder(dir.File("user"), 0755);
  GiveToNobody(dir.File("user"));
  MakeFolder(dir.File("root"), 0700);
  const std::string userState = dir.File("user/.local/state");

  // The XDG value and HOME both lead into nobody's folder, so the third argument's folder is used
  // and .local/state/zida is created under it.
  EXPECT_EQ(StateFolder(userState.c_str(), dir.File("user").c_str(), dir.File("root")),
            dir.File("root/.local/state/zida"));
  EXPECT_FALSE(Exists(dir.File("user/.local")));
  // The folder that was created passes OpenOwnFolder, so the path returned is one the other checks
  // accept.
  EXPECT_TRUE(Opens(dir.File("root/.local/state/zida")));

  // Root's own values are used as they are, in their order.
  EXPECT_EQ(StateFolder(dir.File("root/xdg").c_str(), dir.File("user").c_str(), ""), dir.File("root/xdg/zida"));
  // A relative XDG value is passed over and HOME plus .local/state is used instead.
  EXPECT_EQ(StateFolder("relative", dir.File("root/home").c_str(), ""), dir.File("root/home/.local/state/zida"));
  // With no third argument and both values inside another user's folder, the empty string is the
  // result, and nothing is made there.
  EXPECT_EQ(StateFolder(userState.c_str(), dir.File("user").c_str(), ""), "");
  EXPECT_FALSE(Exists(dir.File("user/.local")));
}

// Runs without root, because the temp folder and everything in it are ours.
TEST(OwnFiles, CreatedAfreshNeverThroughALink) {
  TempDir dir;
  const std::string target = dir.File("target");
  WriteFile(target, "precious");
  ASSERT_EQ(::symlink(target.c_str(), dir.File("planted").c_str()), 0);
  const int folder = OpenOwnFolder(dir.path(), false);
  ASSERT_GE(folder, 0);

  const int fd = CreateFileIn(folder, "planted", O_WRONLY);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::write(fd, "new", 3), 3);
  ::close(fd);
  // The target keeps its text while "planted" now reads "new", so the link was replaced by a fresh
  // file rather than followed. If it were still a link, reading it would give the target's text.
  EXPECT_EQ(ReadFile(target), "precious");
  EXPECT_EQ(ReadFile(dir.File("planted")), "new");

  // Reading back: a link or a pipe under a report's name is not opened.
  ASSERT_EQ(::symlink(target.c_str(), dir.File("read-link").c_str()), 0);
  ASSERT_EQ(::mkfifo(dir.File("pipe").c_str(), 0600), 0);
  // Both calls return -1 rather than a descriptor: a link is not followed and a pipe is not a
  // regular file.
  EXPECT_EQ(OpenFileIn(folder, "read-link"), -1);
  EXPECT_EQ(OpenFileIn(folder, "pipe"), -1);
  const int in = OpenFileIn(folder, "planted");
  EXPECT_GE(in, 0);
  if (in >= 0) ::close(in);
  ::close(folder);
}

TEST(OwnFiles, ReplacedOnlyWhenOursAlone) {
  TempDir dir;
  const std::string target = dir.File("target");
  WriteFile(target, "precious");
  ASSERT_EQ(::symlink(target.c_str(), dir.File("link.log").c_str()), 0);
  ASSERT_EQ(::link(target.c_str(), dir.File("hardlink.log").c_str()), 0);
  ASSERT_EQ(::mkfifo(dir.File("pipe.log").c_str(), 0600), 0);
  WriteFile(dir.File("old.log"), "old lines");

  EXPECT_EQ(OpenFileForReplace(dir.File("link.log"), 0644), -1);
  // The hard link shares the target's inode, so it is refused even though it is a plain file of
  // ours.
  EXPECT_EQ(OpenFileForReplace(dir.File("hardlink.log"), 0644), -1);
  EXPECT_EQ(OpenFileForReplace(dir.File("pipe.log"), 0644), -1);  // and does not hang
  EXPECT_EQ(ReadFile(target), "precious");
  // Only root can hand the file to nobody, so this case runs only then.
  if (::geteuid() == 0) {
    WriteFile(dir.File("theirs.log"), "their lines");
    GiveToNobody(dir.File("theirs.log"));
    EXPECT_EQ(OpenFileForReplace(dir.File("theirs.log"), 0644), -1);
    EXPECT_EQ(ReadFile(dir.File("theirs.log")), "their lines");
  }
  // "old.log" shows an existing file of ours is truncated: "old lines" becomes "x". "new.log"
  // shows a missing file is created.
  for (const char* name : {"old.log", "new.log"}) {
    const int fd = OpenFileForReplace(dir.File(name), 0644);
    ASSERT_GE(fd, 0) << name;
    ASSERT_EQ(::write(fd, "x", 1), 1);
    ::close(fd);
    EXPECT_EQ(ReadFile(dir.File(name)), "x") << name;
  }
}

TEST(OwnSemaphores, AnotherUsersIsRefused) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to make another user's semaphore";
  // The process id in the name keeps runs in separate processes from sharing one semaphore.
  const std::string name = "zida-test-sem-" + std::to_string(::getpid());
  sem_t* made = CreateOwnSemaphore(name, 0);
  ASSERT_NE(made, nullptr);
  sem_t* opened = OpenOwnSemaphore(name);
  EXPECT_NE(opened, nullptr);
  if (opened) ::sem_close(opened);

  // On Linux, glibc keeps a named semaphore as /dev/shm/sem.<name>, so changing that file's owner
  // makes the semaphore another user's.
  GiveToNobody("/dev/shm/sem." + name);
  EXPECT_EQ(OpenOwnSemaphore(name), nullptr);
  // The owner's side starts afresh, whoever made the old one.
  sem_t* fresh = CreateOwnSemaphore(name, 1);
  ASSERT_NE(fresh, nullptr);
  struct stat st {};
  ASSERT_EQ(::stat(("/dev/shm/sem." + name).c_str(), &st), 0);
  EXPECT_EQ(st.st_uid, 0u);
  ::sem_close(made);
  ::sem_close(fresh);
  ::sem_unlink(("/" + name).c_str());
  // Opening a name that was never created fails rather than creating it.
  EXPECT_EQ(OpenOwnSemaphore("zida-test-sem-missing"), nullptr);
}

}  // namespace
}  // namespace zida
