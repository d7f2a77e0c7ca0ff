/*
 * Runs zida-cli scan as a separate process against images holding only zero bytes, and checks its
 * exit status, stdout and stderr. A plain image gives status 1 with just the table header, and
 * --json gives one line that a python3 script parses. Usage and source errors give status 2 with
 * nothing on stdout. SIGINT during a long scan gives status 3, and the JSON found so far is still
 * written. MakeSparseImage builds every image, and Cli runs the binary for the test's temporary
 * folder.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <vector>

#include "fixtures/TestSupport.h"

namespace zida {
namespace {

using test::CommandResult;
using test::RunCommand;
using test::TempDir;

CommandResult Cli(const TempDir& dir, std::vector<std::string> args) { return test::RunCli(dir, std::move(args)); }

// A file of `bytes` zero bytes that takes no room on disk.
bool MakeSparseImage(const std::string& path, off_t bytes) {
  // ftruncate extends the empty file with zeros without allocating blocks, so even a 1 TiB image
  // is cheap; the result is false if either open or ftruncate fails.
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  if (fd < 0) return false;
  const bool ok = ::ftruncate(fd, bytes) == 0;
  ::close(fd);
  return ok;
}

// The header row is printed to stdout even when no candidate follows it, so an empty scan's whole
// stdout is this one line.
constexpr const char* kHeader = "Partition  Label  Start LBA  Size  Suggested  Files Match  Folders Match\n";

TEST(CliScan, PlainImageHasNoCandidates) {
  TempDir dir;
  // 10 << 20 bytes is 10 MiB, large enough to be scanned yet small enough to finish quickly.
  ASSERT_TRUE(MakeSparseImage(dir.File("plain.img"), 10 << 20));
  const CommandResult r = Cli(dir, {"scan", dir.File("plain.img")});
  EXPECT_EQ(r.status, 1) << r.err;
  EXPECT_EQ(r.out, kHeader);
  EXPECT_NE(r.err.find("no partitions found"), std::string::npos) << r.err;
  // Not a terminal: no progress line.
  EXPECT_EQ(r.err.find('\r'), std::string::npos) << r.err;
}

TEST(CliScan, JsonIsOneObjectWithEscapedSource) {
  // This fails rather than skips, so a missing python3 cannot hide a broken JSON writer.
  if (!test::HaveTool("python3")) GTEST_FAIL() << "python3 checks the JSON";
  TempDir dir;
  // Every character JSON must escape, in the one string that can hold them.
  const std::string image = dir.File("we\"ird\\name\n\t.img");
  ASSERT_TRUE(MakeSparseImage(image, 7 << 20));
  const CommandResult r = Cli(dir, {"scan", "--json", image});
  EXPECT_EQ(r.status, 1) << r.err;
  test::WriteFile(dir.File("out.json"), r.out);

  // The script requires exactly one newline in the text, exactly five top-level keys, and a source
  // string that decodes back to the raw path in argv[2]. It also requires 14336 sectors, which is
  // 7 << 20 bytes (7340032) divided by 512.
  const char* check =
      "import json, sys\n"
      "text = open(sys.argv[1]).read()\n"
      "assert text.count('\\n') == 1, 'one line'\n"
      "d = json.loads(text)\n"
      "assert sorted(d) == ['bad_sectors', 'candidates', 'raw_files', 'sectors', 'source'], sorted(d)\n"
      "assert d['source'] == sys.argv[2], d['source']\n"
      "assert d['sectors'] == 14336, d['sectors']\n"
      "assert d['candidates'] == [] and d['raw_files'] == 0\n"
      "assert d['bad_sectors'] == {'count': 0, 'ranges': []}, d['bad_sectors']\n";
  const CommandResult parsed = RunCommand({"python3", "-c", check, dir.File("out.json"), image});
  EXPECT_EQ(parsed.status, 0) << parsed.err << r.out;
}

TEST(CliScan, UsageAndSourceErrorsExitTwo) {
  TempDir dir;
  // Each row pairs the arguments with a substring expected on stderr; every row must also exit 2
  // and print nothing on stdout.
  const struct {
    std::vector<std::string> args;
    const char* message;
  } errors[] = {
      {{"scan"}, "Usage: zida-cli scan"},
      {{"scan", "--fast", "x.img"}, "unknown option '--fast'"},
      {{"scan", "a.img", "b.img"}, "only one SOURCE"},
      {{"scan", "missing.img"}, "No such file or directory"},
  };
  for (const auto& e : errors) {
    const CommandResult r = Cli(dir, e.args);
    EXPECT_EQ(r.status, 2) << e.message;
    EXPECT_NE(r.err.find(e.message), std::string::npos) << r.err;
    EXPECT_TRUE(r.out.empty()) << r.out;
  }
  // --help is not an error: it exits 0 and writes the usage text, which names --json, to stdout.
  const CommandResult help = Cli(dir, {"scan", "--help"});
  EXPECT_EQ(help.status, 0);
  EXPECT_NE(help.out.find("--json"), std::string::npos);
}

// Ctrl-C stops the scan like the Cancel button: what was found so far is
// printed and the status says cancelled.
TEST(CliScan, InterruptCancelsAndStillPrints) {
  TempDir dir;
  // Far more than can be read before the interrupt arrives.
  if (!MakeSparseImage(dir.File("huge.img"), off_t{1} << 40)) GTEST_SKIP() << "no room for a sparse 1 TiB file";
  int errPipe[2];
  ASSERT_EQ(::pipe(errPipe), 0);
  // In the child, stdin reads /dev/null, stdout goes to the file "out" for the JSON, and stderr
  // goes to the pipe's write end. The read end is closed in the child so that only the parent
  // holds it.
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, dir.File("out").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_adddup2(&actions, errPipe[1], 2);
  posix_spawn_file_actions_addclose(&actions, errPipe[0]);
  const std::string logArg = "--log=" + dir.File("log");
  const std::string image = dir.File("huge.img");
  // --log comes before the subcommand and keeps the log inside the temporary folder.
  std::vector<char*> argv = {const_cast<char*>(ZIDA_CLI_PATH), const_cast<char*>(logArg.c_str()),
                             const_cast<char*>("scan"), const_cast<char*>("--json"),
                             const_cast<char*>(image.c_str()), nullptr};
  pid_t pid = 0;
  ASSERT_EQ(posix_spawn(&pid, ZIDA_CLI_PATH, &actions, nullptr, argv.data(), environ), 0);
  // Closing the parent's copy of the write end below is what lets read return 0 once the child
  // exits; without it the drain loop would never end.
  posix_spawn_file_actions_destroy(&actions);
  ::close(errPipe[1]);

  // The first line on stderr comes once the interrupt handler is in place.
  std::string err;
  char buf[256];
  // The loop reads until the first newline arrives; EOF or a read error ends it early, and the
  // Scanning check below then fails.
  while (err.find('\n') == std::string::npos) {
    const ssize_t n = ::read(errPipe[0], buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    err.append(buf, static_cast<size_t>(n));
  }
  ASSERT_NE(err.find("Scanning"), std::string::npos) << err;
  // SIGINT is sent only after that line, so it reaches the handler rather than the default action
  // that kills the process.
  ASSERT_EQ(::kill(pid, SIGINT), 0);
  // The loop drains stderr until EOF, retrying on EINTR, so the cancel message is captured in full
  // before the child is reaped.
  for (ssize_t n; (n = ::read(errPipe[0], buf, sizeof buf)) != 0;) {
    if (n > 0) err.append(buf, static_cast<size_t>(n));
    else if (errno != EINTR) break;
  }
  ::close(errPipe[0]);
  int status = 0;
  // The wait is retried on EINTR so that status is always filled in by the real exit.
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  // Exiting normally rather than by signal shows that SIGINT was turned into a cancel.
  ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << WTERMSIG(status);
  EXPECT_EQ(WEXITSTATUS(status), 3) << err;
  EXPECT_NE(err.find("cancelled"), std::string::npos) << err;
  const std::string out = test::ReadFile(dir.File("out"));
  // Output after a cancel is still complete JSON, here with no candidates found.
  EXPECT_NE(out.find("\"candidates\": []"), std::string::npos) << out;
}

}  // namespace
}  // namespace zida
