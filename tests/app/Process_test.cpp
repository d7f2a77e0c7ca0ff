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
#include "app/process/ErrorReport.h"
#include "app/process/KernelObjects.h"
#include "app/process/ProcessEnv.h"
#include "app/process/Supervisor.h"
#include "fixtures/TestSupport.h"

namespace zida::app {
namespace {

using test::ReadFile;
using test::TempDir;
using test::WriteFile;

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
  static int counter = 0;
  return "t" + std::to_string(::getpid()) + "-" + std::to_string(++counter);
}

// Lock files stay after their holders (removing them would race); these are
// the test's own.
void RemoveLockFiles(const std::string& suffix) {
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator(LockFolder(), ec)) {
    const std::string name = entry.path().filename().string();
    if (name.size() > suffix.size() + 5 && name.ends_with(suffix + ".lock")) std::filesystem::remove(entry.path(), ec);
  }
}

class ScopedEnv {
 public:
  ScopedEnv(const char* name, const std::string& value) : name_(name) {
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
  bool had_ = false;
};

// The program under its own folder: the report files land beside it, as
// they do beside an installed program in a writable folder.
std::string PlaceProgram(const TempDir& dir) {
  const std::string target = dir.File("zida");
  if (::link(ZIDA_GUI_PATH, target.c_str()) != 0) {
    std::filesystem::copy_file(ZIDA_GUI_PATH, target);
  }
  return target;
}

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
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    const std::string program = PlaceProgram(dir);
    const std::string suffix = UniqueSuffix();
    ScopedEnv suffixEnv("ZIDA_INSTANCE_SUFFIX", suffix);
    SupervisorOptions options;
    options.names = GetProcessNames();
    options.logFolder = dir.path();
    options.workerArgv = [&](int generation) -> std::vector<std::string> {
      const char* how = generation < static_cast<int>(c.workers.size()) ? c.workers[generation] : "exit";
      if (!how) return {dir.File("missing-program")};
      return {"/usr/bin/env", std::string("ZIDA_TEST_WORKER=") + how, program, "-run"};
    };
    const std::string marker = dir.File("reporter-ran");
    options.reporterArgv = {"/bin/sh", "-c", "echo \"$0\" > '" + marker + "'", "-report"};
    // Long waits: an end seen only when a wait times out would make the
    // run last a minute.
    options.waitMs = 60000;

    const auto start = std::chrono::steady_clock::now();
    const SupervisorResult result = RunSupervisor(options);
    const auto seconds =
        std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - start).count();

    EXPECT_EQ(result.ok, c.ok);
    EXPECT_EQ(result.workersStarted, c.started);
    EXPECT_EQ(result.reporterStarted, c.reporter);
    EXPECT_LT(seconds, 30);
    if (c.reporter) {
      EXPECT_TRUE(WaitFor([&] { return std::filesystem::exists(marker); }, 5000));
      EXPECT_EQ(ReadFile(marker), "-report\n");
    } else {
      EXPECT_FALSE(std::filesystem::exists(marker));
    }
    // Every worker's log reached vyrlog.log.
    const std::string log = c.started ? ReadFile(dir.File("vyrlog.log")) : "";
    for (int g = 0; g < c.started; ++g) {
      EXPECT_TRUE(Contains(log, std::string("test worker: ") + c.workers[g] + "\r\n")) << log;
    }
    RemoveLockFiles(suffix);
  }
}

TEST(CrashHandler, WritesTextReportAndDiesBySignal) {
  struct Case {
    const char* how;
    int signal;
    const char* name;
  } const cases[] = {{"segv", SIGSEGV, "SIGSEGV"}, {"abort", SIGABRT, "SIGABRT"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.how);
    TempDir dir;
    const std::string program = PlaceProgram(dir);
    // No launcher: nothing to signal, but the report is still written.
    const std::string suffix = UniqueSuffix();
    const test::CommandResult run = test::RunCommand(
        {program, "-run"}, {"ZIDA_TEST_WORKER=" + std::string(c.how), "ZIDA_INSTANCE_SUFFIX=" + suffix});
    RemoveLockFiles(suffix);
    EXPECT_EQ(run.status, 128 + c.signal) << run.err;

    const std::string report = ReadFile(dir.File("vyrdump0.dmp"));
    EXPECT_TRUE(Contains(report, "signal: " + std::to_string(c.signal) + " (" + c.name + ")\n")) << report;
    EXPECT_TRUE(Contains(report, "fault address: 0x")) << report;
    if (c.signal == SIGSEGV) {
      EXPECT_FALSE(Contains(report, "fault address: 0x0\n")) << report;
    }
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

// ------------------------------------------------------------ processes

TEST(Launcher, SecondInstanceRefusedAndStaleObjectsIgnored) {
  TempDir dir;
  const std::string program = PlaceProgram(dir);
  const std::string suffix = UniqueSuffix();
  ScopedEnv suffixEnv("ZIDA_INSTANCE_SUFFIX", suffix);
  const ProcessNames names = GetProcessNames();

  // What a killed launcher leaves: a log area with text in it and an event
  // that is still signalled.
  {
    const std::string shm = "/" + names.logSection;
    const int fd = ::shm_open(shm.c_str(), O_CREAT | O_RDWR, 0600);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::ftruncate(fd, 0x20000), 0);
    const char stale[] = "\x0b\0\0\0stale line\n";
    ASSERT_EQ(::pwrite(fd, stale, sizeof stale - 1, 0), static_cast<ssize_t>(sizeof stale - 1));
    ::close(fd);
    sem_t* crash = ::sem_open(("/" + names.crashEvent).c_str(), O_CREAT, 0600, 1);
    ASSERT_NE(crash, SEM_FAILED);
    ::sem_close(crash);
  }

  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  env.insert("ZIDA_ALLOW_NON_ROOT", "1");
  env.insert("ZIDA_NO_MESSAGE_BOX", "1");
  env.insert("ZIDA_TEST_WORKER", "hold");
  QProcess first;
  first.setProcessEnvironment(env);
  first.start(QString::fromStdString(program), {});
  ASSERT_TRUE(first.waitForStarted(5000));

  // The worker writes its pid into its lock file once it holds the lock.
  const std::string workerLock = LockFolder() + "/" + names.workerLock;
  pid_t worker = 0;
  // Whatever fails below, no process and no lock file of this test stays.
  const std::unique_ptr<void, std::function<void(void*)>> cleanup(reinterpret_cast<void*>(1), [&](void*) {
    if (worker > 0) ::kill(worker, SIGKILL);
    RemoveLockFiles(suffix);
  });
  ASSERT_TRUE(WaitFor(
      [&] {
        worker = static_cast<pid_t>(std::atoi(ReadFile(workerLock).c_str()));
        return worker > 0 && worker != first.processId();
      },
      10000));

  QProcess second;
  second.setProcessEnvironment(env);
  second.start(QString::fromStdString(program), {});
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

  const std::string log = ReadFile(dir.File("vyrlog.log"));
  EXPECT_TRUE(Contains(log, "test worker: hold\r\n")) << log;
  EXPECT_FALSE(Contains(log, "stale")) << log;
  // The stale crash signal did not count, and the launcher tidied its objects.
  EXPECT_FALSE(std::filesystem::exists(dir.File("vyrdump0.dmp")));
  EXPECT_FALSE(std::filesystem::exists("/dev/shm/" + names.logSection));
  EXPECT_FALSE(std::filesystem::exists("/dev/shm/sem." + names.crashEvent));
}

TEST(Launcher, RefusedWithoutRoot) {
  TempDir dir;
  const std::string program = PlaceProgram(dir);
  ASSERT_EQ(::chmod(dir.path().c_str(), 0755), 0);
  std::vector<std::string> argv{program};
  // As root, the launcher is run as nobody.
  if (::geteuid() == 0) argv.insert(argv.begin(), {"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", "--"});
  ::unsetenv("ZIDA_ALLOW_NON_ROOT");
  const test::CommandResult run =
      test::RunCommand(argv, {"ZIDA_NO_MESSAGE_BOX=1", "ZIDA_INSTANCE_SUFFIX=" + UniqueSuffix(), "ZIDA_TEST_WORKER=exit"});
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.err, "You must have administrator rights to run this program.\n");
  EXPECT_FALSE(std::filesystem::exists(dir.File("vyrlog.log")));
}

TEST(Launcher, UnknownSwitchIsLoggedAndEnds) {
  for (const char* arg : {"-RUN", "-bogus", "run"}) {
    SCOPED_TRACE(arg);
    TempDir dir;
    const test::CommandResult run = test::RunCommand({"/usr/bin/env", "-C", dir.path(), ZIDA_GUI_PATH, arg});
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(ReadFile(dir.File("DefaultLog.log")), "Invlidate command line param.\r\n");
  }
}

// ------------------------------------------------------------ reporter

TEST(ErrorReport, ContentViewTextTestAndDump) {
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

  QByteArray bytes;
  for (int i = 0; i < 20; ++i) bytes.append(static_cast<char>(i < 16 ? i : 'A' + i - 16));
  bytes[15] = '\x7f';
  EXPECT_EQ(FormatReportContent(bytes).toStdString(),
            "0x00000000: 03020100 07060504 0b0a0908 7f0e0d0c ................\n"
            "0x00000010: 44434241 00000000 00000000 00000000 ABCD............\n");
  // The viewer stops at 64 KiB.
  EXPECT_EQ(FormatReportContent(QByteArray(200000, '\0')).count(u'\n'), 65536 / 16);
}

TEST(ErrorReport, SizeTexts) {
  QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
  const std::pair<qint64, const char*> cases[] = {
      {1, "1 KB "}, {511, "1 KB "}, {1535, "1 KB "}, {1536, "2 KB "}, {5LL * 1024 * 1024, "5,120 KB "}};
  for (const auto& [size, text] : cases) EXPECT_EQ(ReportSizeText(size).toStdString(), text) << size;
  QLocale::setDefault(QLocale::system());
}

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
  const QString shot = QCoreApplication::applicationDirPath() + QStringLiteral("/reporter-dialog.png");
  EXPECT_TRUE(dialog.grab().save(shot));

  CErrorReportContentsDlg contents(dialog.files());
  QTreeWidget* list = contents.fileList();
  ASSERT_EQ(list->topLevelItemCount(), 2);
  const QStringList heads{QStringLiteral("Name"), QStringLiteral("Description"), QStringLiteral("Type"),
                          QStringLiteral("Size")};
  for (int col = 0; col < 4; ++col) EXPECT_EQ(list->headerItem()->text(col), heads[col]);
  EXPECT_EQ(list->topLevelItem(0)->text(3), ReportSizeText(static_cast<qint64>(logText.size())));
  contents.ShowFile(0);
  EXPECT_EQ(contents.viewer()->toPlainText(), QString::fromStdString(logText).replace(u'\r', QString()).left(
                                                  contents.viewer()->toPlainText().size()));
  EXPECT_TRUE(contents.viewer()->toPlainText().startsWith(QStringLiteral("worker started")));
  contents.show();
  EXPECT_TRUE(contents.grab().save(QCoreApplication::applicationDirPath() + QStringLiteral("/report-contents.png")));

  // Sending: the archive holds both files, the mail goes to support.
  QStringList mail;
  dialog.SetMailer([&](const QString& to, const QString& subject, const QString& body, const QString& attachment) {
    mail = {to, subject, body, attachment};
    return true;
  });
  QStringList messages;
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

TEST(ErrorReport, NothingToSendKeepsDialogOpen) {
  EnsureQtApp();
  TempDir dir;
  WriteFile(dir.File("vyrlog.log"), "");  // empty files are not offered
  CErrorReportDlg dialog(QString::fromStdString(dir.path()), QStringLiteral("/usr/bin/zida"));
  EXPECT_TRUE(dialog.files().isEmpty());
  bool mailed = false;
  dialog.SetMailer([&](const QString&, const QString&, const QString&, const QString&) { return mailed = true; });
  QStringList messages;
  dialog.SetMessageSink([&](const QString& text) { messages << text; });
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
  ScopedEnv path("PATH", dir.path() + ":" + std::getenv("PATH"));

  EXPECT_TRUE(SendWithXdgEmail(QStringLiteral("support@example.org"), QStringLiteral("Error report for zida"),
                               QStringLiteral("two\nlines"), QStringLiteral("/tmp/zida.zip")));
  EXPECT_EQ(ReadFile(args),
            "--utf8\n--subject\nError report for zida\n--body\ntwo\nlines\n--attach\n/tmp/zida.zip\n"
            "support@example.org\n");
  EXPECT_TRUE(SendWithXdgEmail(QStringLiteral("a@b.c"), QStringLiteral("s"), QStringLiteral("b"), QString()));
  EXPECT_EQ(ReadFile(args), "--utf8\n--subject\ns\n--body\nb\na@b.c\n");
  ScopedEnv status("FAKE_MAIL_STATUS", "3");
  EXPECT_FALSE(SendWithXdgEmail(QStringLiteral("a@b.c"), QStringLiteral("s"), QStringLiteral("b"), QString()));
}

// ------------------------------------------------------------ folders

TEST(ProcessFolders, ReportFolderFallsBackToStateFolder) {
  struct Case {
    const char* programDir;
    bool writable;
    const char* xdgState;
    const char* home;
    const char* expected;
  } const cases[] = {
      {"/opt/zida", true, "/state", "/home/u", "/opt/zida"},
      {"/opt/zida", false, "/state", "/home/u", "/state/zida"},
      {"/opt/zida", false, "relative/state", "/home/u", "/home/u/.local/state/zida"},
      {"/opt/zida", false, nullptr, "/home/u", "/home/u/.local/state/zida"},
      {"/opt/zida", false, nullptr, nullptr, ""},
      // Installed by a package: writable for root, yet not the place.
      {"/usr/bin", true, "/state", "/root", "/state/zida"},
      {"/usr/local/bin", true, nullptr, "/root", "/root/.local/state/zida"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ChooseReportFolder(c.programDir, c.writable, c.xdgState, c.home), c.expected)
        << c.writable << " " << (c.xdgState ? c.xdgState : "-");
  }
}

TEST(ProcessFolders, LockFolderMustBePrivateAndOurs) {
  TempDir dir;
  const std::string open = dir.File("open");
  const std::string closed = dir.File("closed");
  const std::string link = dir.File("link");
  ASSERT_EQ(::mkdir(open.c_str(), 0755), 0);
  ASSERT_EQ(::mkdir(closed.c_str(), 0700), 0);
  ASSERT_EQ(::symlink(closed.c_str(), link.c_str()), 0);
  EXPECT_TRUE(IsPrivateFolderOfMine(closed));
  EXPECT_FALSE(IsPrivateFolderOfMine(open));
  EXPECT_FALSE(IsPrivateFolderOfMine(link));
  EXPECT_FALSE(IsPrivateFolderOfMine(dir.File("missing")));

  // An unsafe runtime folder is passed over for the per-user one in /tmp.
  ScopedEnv runtime("XDG_RUNTIME_DIR", open);
  EXPECT_EQ(LockFolder(), "/tmp/zida-" + std::to_string(::geteuid()));
  ScopedEnv safe("XDG_RUNTIME_DIR", closed);
  EXPECT_EQ(LockFolder(), closed);

  // A lock is held once per name; a second holder is told so.
  InstanceLock first;
  InstanceLock second;
  EXPECT_EQ(first.Acquire(closed, "x.lock"), InstanceLock::Result::kAcquired);
  EXPECT_EQ(second.Acquire(closed, "x.lock"), InstanceLock::Result::kHeldElsewhere);
  ASSERT_EQ(::symlink(dir.File("elsewhere").c_str(), (closed + "/y.lock").c_str()), 0);
  EXPECT_EQ(second.Acquire(closed, "y.lock"), InstanceLock::Result::kUnavailable);
  EXPECT_FALSE(std::filesystem::exists(dir.File("elsewhere")));
}

}  // namespace
}  // namespace zida::app
