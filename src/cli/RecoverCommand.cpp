#include <cstdio>
#include <string>

#include "catalogue/FileNode.h"
#include "catalogue/RecoveryProgress.h"
#include "catalogue/RecoveryWriter.h"
#include "catalogue/TreeBuilder.h"
#include "cli/CliCommon.h"
#include "cli/SourceScan.h"
#include "core/Text.h"

namespace zida::cli {

namespace {

const char* const kRecoverUsage =
    "Usage: zida-cli recover SOURCE --to DIR [--partitions suggested|all|N,M...]\n"
    "\n"
    "Scans SOURCE, builds the file trees of the chosen partition candidates and\n"
    "saves every file into DIR, one folder per partition (\"1 NTFS\", \"2 FAT32\").\n"
    "Names that cannot be file names are saved under safe ones; existing files\n"
    "are never overwritten. Ctrl-C stops after the file in progress.\n"
    "\n"
    "Options:\n"
    "  --to DIR      destination folder, created when missing\n"
    "  --partitions  suggested (default: the first 8 suggested), all, or candidate\n"
    "                numbers as zida-cli scan prints them\n";

// The saving window of the terminal: the recovery writer's callback feeds the
// progress numbers; a line on stderr shows them when it is a terminal.
class TerminalRecoverCallback : public IFileRecoverCallback {
 public:
  explicit TerminalRecoverCallback(bool draw)
      : progress_(SteadyTicks(), [this, draw](const RecoveryProgressView& v) {
          if (!draw) return;
          std::fprintf(stderr, "\r\033[KSaving: %u/%u files  %s of %s  elapsed %s  left %s", v.filesDone, v.files,
                       ToUtf8(v.savedText).c_str(), ToUtf8(v.totalText).c_str(), ToUtf8(v.elapsedText).c_str(),
                       ToUtf8(v.timeLeftText).c_str());
          std::fflush(stderr);
          drawn_ = true;
        }) {}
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

int RunRecover(const Args& input) {
  Args args = input;
  std::string choice = "suggested", destination, error;
  bool haveChoice = false, haveDestination = false;
  if (!TakeOption(args, "--partitions", &choice, &haveChoice, &error) ||
      !TakeOption(args, "--to", &destination, &haveDestination, &error)) {
    PrintError("recover: " + error);
    return kExitUsage;
  }
  SourceCommand parsed;
  if (const int status = ParseSourceCommand(args, "recover", kRecoverUsage, {}, &parsed); status >= 0) return status;
  if (!haveDestination || destination.empty()) {
    PrintError("recover: --to DIR is required (see zida-cli recover --help)");
    return kExitUsage;
  }
  if (!MakeDirectories(destination)) {
    PrintError("recover: cannot use '" + destination + "' as the destination folder");
    return kExitUsage;
  }
  const EntryFilter filter = [](const IFileProperties&) { return true; };

  InterruptGuard guard;
  SourceScan scan;
  std::unique_ptr<CFileSystemNode> root;
  if (const int status = ScanAndBuild(parsed.opened, "recover", choice, scan, root); status >= 0) return status;

  // Check what the filter accepts, then let the folders follow their files.
  WalkTree(*root, [&](CFileNode& node, const std::string&) {
    if (IFileProperties* p = node.GetProperties(); p && !p->IsFolder())
      p->SetCheckState(filter(*p) ? kChecked : kUnchecked);
    return true;
  });
  RepairCheckStates(root.get());
  RecountAllStatistics(root.get());
  NodeStatistics totals;
  root->GetStatistics(totals);

  TerminalRecoverCallback callback(ProgressOnTerminal());
  callback.BeginRecovery(totals.checkedFiles, totals.checkedSize);
  RecoverySummary summary;
  bool cancelled = false;
  for (CFileNode* volume = root->GetFirstChild(); volume && !cancelled; volume = volume->GetNextSibling()) {
    cancelled = RecoverVolume(*parsed.opened.device, destination, *volume, &callback, nullptr, &summary) ==
                kRecoverCancelled;
  }
  callback.Finish();
  for (const std::u16string& line : callback.Progress().SummaryLines(cancelled, ToUtf16(destination)))
    std::printf("%s\n", ToUtf8(line).c_str());
  if (summary.filesFailed)
    std::printf("%llu files could not be saved (see the log).\n", static_cast<unsigned long long>(summary.filesFailed));
  std::fflush(stdout);
  if (cancelled) return kExitCancelled;
  return kExitDone;
}

}  // namespace zida::cli
