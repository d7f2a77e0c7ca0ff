#include <fcntl.h>
#include <gtest/gtest.h>
#include <semaphore.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "core/Log.h"
#include "fixtures/TestSupport.h"

namespace zida {
namespace {

using test::ReadFile;
using test::RunInChild;
using test::TempDir;

// Names of this test's own shared objects, so a running program's log is
// never touched and parallel test runs stay apart.
std::string UniqueName(const char* what) {
  return std::string("zida-test-") + what + "-" + std::to_string(::getpid());
}

constexpr uid_t kNobody = 65534;

// The process-wide log is set up once per process, so each case runs in a child.
TEST(ProcessLog, FirstMessageWithoutSetUpCreatesDefaultLogInCurrentFolder) {
  TempDir dir;
  // A user's own process, in a folder of its own.
  ASSERT_EQ(::chown(dir.path().c_str(), kNobody, kNobody), 0);
  const int status = RunInChild([&] {
    if (::geteuid() == 0 && (::setgid(kNobody) != 0 || ::setuid(kNobody) != 0)) return 11;
    if (::chdir(dir.path().c_str()) != 0) return 10;
    LogMessage(kLogTrace, "trace %d", 7);        // 8-bit level 0: developer channel only
    LogMessage(kLogTrace, u"wide trace %d", 8);  // UTF-16 level 0: the file
    LogError("error %s", "x");
    LogMessage(5, "never %d", 5);
    LogMessage(5, u"never %d", 5);
    LogMessage(-1, u"never %d", -1);
    return 0;
  });
  ASSERT_EQ(status, 0);
  EXPECT_EQ(ReadFile(dir.File("DefaultLog.log")), "wide trace 8\r\nerror x\r\n");
}

TEST(ProcessLog, RootWithoutSetUpWritesNothingIntoTheCurrentFolder) {
  if (::geteuid() != 0) GTEST_SKIP() << "about root";
  TempDir dir;
  // Anyone may have prepared the current folder: a link planted under the
  // default name must not make root overwrite what it points to.
  const std::string target = dir.File("root-owned");
  test::WriteFile(target, "precious");
  ASSERT_EQ(::mkdir(dir.File("cwd").c_str(), 0777), 0);
  ASSERT_EQ(::symlink(target.c_str(), dir.File("cwd/DefaultLog.log").c_str()), 0);
  ASSERT_EQ(::mkdir(dir.File("empty").c_str(), 0777), 0);
  for (const char* cwd : {"cwd", "empty"}) {
    const int status = RunInChild([&] {
      if (::chdir(dir.File(cwd).c_str()) != 0) return 10;
      LogError("error %s", "x");
      return 0;
    });
    ASSERT_EQ(status, 0);
  }
  EXPECT_EQ(ReadFile(target), "precious");
  EXPECT_EQ(::access(dir.File("empty/DefaultLog.log").c_str(), F_OK), -1);
}

TEST(ProcessLog, NamedFileIsNotOpenedThroughALink) {
  TempDir dir;
  const std::string target = dir.File("target");
  test::WriteFile(target, "precious");
  ASSERT_EQ(::symlink(target.c_str(), dir.File("app.log").c_str()), 0);
  const int status = RunInChild([&] {
    InitLog(dir.File("app.log"), kLogWarning, kLogSinkFile);
    LogError("error %s", "x");
    return 0;
  });
  ASSERT_EQ(status, 0);
  EXPECT_EQ(ReadFile(target), "precious");
}

TEST(ProcessLog, MinimumLevelAndSecondInitIgnored) {
  TempDir dir;
  const std::string file = dir.File("app.log");
  const int status = RunInChild([&] {
    if (!InitLog(file, kLogWarning, kLogSinkFile)) return 10;
    if (InitLog(dir.File("other.log"), kLogTrace, kLogSinkFile)) return 11;  // already set up
    LogMessage(kLogDebug, u"dropped %d", 1);
    LogWarning(u"kept %s", u"w");
    LogFatal("fatal %llu", 12345678901234ull);
    return 0;
  });
  ASSERT_EQ(status, 0);
  EXPECT_EQ(ReadFile(file), "kept w\r\nfatal 12345678901234\r\n");
  EXPECT_EQ(::access(dir.File("other.log").c_str(), F_OK), -1);
}

TEST(ProcessLog, LongMessagesAreCutToTheLineBuffer) {
  TempDir dir;
  const std::string file = dir.File("long.log");
  const int status = RunInChild([&] {
    InitLog(file, kLogTrace, kLogSinkFile);
    const std::string big(5000, 'a');
    LogError("%s", big.c_str());
    const std::u16string wide(5000, u'\u00e9');  // two bytes each in UTF-8
    LogError(u"%s", wide.c_str());
    return 0;
  });
  ASSERT_EQ(status, 0);
  const std::string text = ReadFile(file);
  const size_t first = text.find("\r\n");
  ASSERT_NE(first, std::string::npos);
  EXPECT_EQ(first + 2, 2048u);
  const std::string second = text.substr(first + 2);
  EXPECT_LE(second.size(), 2048u);
  EXPECT_EQ(second.substr(second.size() - 2), "\r\n");
  EXPECT_EQ((second.size() - 2) % 2, 0u);  // no character split
}

TEST(ProcessLog, DebugLevelsOfTheNarrowFormGoToStderrOnlyWithZidaDebug) {
  TempDir dir;
  for (const bool debug : {false, true}) {
    const std::string errFile = dir.File(debug ? "err1" : "err0");
    const int status = RunInChild([&] {
      if (debug) ::setenv("ZIDA_DEBUG", "1", 1);
      else ::unsetenv("ZIDA_DEBUG");
      const int fd = ::open(errFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      ::dup2(fd, 2);
      InitLog(dir.File("d.log"), kLogTrace, kLogSinkFile);
      LogDebug("to the developer %d", 1);
      return 0;
    });
    ASSERT_EQ(status, 0);
    EXPECT_EQ(ReadFile(errFile), debug ? "to the developer 1\r\n" : "");
  }
  EXPECT_EQ(ReadFile(dir.File("d.log")), "");
}

TEST(SharedLog, AppendFullAreaAndDrain) {
  const std::string section = UniqueName("area"), mutex = UniqueName("mutex");
  CFMappingLog owner(0, section, mutex);
  ASSERT_TRUE(owner.HasArea());
  CFMappingLog writer(1, section, mutex);
  ASSERT_TRUE(writer.HasArea());

  EXPECT_FALSE(writer.Write("x", 0));
  EXPECT_FALSE(writer.Write(nullptr, 3));
  const std::string filler(131060, 'f');
  ASSERT_TRUE(writer.Write(filler.data(), filler.size()));
  EXPECT_EQ(owner.GetUsedBytes(), 131060u);
  EXPECT_FALSE(writer.Write("123456789", 9));  // 131060 + 9 + 4 > 131072
  EXPECT_EQ(owner.GetUsedBytes(), 131060u);
  EXPECT_TRUE(writer.Write("12345678", 8));
  EXPECT_EQ(owner.GetUsedBytes(), 131068u);

  TempDir dir;
  const std::string out = dir.File("vyrlog.log");
  const int fd = ::open(out.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0600);
  ASSERT_GE(fd, 0);
  EXPECT_EQ(owner.SaveAsFile(fd), 1);
  EXPECT_EQ(owner.GetUsedBytes(), 0u);
  EXPECT_EQ(owner.SaveAsFile(-1), 0);
  // After a drain the next line starts again at offset 4.
  ASSERT_TRUE(writer.Write("next\r\n", 6));
  EXPECT_EQ(owner.SaveAsFile(fd), 1);
  ::close(fd);
  EXPECT_EQ(ReadFile(out), filler + "12345678" + "next\r\n");
}

TEST(SharedLog, WriterWithoutSupervisorHasNoArea) {
  CFMappingLog writer(1, UniqueName("absent"), UniqueName("absent-mutex"));
  EXPECT_FALSE(writer.HasArea());
  EXPECT_FALSE(writer.Write("line\r\n", 6));
  EXPECT_EQ(writer.GetUsedBytes(), 0u);
}

// Another local user made the lock (or the whole area) first, with the lock
// taken, so that every line would wait and be lost. Neither side uses it.
TEST(SharedLog, ObjectsAnotherUserMadeAreRefused) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to act as two users";
  const std::string section = UniqueName("foreign"), mutex = UniqueName("foreign-mutex");
  auto plantLock = [&](uid_t owner) {
    ::sem_unlink(("/" + mutex).c_str());
    sem_t* sem = ::sem_open(("/" + mutex).c_str(), O_CREAT | O_EXCL, 0666, 0);
    if (sem == SEM_FAILED) return false;
    ::sem_close(sem);
    return ::chown(("/dev/shm/sem." + mutex).c_str(), owner, owner) == 0 &&
           ::chmod(("/dev/shm/sem." + mutex).c_str(), 0666) == 0;
  };

  // The worker's side: the area is the launcher's, the lock is not.
  {
    CFMappingLog owner(0, section, mutex);
    ASSERT_TRUE(owner.HasArea());
    ASSERT_TRUE(plantLock(kNobody));
    CFMappingLog writer(1, section, mutex);
    EXPECT_FALSE(writer.HasArea());
    EXPECT_FALSE(writer.Write("line\r\n", 6));
  }
  // The owner's side, as a user who cannot remove root's leftovers.
  ASSERT_TRUE(plantLock(0));
  const int status = RunInChild([&] {
    if (::setgid(kNobody) != 0 || ::setuid(kNobody) != 0) return 10;
    CFMappingLog owner(0, section, mutex);
    return owner.HasArea() ? 1 : 0;
  });
  EXPECT_EQ(status, 0);
  ::sem_unlink(("/" + mutex).c_str());
  ::shm_unlink(("/" + section).c_str());
}

TEST(SharedLog, WorkerProcessLogsSupervisorDrains) {
  // The supervisor owns the real names here, as the launcher does; the worker
  // sets the process log up exactly as the worker process does.
  CFMappingLog supervisor(0);
  ASSERT_TRUE(supervisor.HasArea());
  const int status = RunInChild([] {
    InitLog(std::u16string(), kLogWarning, kLogSinkShared);
    LogDebug(u"not kept %d", 1);
    LogWarning("worker %s %d", "warning", 2);
    LogError(u"worker error %s", u"\u00e9");
    return 0;
  });
  ASSERT_EQ(status, 0);
  TempDir dir;
  const std::string out = dir.File("vyrlog.log");
  const int fd = ::open(out.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0600);
  ASSERT_NE(supervisor.GetUsedBytes(), 0u);
  EXPECT_EQ(supervisor.SaveAsFile(fd), 1);
  ::close(fd);
  EXPECT_EQ(ReadFile(out), "worker warning 2\r\nworker error \xC3\xA9\r\n");
}

TEST(SharedLog, ConcurrentWritersFromTwoProcessesLoseNothing) {
  const std::string section = UniqueName("race"), mutex = UniqueName("race-mutex");
  CFMappingLog owner(0, section, mutex);
  ASSERT_TRUE(owner.HasArea());
  // One attached writer, shared by both processes after the fork (attaching
  // again would clear the area).
  CFMappingLog writer(1, section, mutex);
  std::fflush(nullptr);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    int failures = 0;
    for (int i = 0; i < 2000; ++i) failures += writer.Write("aaaaaaaaa\n", 10) ? 0 : 1;
    ::_exit(failures == 0 ? 0 : 1);
  }
  int failures = 0;
  for (int i = 0; i < 2000; ++i) failures += writer.Write("bbbbbbbbb\n", 10) ? 0 : 1;
  int status = 0;
  ::waitpid(child, &status, 0);
  EXPECT_EQ(failures, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  EXPECT_EQ(owner.GetUsedBytes(), 40000u);

  TempDir dir;
  const std::string out = dir.File("race.log");
  const int fd = ::open(out.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0600);
  EXPECT_EQ(owner.SaveAsFile(fd), 1);
  ::close(fd);
  // Every line arrived whole: the lock kept the two writers apart.
  const std::string text = ReadFile(out);
  ASSERT_EQ(text.size(), 40000u);
  for (size_t i = 0; i < text.size(); i += 10) {
    const std::string line = text.substr(i, 10);
    ASSERT_TRUE(line == "aaaaaaaaa\n" || line == "bbbbbbbbb\n") << "at " << i;
  }
}

}  // namespace
}  // namespace zida
