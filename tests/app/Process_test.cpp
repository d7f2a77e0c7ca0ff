/*
 * Tests for the program's process side: the supervisor that runs worker generations and a
 * reporter, the crash handler's text reports, the launcher's single-instance, root and argument
 * checks, the error report dialog with its archive and mailer, and the private lock folders. Most
 * tests point XDG_RUNTIME_DIR, XDG_STATE_HOME and HOME into a temporary folder through
 * ProgramFolders, place the program there, and give each run its own ZIDA_INSTANCE_SUFFIX so its
 * locks, shared memory and semaphores meet no other run's. The environment must be set before a
 * child starts, because children read it at start; ScopedEnv puts each variable back when its
 * scope ends. RemoveLockFiles then deletes the lock files carrying the run's suffix.
 */
#include <fcntl.h>
#include <semaphore.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/mman.h>
#include <unistd.h>
#include <unzip.h>

#include <QAbstractButton>
#include <QAbstractItemView>
#include <QApplication>
#include <QHeaderView>
#include <QLocale>
#include <QPlainTextEdit>
#include <QProcess>
#include <QSet>
#include <QTreeWidget>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "app/Config.h"
#include "app/process/CrashHandler.h"
#include "app/process/ErrorReport.h"
#include "app/process/KernelObjects.h"
#include "app/process/ProcessEnv.h"
#include "app/process/Supervisor.h"
#include "fixtures/TestSupport.h"
#include "scan/IntelligentSearchController.h"
#include "session/ScanSession.h"
#include "storage/MemoryStorageDev.h"

namespace zida::app {
namespace {

using test::ReadFile;
using test::TempDir;
using test::WriteFile;

// Creates one QApplication per test process and keeps it until the process ends; argc and argv are
// static because QApplication keeps references to them. The offscreen platform is chosen only when
// no platform is already set, so the dialogs work without a display.
void EnsureQtApp() {
  if (QApplication::instance()) return;
  if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  static int argc = 1;
  static char name[] = "zida_app_tests";
  static char* argv[] = {name, nullptr};
  new QApplication(argc, argv);
}

// A name suffix of this test's own, so no object of a running program is met.
std::string UniqueSuffix() {
  // The pid keeps parallel test processes apart and the counter keeps calls within one process
  // apart: pid 4242 gives "t4242-1", then "t4242-2".
  static int counter = 0;
  return "t" + std::to_string(::getpid()) + "-" + std::to_string(++counter);
}

// Lock files stay after their holders (removing them would race); these are
// the test's own.
void RemoveLockFiles(const std::string& suffix) {
  std::error_code ec;
  // With the error_code overload, a lock folder that does not exist ends the loop without
  // throwing.
  for (const auto& entry : std::filesystem::directory_iterator(LockFolder(), ec)) {
    const std::string name = entry.path().filename().string();
    // The name must be longer than the suffix plus ".lock" (five characters), so with suffix
    // "t42-1" the file "worker-t42-1.lock" is removed but a file named just "t42-1.lock" is not.
    if (name.size() > suffix.size() + 5 && name.ends_with(suffix + ".lock")) std::filesystem::remove(entry.path(), ec);
  }
}

// Sets an environment variable for the object's lifetime and then restores the earlier value, or
// removes the variable if it had none. Only the name pointer is kept, so the name must outlive the
// object; every use passes a string literal.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, const std::string& value) : name_(name) {
    // The old value is copied before setenv runs, because setenv may overwrite the storage that
    // getenv's pointer refers to.
    if (const char* old = std::getenv(name)) old_ = old, had_ = true;
    ::setenv(name, value.c_str(), 1);
  }
  ~ScopedEnv() {
    if (had_) {
      ::setenv(name_, old_.c_str(), 1);
    } else {
      ::unsetenv(name_);
    }
  }

 private:
  const char* name_;
  std::string old_;
  // Tells a variable that was unset apart from one set to an empty string, so the destructor
  // restores an empty value instead of removing it.
  bool had_ = false;
};

// The folders the program keeps its files in, all inside the test's folder:
// the real /run and HOME of the machine are never touched.
class ProgramFolders {
 public:
  // Members are built in declaration order, so the three variables are set before reports_. Only
  // the runtime folder is made here, with mode 0700, because the lock folder check accepts a
  // runtime folder only when it is closed to other users; the state and home folders are left for
  // the program to create.
  explicit ProgramFolders(const TempDir& dir)
      : runtime_("XDG_RUNTIME_DIR", dir.File("run")),
        state_("XDG_STATE_HOME", dir.File("state")),
        home_("HOME", dir.File("home")),
        reports_(dir.File("state/zida")) {
    ::mkdir(dir.File("run").c_str(), 0700);
  }
  // Where the state folder lands: vyrlog.log, crash reports, DefaultLog.log.
  const std::string& Reports() const { return reports_; }
  // Path of a file the program writes into its state folder.
  std::string Report(const std::string& name) const { return reports_ + "/" + name; }

 private:
  // These three restore the machine's variables when the folders object goes out of scope, in
  // reverse order of declaration.
  ScopedEnv runtime_;
  ScopedEnv state_;
  ScopedEnv home_;
  std::string reports_;
};

// The program in a folder of its own, as an installed program is.
std::string PlaceProgram(const TempDir& dir) {
  // The program is placed inside the test's own folder, so its path and its folder's permissions
  // belong to the test.
  const std::string target = dir.File("zida");
  // A hard link is tried first; it fails across file systems, and then the binary is copied
  // instead.
  if (::link(ZIDA_GUI_PATH, target.c_str()) != 0) {
    std::filesystem::copy_file(ZIDA_GUI_PATH, target);
  }
  return target;
}

// Polls every 20 ms, so a wait of 5000 ms makes at most 250 checks during the loop, and then one
// final check after the last sleep, so a condition that turns true at the deadline still counts. A
// wait of zero or less checks exactly once.
bool WaitFor(const std::function<bool()>& done, int ms) {
  for (int waited = 0; waited < ms; waited += 20) {
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return done();
}

bool Contains(const std::string& text, const std::string& piece) { return text.find(piece) != std::string::npos; }

// ------------------------------------------------------------ supervision

TEST(Supervisor, FollowsWorkerEndRestartAndCrash) {
  // workers gives ZIDA_TEST_WORKER for each generation, where nullptr makes that generation's argv
  // name a missing program; started is the expected workersStarted count and reporter says whether
  // the reporter should have run.
  struct Case {
    const char* what;
    std::vector<const char*> workers;  // ZIDA_TEST_WORKER of each generation
    bool ok;
    int started;
    bool reporter;
  } const cases[] = {
      {"worker ends", {"exit"}, true, 1, false},
      {"worker crashes", {"segv"}, true, 1, true},
      {"restart, then ends", {"restart", "exit"}, true, 2, false},
      // The first crash signal right after a restart is ignored once.
      {"restart, then crashes at once", {"restart", "segv"}, true, 2, false},
      {"worker cannot start", {nullptr}, false, 0, false},
  };
  // Each case has fresh folders and a fresh suffix, so no lock or kernel object is carried over
  // from the previous case.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    const ProgramFolders folders(dir);
    const std::string program = PlaceProgram(dir);
    const std::string suffix = UniqueSuffix();
    ScopedEnv suffixEnv("ZIDA_INSTANCE_SUFFIX", suffix);
    SupervisorOptions options;
    options.names = GetProcessNames();
    options.logFolder = dir.path();
    // Generations past the end of the list exit at once. /usr/bin/env sets ZIDA_TEST_WORKER only
    // in the worker's environment, not in the supervisor's.
    options.workerArgv = [&](int generation) -> std::vector<std::string> {
      const char* how = generation < static_cast<int>(c.workers.size()) ? c.workers[generation] : "exit";
      if (!how) return {dir.File("missing-program")};
      return {"/usr/bin/env", std::string("ZIDA_TEST_WORKER=") + how, program, "-run"};
    };
    const std::string marker = dir.File("reporter-ran");
    // With sh -c the word after the script becomes $0, so the reporter writes "-report\n" into the
    // marker; that proves it received its argument.
    options.reporterArgv = {"/bin/sh", "-c", "echo \"$0\" > '" + marker + "'", "-report"};
    // Long waits: an end seen only when a wait times out would make the
    // run last a minute.
    options.waitMs = 60000;

    // Timing is measured because with waitMs at 60000 a run under 30 seconds shows that every end
    // was noticed at once, not only when a wait timed out.
    const auto start = std::chrono::steady_clock::now();
    const SupervisorResult result = RunSupervisor(options);
    const auto seconds =
        std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - start).count();

    EXPECT_EQ(result.ok, c.ok);
    EXPECT_EQ(result.workersStarted, c.started);
    EXPECT_EQ(result.reporterStarted, c.reporter);
    EXPECT_LT(seconds, 30);
    if (c.reporter) {
      // The reporter runs on its own and may finish after RunSupervisor returns, so the marker is
      // waited for for up to 5 seconds.
      EXPECT_TRUE(WaitFor([&] { return std::filesystem::exists(marker); }, 5000));
      EXPECT_EQ(ReadFile(marker), "-report\n");
    } else {
      EXPECT_FALSE(std::filesystem::exists(marker));
    }
    // Every worker's log reached vyrlog.log.
    const std::string log = c.started ? ReadFile(dir.File("vyrlog.log")) : "";
    // Runs only up to the started count, so the case whose first generation is nullptr never adds
    // a null pointer to a string.
    for (int g = 0; g < c.started; ++g) {
      EXPECT_TRUE(Contains(log, std::string("test worker: ") + c.workers[g] + "\r\n")) << log;
    }
    // Lock files stay after their holders, so each case removes its own.
    RemoveLockFiles(suffix);
  }
}

// Runs the worker by itself with -run and a ZIDA_TEST_WORKER value that crashes it, once by a
// fault and once by an abort.
TEST(CrashHandler, WritesTextReportAndDiesBySignal) {
  struct Case {
    const char* how;
    int signal;
    const char* name;
  } const cases[] = {{"segv", SIGSEGV, "SIGSEGV"}, {"abort", SIGABRT, "SIGABRT"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.how);
    TempDir dir;
    const ProgramFolders folders(dir);
    const std::string program = PlaceProgram(dir);
    // No launcher: nothing to signal, but the report is still written.
    const std::string suffix = UniqueSuffix();
    // The suffix keeps this worker's lock apart from any other run's.
    const test::CommandResult run = test::RunCommand(
        {program, "-run"}, {"ZIDA_TEST_WORKER=" + std::string(c.how), "ZIDA_INSTANCE_SUFFIX=" + suffix});
    RemoveLockFiles(suffix);
    // A death by signal is expected as 128 plus the signal number, for example 139 for SIGSEGV,
    // which is 11.
    EXPECT_EQ(run.status, 128 + c.signal) << run.err;
    // Never beside the program, whose folder others may be able to change.
    EXPECT_FALSE(std::filesystem::exists(dir.File("vyrdump0.dmp")));

    // The report goes to the state folder that ProgramFolders set up, under the name vyrdump0.dmp.
    const std::string report = ReadFile(folders.Report("vyrdump0.dmp"));
    EXPECT_TRUE(Contains(report, "signal: " + std::to_string(c.signal) + " (" + c.name + ")\n")) << report;
    EXPECT_TRUE(Contains(report, "fault address: 0x")) << report;
    if (c.signal == SIGSEGV) {
      // A segv worker faults at a nonzero address, so the handler must report the real address
      // rather than a zero.
      EXPECT_FALSE(Contains(report, "fault address: 0x0\n")) << report;
    }
    // The frames are the text between the "backtrace:" and "memory map:" headings; at least four
    // line breaks there means at least a few frames were written.
    const size_t trace = report.find("\nbacktrace:\n");
    const size_t maps = report.find("\nmemory map:\n");
    ASSERT_NE(trace, std::string::npos);
    ASSERT_NE(maps, std::string::npos);
    // A few frames, the program's own among them, and its mappings.
    const std::string frames = report.substr(trace, maps - trace);
    EXPECT_GE(std::count(frames.begin(), frames.end(), '\n'), 4) << frames;
    EXPECT_TRUE(Contains(frames, "zida")) << frames;
    EXPECT_TRUE(Contains(report.substr(maps), program)) << report.substr(maps, 400);
    // The viewer shows it as text.
    EXPECT_EQ(FormatReportContent(QByteArray::fromStdString(report)).left(17), QStringLiteral("Zida crash report"));
  }
}

// A scan whose progress callback crashes on the scan's own thread: with a
// fault, and with the thread's stack used up, where the handler can only run
// on a stack of the thread's own.
class CrashingScanCallback : public CIntelligentSearchCallbackBase {
 public:
  // Each crash happens in OnScanBegin, which runs on the scan's own thread.
  explicit CrashingScanCallback(std::string how) : how_(std::move(how)) {}
  void OnScanBegin(uint64_t, uint64_t) override {
    if (how_ == "overflow") {
      Recurse(1);
    } else {
      CrashForTest(how_);
    }
  }
  void OnScanProgress(uint64_t) override {}

 private:
  // Every call holds a 4096-byte volatile array and writes into it, so each level uses at least
  // that much stack. The addition after the recursive call stops it from becoming a jump, and
  // depth starts at 1 and only grows, so the recursion continues until the stack is exhausted.
  static int Recurse(int depth) {
    volatile char frame[4096];
    frame[depth % sizeof frame] = static_cast<char>(depth);
    // Never false; the compiler cannot tell, so it keeps every frame.
    if (depth > 0) return Recurse(depth + 1) + frame[0];
    return 0;
  }
  // "overflow" selects the recursion; any other value goes to CrashForTest.
  std::string how_;
};

// The crashing scan runs in a process of its own, started from this test
// program with a sanitizer's own per-thread signal stacks turned off, as a
// release build has none.
TEST(CrashHandler, ReportsACrashOnTheScanThread) {
  // Child mode: this same test binary runs again with ZIDA_SCAN_CRASH set, installs the handler
  // with its report folder, and runs a scan that must crash. Reaching FAIL means the scan thread
  // survived.
  if (const char* how = std::getenv("ZIDA_SCAN_CRASH")) {
    ASSERT_TRUE(InstallCrashHandler(std::getenv("ZIDA_SCAN_CRASH_DIR"), "zida-test-no-event"));
    // A small in-memory disk of 2048 is enough, because the crash comes at the scan's start.
    CMemoryStorageDev disk(2048);
    CScanSession session(&disk);
    CrashingScanCallback callback(how);
    session.Run(&callback);
    FAIL() << "the scan thread did not crash";
  }
  // Parent mode: each kind of crash runs in a child process, so the crash does not end this test
  // run.
  for (const char* how : {"segv", "overflow"}) {
    SCOPED_TRACE(how);
    TempDir dir;
    const char* asan = std::getenv("ASAN_OPTIONS");
    // Any ASAN_OPTIONS already set are kept and use_sigaltstack=0 is appended; when none are set
    // the value starts with an empty option before the colon. /proc/self/exe names this binary,
    // and the filter runs only this test in the child.
    const test::CommandResult run = test::RunCommand(
        {"/usr/bin/env", std::string("ASAN_OPTIONS=") + (asan ? asan : "") + ":use_sigaltstack=0",
         std::string("ZIDA_SCAN_CRASH=") + how, "ZIDA_SCAN_CRASH_DIR=" + dir.path(), std::filesystem::read_symlink("/proc/self/exe").string(),
         "--gtest_filter=CrashHandler.ReportsACrashOnTheScanThread"});
    // A stack overflow also ends in SIGSEGV, so both kinds expect the same status and the same
    // signal line.
    EXPECT_EQ(run.status, 128 + SIGSEGV) << run.out;
    const std::string report = ReadFile(dir.File("vyrdump0.dmp"));
    EXPECT_TRUE(Contains(report, "signal: 11 (SIGSEGV)\n")) << report.substr(0, 200);
    EXPECT_TRUE(Contains(report, "\nmemory map:\n")) << report.substr(0, 200);
  }
}

// ------------------------------------------------------------ processes

TEST(Launcher, SecondInstanceRefusedAndStaleObjectsIgnored) {
  // Checks that a second launcher and a worker started by hand are both refused while a first
  // launcher runs, and that objects left by a killed launcher do not leak into the new run.
  TempDir dir;
  const ProgramFolders folders(dir);
  const std::string program = PlaceProgram(dir);
  const std::string suffix = UniqueSuffix();
  ScopedEnv suffixEnv("ZIDA_INSTANCE_SUFFIX", suffix);
  const ProcessNames names = GetProcessNames();

  // What a killed launcher leaves: a log area with text in it and an event
  // that is still signalled.
  {
    // shm_open takes names that begin with a slash.
    const std::string shm = "/" + names.logSection;
    const int fd = ::shm_open(shm.c_str(), O_CREAT | O_RDWR, 0600);
    ASSERT_GE(fd, 0);
    // The area is sized to 0x20000 bytes, that is 128 KiB.
    ASSERT_EQ(::ftruncate(fd, 0x20000), 0);
    // Four bytes holding 11, which equals the length of the text after them, followed by "stale
    // line\n" of 11 bytes; the literal's terminating zero is dropped, so 15 bytes are written.
    const char stale[] = "\x0b\0\0\0stale line\n";
    ASSERT_EQ(::pwrite(fd, stale, sizeof stale - 1, 0), static_cast<ssize_t>(sizeof stale - 1));
    ::close(fd);
    // The semaphore is created with value 1, already signalled as if a crash had been reported;
    // sem_close leaves it in place for the launcher to find.
    sem_t* crash = ::sem_open(("/" + names.crashEvent).c_str(), O_CREAT, 0600, 1);
    ASSERT_NE(crash, SEM_FAILED);
    ::sem_close(crash);
  }

  // Non-root runs are allowed, refusals go to standard error instead of a message box, and "hold"
  // keeps the worker running until it is signalled.
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  env.insert("ZIDA_ALLOW_NON_ROOT", "1");
  env.insert("ZIDA_NO_MESSAGE_BOX", "1");
  env.insert("ZIDA_TEST_WORKER", "hold");
  QProcess first;
  first.setProcessEnvironment(env);
  // No arguments: the program starts in launcher mode and starts the worker itself.
  first.start(QString::fromStdString(program), {});
  ASSERT_TRUE(first.waitForStarted(5000));

  // The worker writes its pid into its lock file once it holds the lock.
  const std::string workerLock = LockFolder() + "/" + names.workerLock;
  // Stays 0 until the worker's pid is read, so the cleanup signals only a pid that was found.
  pid_t worker = 0;
  // Whatever fails below, no process and no lock file of this test stays.
  const std::unique_ptr<void, std::function<void(void*)>> cleanup(reinterpret_cast<void*>(1), [&](void*) {
    if (worker > 0) ::kill(worker, SIGKILL);
    RemoveLockFiles(suffix);
  });
  ASSERT_TRUE(WaitFor(
      [&] {
        // An absent or empty lock file gives 0 from atoi and the wait goes on; a pid different
        // from the launcher's shows the worker holds the lock.
        worker = static_cast<pid_t>(std::atoi(ReadFile(workerLock).c_str()));
        return worker > 0 && worker != first.processId();
      },
      10000));

  QProcess second;
  second.setProcessEnvironment(env);
  second.start(QString::fromStdString(program), {});
  // The second launcher must end on its own with status 1, while the first keeps running.
  ASSERT_TRUE(second.waitForFinished(10000));
  EXPECT_EQ(second.exitCode(), 1);
  EXPECT_TRUE(second.readAllStandardError().contains("This program is already running!"));

  // A worker started by hand meets the running one the same way.
  const test::CommandResult direct =
      test::RunCommand({program, "-run"}, {"ZIDA_TEST_WORKER=exit", "ZIDA_NO_MESSAGE_BOX=1"});
  EXPECT_EQ(direct.status, 1);
  EXPECT_TRUE(Contains(direct.err, "This program is already running!")) << direct.err;

  EXPECT_EQ(first.state(), QProcess::Running);
  ::kill(worker, SIGTERM);
  ASSERT_TRUE(first.waitForFinished(10000));
  EXPECT_EQ(first.exitStatus(), QProcess::NormalExit);
  EXPECT_EQ(first.exitCode(), 0);

  const std::string log = ReadFile(folders.Report("vyrlog.log"));
  EXPECT_TRUE(Contains(log, "test worker: hold\r\n")) << log;
  // The stale line does not reach the log, so the launcher started from a cleared log area.
  EXPECT_FALSE(Contains(log, "stale")) << log;
  // The stale crash signal did not count, and the launcher tidied its objects.
  EXPECT_FALSE(std::filesystem::exists(folders.Report("vyrdump0.dmp")));
  // On Linux, shared memory objects appear under /dev/shm, and named semaphores appear there with
  // a "sem." prefix.
  EXPECT_FALSE(std::filesystem::exists("/dev/shm/" + names.logSection));
  EXPECT_FALSE(std::filesystem::exists("/dev/shm/sem." + names.crashEvent));
}

TEST(Launcher, RefusedWithoutRoot) {
  TempDir dir;
  const ProgramFolders folders(dir);
  const std::string program = PlaceProgram(dir);
  // The folder is opened to others so that the user nobody can reach the program placed in it.
  ASSERT_EQ(::chmod(dir.path().c_str(), 0755), 0);
  std::vector<std::string> argv{program};
  // As root, the launcher is run as nobody.
  if (::geteuid() == 0) argv.insert(argv.begin(), {"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", "--"});
  ::unsetenv("ZIDA_ALLOW_NON_ROOT");
  const test::CommandResult run =
      test::RunCommand(argv, {"ZIDA_NO_MESSAGE_BOX=1", "ZIDA_INSTANCE_SUFFIX=" + UniqueSuffix(), "ZIDA_TEST_WORKER=exit"});
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.err, "You must have administrator rights to run this program.\n");
  // A refused launcher writes no log at all.
  EXPECT_FALSE(std::filesystem::exists(folders.Report("vyrlog.log")));
}

TEST(Launcher, UnknownSwitchIsLoggedAndEnds) {
  // Wrong case, an unknown switch, a switch without a dash and a long option are all refused.
  for (const char* arg : {"-RUN", "-bogus", "run", "--help"}) {
    SCOPED_TRACE(arg);
    TempDir dir;
    const ProgramFolders folders(dir);
    // The current folder is anyone's: a link planted under the log's old
    // name there must not make root overwrite what it points to.
    const std::string target = dir.File("root-owned");
    WriteFile(target, "precious");
    ASSERT_EQ(::mkdir(dir.File("cwd").c_str(), 0777), 0);
    ASSERT_EQ(::symlink(target.c_str(), dir.File("cwd/DefaultLog.log").c_str()), 0);
    // env -C starts the program from the folder holding the planted link; the built program is run
    // in place, since nothing here needs it placed.
    const test::CommandResult run = test::RunCommand({"/usr/bin/env", "-C", dir.File("cwd"), ZIDA_GUI_PATH, arg});
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(ReadFile(target), "precious");
    // The message goes to DefaultLog.log in the state folder, not to the current folder.
    EXPECT_EQ(ReadFile(folders.Report("DefaultLog.log")), "Invlidate command line param.\r\n");
  }
}

TEST(Launcher, LockThatCannotBeTakenSafelyIsAnError) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to make another user's lock file";
  TempDir dir;
  const ProgramFolders folders(dir);
  const std::string program = PlaceProgram(dir);
  const std::string suffix = UniqueSuffix();
  ScopedEnv suffixEnv("ZIDA_INSTANCE_SUFFIX", suffix);
  const ProcessNames names = GetProcessNames();
  // Another user got to the launcher's lock file first.
  const std::string lockFile = dir.File("run/" + names.launcherLock);
  WriteFile(lockFile, "");
  ASSERT_EQ(::chown(lockFile.c_str(), 65534, 65534), 0);

  const test::CommandResult run =
      test::RunCommand({program}, {"ZIDA_ALLOW_NON_ROOT=1", "ZIDA_NO_MESSAGE_BOX=1", "ZIDA_TEST_WORKER=exit"});
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.err, "Cannot run safely: the lock folder " + dir.File("run") +
                         " must belong to you and be closed to other users.\n");
  // No worker ran.
  EXPECT_FALSE(std::filesystem::exists(dir.File("run/" + names.workerLock)));
  EXPECT_FALSE(std::filesystem::exists(folders.Report("vyrlog.log")));
  RemoveLockFiles(suffix);
}

TEST(CrashHandler, ReportFolderThatIsAnotherUsersLinkIsPassedOver) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to make another user's link";
  TempDir dir;
  const ProgramFolders folders(dir);
  const std::string program = PlaceProgram(dir);
  // The state folder swapped for a link to a folder of root's.
  ASSERT_EQ(::mkdir(dir.File("state").c_str(), 0700), 0);
  ASSERT_EQ(::mkdir(dir.File("elsewhere").c_str(), 0700), 0);
  ASSERT_EQ(::symlink(dir.File("elsewhere").c_str(), folders.Reports().c_str()), 0);
  ASSERT_EQ(::lchown(folders.Reports().c_str(), 65534, 65534), 0);

  const std::string suffix = UniqueSuffix();
  const test::CommandResult run =
      test::RunCommand({program, "-run"}, {"ZIDA_TEST_WORKER=segv", "ZIDA_INSTANCE_SUFFIX=" + suffix});
  RemoveLockFiles(suffix);
  EXPECT_EQ(run.status, 128 + SIGSEGV) << run.err;
  EXPECT_TRUE(std::filesystem::is_empty(dir.File("elsewhere")));
  EXPECT_FALSE(std::filesystem::exists(dir.File("vyrdump0.dmp")));
  // The next place of the state folder, in HOME.
  EXPECT_TRUE(Contains(ReadFile(dir.File("home/.local/state/zida/vyrdump0.dmp")), "signal: 11 (SIGSEGV)"));
}

// ------------------------------------------------------------ reporter

TEST(ErrorReport, ContentViewTextTestAndDump) {
  // Eight repeats of an 18-byte line make 144 bytes. fourControls puts 0x01 at four offsets, the
  // last at 99; fiveControls adds 0x7f at 60, which makes five.
  const QByteArray longText = QByteArray("line of log text\r\n").repeated(8);
  QByteArray fourControls = longText;
  for (int i : {3, 20, 40, 99}) fourControls[i] = '\x01';
  QByteArray fiveControls = fourControls;
  fiveControls[60] = '\x7f';
  QByteArray highBytes = longText;
  for (int i : {1, 2, 3, 4, 5}) highBytes[i] = '\xc3';

  struct Case {
    const char* what;
    QByteArray data;
    bool text;
  } const cases[] = {
      {"plain text", longText, true},
      {"tabs and line ends are text", QByteArray("a\tb\r\nc\x0b\x0c").repeated(20), true},
      {"four control bytes", fourControls, true},
      {"five control bytes", fiveControls, false},
      // Bytes past the end count as zero bytes, so a short text is dumped.
      {"short text", QByteArray("hello"), false},
      {"bytes above 127 count as control", highBytes, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const QString shown = FormatReportContent(c.data);
    if (c.text) {
      EXPECT_EQ(shown, QString::fromLocal8Bit(c.data));
    } else {
      EXPECT_TRUE(shown.startsWith(QStringLiteral("0x00000000: "))) << shown.toStdString();
    }
  }

  // Bytes 0 to 15 with byte 15 set to 0x7f, then 'A' to 'D'.
  QByteArray bytes;
  for (int i = 0; i < 20; ++i) bytes.append(static_cast<char>(i < 16 ? i : 'A' + i - 16));
  bytes[15] = '\x7f';
  // Each group of four bytes is printed as a little-endian 32-bit word, so bytes 00 01 02 03 read
  // 03020100. The short last row is padded with zero words, and bytes that cannot be shown, 0x7f
  // among them, appear as dots.
  EXPECT_EQ(FormatReportContent(bytes).toStdString(),
            "0x00000000: 03020100 07060504 0b0a0908 7f0e0d0c ................\n"
            "0x00000010: 44434241 00000000 00000000 00000000 ABCD............\n");
  // The viewer stops at 64 KiB.
  EXPECT_EQ(FormatReportContent(QByteArray(200000, '\0')).count(u'\n'), 65536 / 16);
}

TEST(ErrorReport, SizeTexts) {
  // The locale is fixed so that the thousands separator is a comma; it is set back to the system's
  // at the end.
  QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
  // Sizes are rounded to the nearest KB but never below 1: 511 gives 1, 1535 (about 1.499 KB)
  // gives 1, 1536 (1.5 KB) gives 2, and 5 MiB gives 5,120.
  const std::pair<qint64, const char*> cases[] = {
      {1, "1 KB "}, {511, "1 KB "}, {1535, "1 KB "}, {1536, "2 KB "}, {5LL * 1024 * 1024, "5,120 KB "}};
  for (const auto& [size, text] : cases) EXPECT_EQ(ReportSizeText(size).toStdString(), text) << size;
  QLocale::setDefault(QLocale::system());
}

// Returns an entry's content, or "<no archive>" or "<no entry>" when the archive or the entry
// cannot be opened. The 1 asks for a case-sensitive name match.
std::string UnzipEntry(const QString& zipPath, const char* name) {
  unzFile zip = unzOpen64(zipPath.toLocal8Bit().constData());
  if (!zip) return "<no archive>";
  std::string out = "<no entry>";
  if (unzLocateFile(zip, name, 1) == UNZ_OK && unzOpenCurrentFile(zip) == UNZ_OK) {
    out.clear();
    char buf[4096];
    int n;
    while ((n = unzReadCurrentFile(zip, buf, sizeof buf)) > 0) out.append(buf, static_cast<size_t>(n));
    unzCloseCurrentFile(zip);
  }
  unzClose(zip);
  return out;
}

TEST(ErrorReport, DialogListsViewsAndSends) {
  EnsureQtApp();
  TempDir dir;
  const std::string logText = std::string("worker started\r\n") + std::string(3000, 'x') + "\r\n";
  WriteFile(dir.File("vyrlog.log"), logText);
  WriteFile(dir.File("vyrdump0.dmp"), "Zida crash report\nsignal: 11 (SIGSEGV)\n" + std::string(200, '.'));
  // Only vyrdump0.dmp counts as a crash report, so this file must stay out of both the list and
  // the archive.
  WriteFile(dir.File("vyrdump1.dmp"), "only the first report is offered");
  const QString folder = QString::fromStdString(dir.path());

  CErrorReportDlg dialog(folder, QStringLiteral("/opt/zida/bin/zida"));
  ASSERT_EQ(dialog.files().size(), 2);
  EXPECT_EQ(dialog.files()[0].name, QStringLiteral("vyrlog.log"));
  EXPECT_EQ(dialog.files()[0].type, QStringLiteral("Text Document"));
  EXPECT_EQ(dialog.files()[1].description, QStringLiteral("crash dump file"));
  EXPECT_EQ(dialog.archivePath(), folder + QStringLiteral("/zida.zip"));

  // Every control can be found by a screen reader, each under its own name.
  QSet<QString> seen;
  // Only buttons, item views and plain text editors are checked; each must have a name, and no two
  // may share one.
  for (QWidget* w : dialog.findChildren<QWidget*>()) {
    // A list's header speaks through its list.
    if (qobject_cast<QHeaderView*>(w)) continue;
    if (!qobject_cast<QAbstractButton*>(w) && !qobject_cast<QAbstractItemView*>(w) &&
        !qobject_cast<QPlainTextEdit*>(w)) {
      continue;
    }
    EXPECT_FALSE(w->accessibleName().isEmpty()) << w->metaObject()->className();
    EXPECT_FALSE(seen.contains(w->accessibleName())) << w->accessibleName().toStdString();
    seen.insert(w->accessibleName());
  }
  EXPECT_TRUE(seen.contains(QStringLiteral("Click Here.")));
  EXPECT_TRUE(seen.contains(QStringLiteral("Send Error Report")));
  EXPECT_TRUE(seen.contains(QStringLiteral("Don't Send")));

  dialog.show();
  // The screenshot is saved beside the test binary.
  const QString shot = QCoreApplication::applicationDirPath() + QStringLiteral("/reporter-dialog.png");
  EXPECT_TRUE(dialog.grab().save(shot));

  CErrorReportContentsDlg contents(dialog.files());
  QTreeWidget* list = contents.fileList();
  ASSERT_EQ(list->topLevelItemCount(), 2);
  const QStringList heads{QStringLiteral("Name"), QStringLiteral("Description"), QStringLiteral("Type"),
                          QStringLiteral("Size")};
  for (int col = 0; col < 4; ++col) EXPECT_EQ(list->headerItem()->text(col), heads[col]);
  // The Size column uses the same text as ReportSizeText for the file's byte count.
  EXPECT_EQ(list->topLevelItem(0)->text(3), ReportSizeText(static_cast<qint64>(logText.size())));
  contents.ShowFile(0);
  // The viewer shows the log with carriage returns removed; only the prefix it shows is compared,
  // since it may show less than the whole file.
  EXPECT_EQ(contents.viewer()->toPlainText(), QString::fromStdString(logText).replace(u'\r', QString()).left(
                                                  contents.viewer()->toPlainText().size()));
  EXPECT_TRUE(contents.viewer()->toPlainText().startsWith(QStringLiteral("worker started")));
  contents.show();
  EXPECT_TRUE(contents.grab().save(QCoreApplication::applicationDirPath() + QStringLiteral("/report-contents.png")));

  // Sending: the archive holds both files, the mail goes to support.
  QStringList mail;
  // The mailer is replaced by a capture of its four arguments and reports success, so no real mail
  // program runs.
  dialog.SetMailer([&](const QString& to, const QString& subject, const QString& body, const QString& attachment) {
    mail = {to, subject, body, attachment};
    return true;
  });
  QStringList messages;
  // Messages go to this list instead of to a message box.
  dialog.SetMessageSink([&](const QString& text) { messages << text; });
  dialog.descriptionEdit()->setPlainText(QStringLiteral("It crashed while scanning."));
  EXPECT_TRUE(dialog.Send());
  EXPECT_EQ(dialog.result(), QDialog::Accepted);
  EXPECT_TRUE(messages.isEmpty());
  EXPECT_EQ(mail, (QStringList{GetConfig().SupportAddress(), QStringLiteral("Error report for zida"),
                               QStringLiteral("It crashed while scanning."), dialog.archivePath()}));
  EXPECT_EQ(UnzipEntry(dialog.archivePath(), "vyrlog.log"), logText);
  EXPECT_TRUE(Contains(UnzipEntry(dialog.archivePath(), "vyrdump0.dmp"), "signal: 11 (SIGSEGV)"));
  EXPECT_EQ(UnzipEntry(dialog.archivePath(), "vyrdump1.dmp"), "<no entry>");

  // The mail program refused: the user is told where the archive is.
  dialog.SetMailer([](const QString&, const QString&, const QString&, const QString&) { return false; });
  EXPECT_TRUE(dialog.Send());
  ASSERT_EQ(messages.size(), 1);
  EXPECT_EQ(messages[0], QStringLiteral("The error report was not sent.  Please send the file\r\n    '%1'\r\nto %2.")
                             .arg(dialog.archivePath(), GetConfig().SupportAddress()));
}

TEST(ErrorReport, ReadsReportFilesOnlyFromItsOwnFolderAndNotThroughLinks) {
  EnsureQtApp();
  TempDir dir;
  WriteFile(dir.File("secret"), "not for the report");
  ASSERT_EQ(::mkdir(dir.File("reports").c_str(), 0700), 0);
  // vyrlog.log is a link to a file outside the folder; it must not be listed.
  ASSERT_EQ(::symlink(dir.File("secret").c_str(), dir.File("reports/vyrlog.log").c_str()), 0);
  WriteFile(dir.File("reports/vyrdump0.dmp"), "Zida crash report\n");
  const QString reports = QString::fromStdString(dir.File("reports"));

  const QVector<ReportFile> files = ListReportFiles(reports);
  ASSERT_EQ(files.size(), 1);
  EXPECT_EQ(files[0].name, QStringLiteral("vyrdump0.dmp"));
  // The dump swapped for a link after it was listed is not read either.
  ASSERT_EQ(::unlink(dir.File("reports/vyrdump0.dmp").c_str()), 0);
  ASSERT_EQ(::symlink(dir.File("secret").c_str(), dir.File("reports/vyrdump0.dmp").c_str()), 0);
  CErrorReportContentsDlg contents(files);
  contents.ShowFile(0);
  EXPECT_FALSE(contents.viewer()->toPlainText().contains(QStringLiteral("not for the report")));
  EXPECT_EQ(WriteReportArchive(QString::fromStdString(dir.File("reports/zida.zip")), files), 0);

  // Making a link owned by another user needs root.
  if (::geteuid() == 0) {
    // A report folder that is another user's link is not looked into.
    ASSERT_EQ(::symlink(dir.File("reports").c_str(), dir.File("their-link").c_str()), 0);
    ASSERT_EQ(::lchown(dir.File("their-link").c_str(), 65534, 65534), 0);
    ASSERT_EQ(::unlink(dir.File("reports/vyrdump0.dmp").c_str()), 0);
    WriteFile(dir.File("reports/vyrdump0.dmp"), "Zida crash report\n");
    EXPECT_EQ(ListReportFiles(reports).size(), 1);
    EXPECT_TRUE(ListReportFiles(QString::fromStdString(dir.File("their-link"))).isEmpty());
  }
}

TEST(ErrorReport, NothingToSendKeepsDialogOpen) {
  EnsureQtApp();
  TempDir dir;
  // An empty file is not offered, so there is nothing to send and no description either.
  WriteFile(dir.File("vyrlog.log"), "");  // empty files are not offered
  CErrorReportDlg dialog(QString::fromStdString(dir.path()), QStringLiteral("/usr/bin/zida"));
  EXPECT_TRUE(dialog.files().isEmpty());
  bool mailed = false;
  dialog.SetMailer([&](const QString&, const QString&, const QString&, const QString&) { return mailed = true; });
  QStringList messages;
  dialog.SetMessageSink([&](const QString& text) { messages << text; });
  // With neither a file nor a description, Send asks for one, calls no mailer, leaves the dialog
  // unaccepted and writes no archive.
  EXPECT_FALSE(dialog.Send());
  EXPECT_FALSE(mailed);
  EXPECT_EQ(messages, QStringList{QStringLiteral(
                          "Please select a file to send, or enter  \r\na message describing the problem.")});
  EXPECT_NE(dialog.result(), QDialog::Accepted);
  EXPECT_FALSE(std::filesystem::exists(dir.File("zida.zip")));

  // A description alone is sent, without an attachment; it is capped.
  dialog.descriptionEdit()->setPlainText(QString(CErrorReportDlg::kMaxDescription + 10, u'd'));
  EXPECT_EQ(dialog.descriptionEdit()->toPlainText().size(), CErrorReportDlg::kMaxDescription);
  QString attachment = QStringLiteral("unset");
  qsizetype bodySize = 0;
  dialog.SetMailer([&](const QString&, const QString&, const QString& body, const QString& attach) {
    attachment = attach;
    bodySize = body.size();
    return true;
  });
  EXPECT_TRUE(dialog.Send());
  EXPECT_TRUE(attachment.isEmpty());
  EXPECT_EQ(bodySize, CErrorReportDlg::kMaxBody);
}


TEST(ErrorReport, HandsTheReportToXdgEmail) {
  EnsureQtApp();
  TempDir dir;
  const std::string args = dir.File("args");
  // Stand-ins for the desktop's xdg-email: one that takes the mail, one that fails.
  WriteFile(dir.File("xdg-email"), "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done > '" + args +
                                       "'\nexit ${FAKE_MAIL_STATUS:-0}\n");
  ASSERT_EQ(::chmod(dir.File("xdg-email").c_str(), 0755), 0);
  // The test folder goes first in PATH, so this script is found before any installed xdg-email.
  ScopedEnv path("PATH", dir.path() + ":" + std::getenv("PATH"));

  EXPECT_TRUE(SendWithXdgEmail(QStringLiteral("support@example.org"), QStringLiteral("Error report for zida"),
                               QStringLiteral("two\nlines"), QStringLiteral("/tmp/zida.zip")));
  // The expected order is --utf8, --subject, --body, --attach, then the recipient last; the body's
  // own line break splits it over two lines of the file.
  EXPECT_EQ(ReadFile(args),
            "--utf8\n--subject\nError report for zida\n--body\ntwo\nlines\n--attach\n/tmp/zida.zip\n"
            "support@example.org\n");
  // An empty attachment path leaves --attach and its value out entirely.
  EXPECT_TRUE(SendWithXdgEmail(QStringLiteral("a@b.c"), QStringLiteral("s"), QStringLiteral("b"), QString()));
  EXPECT_EQ(ReadFile(args), "--utf8\n--subject\ns\n--body\nb\na@b.c\n");
  // A nonzero exit status from the mail program makes the send fail.
  ScopedEnv status("FAKE_MAIL_STATUS", "3");
  EXPECT_FALSE(SendWithXdgEmail(QStringLiteral("a@b.c"), QStringLiteral("s"), QStringLiteral("b"), QString()));
}

// ------------------------------------------------------------ folders

TEST(ProcessFolders, LockFolderMustBePrivateAndOurs) {
  TempDir dir;
  const std::string open = dir.File("open");
  const std::string closed = dir.File("closed");
  ASSERT_EQ(::mkdir(open.c_str(), 0755), 0);
  ASSERT_EQ(::mkdir(closed.c_str(), 0700), 0);
  // The private folder is named "zida" for root and "zida-" plus the uid otherwise, for example
  // "zida-1000".
  const std::string name = ::geteuid() == 0 ? "zida" : "zida-" + std::to_string(::geteuid());

  // The runtime folder when it is ours alone, else one of our own under the base.
  EXPECT_EQ(LockFolder(closed.c_str(), dir.path()), closed);
  EXPECT_EQ(LockFolder(open.c_str(), dir.path()), dir.File(name));
  EXPECT_EQ(LockFolder(nullptr, dir.path()), dir.File(name));
  struct stat st {};
  ASSERT_EQ(::stat(dir.File(name).c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);

  // A lock is held once per name; a second holder is told so.
  InstanceLock first;
  InstanceLock second;
  EXPECT_EQ(first.Acquire(closed, "x.lock"), InstanceLock::Result::kAcquired);
  EXPECT_EQ(second.Acquire(closed, "x.lock"), InstanceLock::Result::kHeldElsewhere);
  ASSERT_EQ(::symlink(dir.File("elsewhere").c_str(), (closed + "/y.lock").c_str()), 0);
  EXPECT_EQ(second.Acquire(closed, "y.lock"), InstanceLock::Result::kUnavailable);
  EXPECT_FALSE(std::filesystem::exists(dir.File("elsewhere")));
  EXPECT_EQ(second.Acquire(open, "z.lock"), InstanceLock::Result::kUnavailable);
  EXPECT_FALSE(std::filesystem::exists(open + "/z.lock"));
}

TEST(ProcessFolders, LockFolderAnotherUserMadeIsRefused) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to make another user's folder";
  TempDir dir;
  // Made first by someone else, as anyone can in /tmp; under /run only root can.
  const std::string folder = dir.File("zida");
  ASSERT_EQ(::mkdir(folder.c_str(), 0700), 0);
  ASSERT_EQ(::chown(folder.c_str(), 65534, 65534), 0);
  // LockFolder still returns the path of a folder another user made; it is Acquire that refuses to
  // use it.
  EXPECT_EQ(LockFolder(nullptr, dir.path()), folder);
  InstanceLock lock;
  EXPECT_EQ(lock.Acquire(folder, "x.lock"), InstanceLock::Result::kUnavailable);
  EXPECT_FALSE(std::filesystem::exists(folder + "/x.lock"));
  // Nor through a link of theirs to a folder of ours.
  const std::string mine = dir.File("mine");
  ASSERT_EQ(::mkdir(mine.c_str(), 0700), 0);
  ASSERT_EQ(::symlink(mine.c_str(), dir.File("link").c_str()), 0);
  ASSERT_EQ(::lchown(dir.File("link").c_str(), 65534, 65534), 0);
  // A link owned by another user is refused even when it leads to a folder of ours; the same
  // folder reached directly is accepted.
  EXPECT_EQ(lock.Acquire(dir.File("link"), "x.lock"), InstanceLock::Result::kUnavailable);
  EXPECT_EQ(lock.Acquire(mine, "x.lock"), InstanceLock::Result::kAcquired);
}

}  // namespace
}  // namespace zida::app
