/*
 * Implements the recover command, which scans a source and saves the chosen files into a
 * destination folder. It also supplies the source facts that the checks use before any save or
 * image write. RunRecover validates the destination path before the long scan, builds the trees,
 * marks the passing files through a search and runs the space and on-source checks. It then hands
 * the tree to RecoverTree with a progress callback and the session's bad sectors. The callback
 * forwards every report to CRecoveryProgress and turns Ctrl-C into a cancel answer; the summary,
 * failures, unreadable sectors and incomplete files are printed afterwards.
 */
#include <cstdio>
#include <cstring>
#include <string>

#include "catalogue/FileNode.h"
#include "catalogue/RecoveryProgress.h"
#include "catalogue/RecoveryWriter.h"
#include "catalogue/SaveChecks.h"
#include "catalogue/TreeBuilder.h"
#include "cli/CliCommon.h"
#include "cli/SourceScan.h"
#include "session/ScanSession.h"
#include "core/Text.h"

namespace zida::cli {

namespace {

const char* const kRecoverUsage =
    "Usage: zida-cli recover SOURCE --to DIR [--force] [--partitions suggested|all|N,M...]\n"
    "                [--no-raw|--text] [filters]\n"
    "\n"
    "Scans SOURCE, builds the file trees of the chosen partition candidates (or,\n"
    "when no file system is found, the \"Raw Files\" tree of the carved files) and\n"
    "saves the files that pass the filters (every file without filters) into DIR,\n"
    "one folder per partition (\"1 NTFS\", \"2 FAT32\", \"Raw Files\"). Names that\n"
    "cannot be file names are saved under safe ones; existing files are never\n"
    "overwritten. Ctrl-C stops after the file in progress and prints the summary.\n"
    "\n"
    "Exit status: 0 saved, 1 nothing found or saving refused, 2 usage or source\n"
    "error, 3 cancelled.\n"
    "\n"
    "Options:\n"
    "  --to DIR      destination folder; its parent must exist\n"
    "  --force       save even when DIR lies on the disk or partition being\n"
    "                recovered (an image file is only read and never asks), or\n"
    "                when its free space is less than the files chosen (files\n"
    "                that do not fit are counted as not saved)\n";

// The saving window of the terminal: the recovery writer's callback feeds the
// progress numbers; a line on stderr shows them when it is a terminal.
class TerminalRecoverCallback : public IFileRecoverCallback {
 public:
  // CRecoveryProgress computes the view and calls this lambda; when draw is false the numbers are
  // still kept and only the line is skipped.
  explicit TerminalRecoverCallback(bool draw)
      : progress_(SteadyTicks(), [this, draw](const RecoveryProgressView& v) {
          if (!draw) return;
          std::fprintf(stderr, "\r\033[KSaving: %u/%u files  %s of %s  elapsed %s  left %s", v.filesDone, v.files,
                       ToUtf8(v.savedText).c_str(), ToUtf8(v.totalText).c_str(), ToUtf8(v.elapsedText).c_str(),
                       ToUtf8(v.timeLeftText).c_str());
          std::fflush(stderr);
          drawn_ = true;
        }) {}
  // Clears the progress line on every exit path, including the early return when the destination
  // cannot be created.
  ~TerminalRecoverCallback() override { Finish(); }

  int BeginRecovery(uint32_t files, uint64_t bytes) override { return Check(progress_.BeginRecovery(files, bytes)); }
  int FileDone(uint32_t count) override { return Check(progress_.FileDone(count)); }
  int AddBytes(uint64_t bytes) override { return Check(progress_.AddBytes(bytes)); }
  int SubtractBytes(uint32_t bytes) override { return Check(progress_.SubtractBytes(bytes)); }
  int BeginFile(std::u16string_view name) override { return Check(progress_.BeginFile(name)); }
  int Poll() override { return Check(progress_.Poll()); }

  void Finish() {
    if (drawn_) std::fputs("\r\033[K", stderr);
    drawn_ = false;
  }
  CRecoveryProgress& Progress() { return progress_; }

 private:
  // Once Interrupted reports Ctrl-C, every report answers -1 and the progress is told to cancel,
  // whatever the progress itself answered; otherwise its answer passes through.
  int Check(int answer) {
    if (Interrupted()) {
      progress_.RequestCancel();
      return -1;
    }
    return answer;
  }

  CRecoveryProgress progress_;
  bool drawn_ = false;
};

}  // namespace

// The facts the checks before saving need about the source: an image file is
// only read, so nothing lies on it; a disk or partition holds the file systems
// built on it. The question about saving onto the source is answered by --force.
SaveCheckContext SourceCheckContext(const OpenedSource& opened, bool force) {
  SaveCheckContext context;
  // Only a disk or partition is compared against the destination path; for an image file,
  // isOnSource keeps its default.
  if (opened.kind != SourceKind::kImage) context.isOnSource = SourceRelationForPath(opened.path);
  // Prints the check's question and the answer taken from --force, because no one is asked at the
  // terminal.
  context.confirmOnSource = [force](const UserMessage& question) {
    std::fprintf(stderr, "%s\n", ToUtf8(question.text).c_str());
    std::fputs(force ? "--force given: saving there anyway.\n"
                     : "Refused: the destination lies on the source; choose another or give --force.\n",
               stderr);
    return force;
  };
  return context;
}

int RunRecover(const Args& input) {
  Args args = input;
  const std::string usage = std::string(kRecoverUsage) + kTreeOptionsHelp;
  for (const std::string& a : args) {
    if (a == "--help" || a == "-h") {
      std::fputs(usage.c_str(), stdout);
      return kExitDone;
    }
  }
  TreeOptions options;
  std::string destination, error;
  bool haveDestination = false;
  if (!TakeOption(args, "--to", &destination, &haveDestination, &error) ||
      !TakeTreeOptions(args, &options, &error)) {
    PrintError("recover: " + error);
    return kExitUsage;
  }
  SourceCommand parsed;
  if (const int status = ParseSourceCommand(args, "recover", usage.c_str(), {"--force"}, &parsed); status >= 0)
    return status;
  // Checked after the source is opened, so a bad SOURCE is reported before a missing --to.
  if (!haveDestination || destination.empty()) {
    PrintError("recover: --to DIR is required (see zida-cli recover --help)");
    return kExitUsage;
  }
  const bool force = parsed.flags.count("--force") != 0;
  // A destination that cannot work fails before the scan, not after it.
  const std::u16string target = AbsoluteDestination(destination);
  // A nonzero code turns into its message, or "invalid" when the message has no text, and exits 2.
  if (const int code = ValidateDestination(target, WriteTest::kSkip)) {
    const UserMessage message = DestinationMessage(code);
    PrintError("recover: " + destination + ": " + (message.text ? ToUtf8(message.text) : std::string("invalid")));
    return kExitUsage;
  }

  InterruptGuard guard;
  std::unique_ptr<CScanSession> session;
  std::unique_ptr<CFileSystemNode> root;
  if (const int status = ScanAndBuild(parsed.opened, "recover", options, session, root); status >= 0) return status;

  // The search checks exactly the files that pass; the folders and totals follow.
  options.criteria.autoSelect = true;
  // Without filters the generic text is used, since no filter could have excluded anything.
  if (RunSearch(options.criteria, *root).status != SearchStatus::kFound) {
    PrintError("recover: " + ToUtf8(options.filtered ? kNoFilesFoundText : u"No files found"));
    return kExitNothing;
  }
  RecoverTreeOptions recoverOptions;
  recoverOptions.checks = SourceCheckContext(parsed.opened, force);
  // --force also lets saving go on when free space is short; the check then reports
  // spaceOverridden, and the warning is printed before saving starts.
  recoverOptions.saveWhenShortOfSpace = force;
  const RecoverCheck check = CheckRecovery(*root, destination, recoverOptions);
  if (check.spaceOverridden) {
    PrintError("recover: " + ToUtf8(check.check.message.text));
    std::fputs("--force given: saving anyway; files that do not fit are counted as not saved.\n", stderr);
  }
  if (!check.check.Go()) {
    if (check.check.message.text) PrintError("recover: " + ToUtf8(check.check.message.text));
    // An invalid destination is a usage error (2); any other refusal means nothing was done (1).
    return check.check.check == SaveCheck::kInvalidDestination ? kExitUsage : kExitNothing;
  }
  TerminalRecoverCallback callback(ProgressOnTerminal());
  const RecoverTreeResult result =
      RecoverTree(*parsed.opened.device, *root, destination, &callback, &session->BadSectors());
  if (result.createError) {
    // createError holds an errno value, shown through strerror.
    PrintError("recover: cannot create '" + destination + "': " + std::strerror(result.createError));
    return kExitUsage;
  }
  const RecoverySummary& summary = result.summary;
  const bool cancelled = result.cancelled;
  // The progress line is cleared before the summary goes to stdout.
  callback.Finish();
  for (const std::u16string& line : callback.Progress().SummaryLines(cancelled, ToUtf16(destination), &summary))
    std::printf("%s\n", ToUtf8(line).c_str());
  if (summary.filesFailed) {
    std::printf("%llu files could not be saved (see the log).\n", static_cast<unsigned long long>(summary.filesFailed));
    // The first few with their reasons; the log has every one.
    constexpr size_t kShown = 20;
    // At most 20 failures are printed with their reasons; the "more" line appears when the count
    // passes 20.
    for (size_t i = 0; i < summary.failures.size() && i < kShown; ++i)
      std::fprintf(stderr, "not saved: %s: %s\n", summary.failures[i].path.c_str(), summary.failures[i].reason.c_str());
    if (summary.filesFailed > kShown) std::fputs("not saved: ... (more in the log)\n", stderr);
  }
  // The scan's unreadable sectors and those met while saving.
  PrintUnreadableSectors("recover", *session);
  constexpr size_t kIncompleteShown = 20;
  // Incomplete files follow the same limit of 20.
  for (size_t i = 0; i < summary.incomplete.size() && i < kIncompleteShown; ++i)
    std::fprintf(stderr, "incomplete: %s\n", DescribeIncompleteFile(summary.incomplete[i]).c_str());
  if (summary.filesIncomplete > kIncompleteShown) std::fputs("incomplete: ... (more in the log)\n", stderr);
  std::fflush(stdout);
  // A cancelled run exits 3 even when files were saved; failed or incomplete files still exit 0.
  if (cancelled) return kExitCancelled;
  return kExitDone;
}

}  // namespace zida::cli
