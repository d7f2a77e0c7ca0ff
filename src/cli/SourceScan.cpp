#include "cli/SourceScan.h"

#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <set>

#include "catalogue/BuildProgress.h"
#include "catalogue/TreeBuilder.h"
#include "core/Text.h"
#include "core/Types.h"
#include "raw/RAWSearchController.h"
#include "scan/ScanProgress.h"

namespace zida::cli {

namespace {

// Set by SIGINT; long work asks for it between steps.
std::atomic<bool> g_interrupted{false};
static_assert(std::atomic<bool>::is_always_lock_free, "read from a signal handler");

extern "C" void OnInterrupt(int) { g_interrupted.store(true); }

// The scanning window of the terminal: one line on stderr, redrawn at most
// every 300 ms, when stderr is a terminal; silent otherwise.
class TerminalScanView : public CIntelligentSearchCallbackBase {
 public:
  explicit TerminalScanView(bool draw) : draw_(draw) {}

  int IsScanCancelled() override {
    if (g_interrupted.load()) Cancel();
    return CIntelligentSearchCallbackBase::IsScanCancelled();
  }
  void OnScanBegin(uint64_t start, uint64_t end) override { progress_.OnScanBegin(start, end); }
  void OnScanProgress(uint64_t position) override {
    if (!progress_.OnScanProgress(position) || !draw_) return;
    const unsigned percent =
        progress_.BarRange() ? static_cast<unsigned>(progress_.BarPosition() * 100 / progress_.BarRange()) : 0;
    std::fprintf(stderr, "\r\033[KScanning: %3u%%  elapsed %s  left %s", percent,
                 FormatHms(progress_.ElapsedMs()).c_str(), progress_.TimeLeftText().c_str());
    std::fflush(stderr);
    drawn_ = true;
  }
  // Clears the progress line before anything else is written.
  void Finish() {
    if (drawn_) std::fputs("\r\033[K", stderr);
    drawn_ = false;
  }

 private:
  bool draw_;
  bool drawn_ = false;
  CScanProgress progress_;
};

// The build progress window of the terminal: the stage text on one line.
class TerminalBuildView : public IBuildProgressView {
 public:
  explicit TerminalBuildView(bool draw) : draw_(draw) {}
  ~TerminalBuildView() override {
    if (drawn_) std::fputs("\r\033[K", stderr);
  }
  void SetStageText(std::u16string_view text) override {
    if (!draw_) return;
    std::fprintf(stderr, "\r\033[K%s", ToUtf8(text).c_str());
    std::fflush(stderr);
    drawn_ = true;
  }
  void SetElapsedText(std::u16string_view) override {}
  void SetRange(uint32_t) override {}
  void Advance(uint32_t) override {}
  void SetPosition(uint32_t) override {}
  void ResetPosition() override {}
  void Close() override {}

 private:
  bool draw_;
  bool drawn_ = false;
};

// Tree-building progress that Ctrl-C cancels.
class TerminalBuildCallback : public CDIRBuildCallback {
 public:
  explicit TerminalBuildCallback(std::unique_ptr<TerminalBuildView> view)
      : CDIRBuildCallback(view.get()), view_(std::move(view)) {}
  int Poll() override {
    if (g_interrupted.load()) RequestCancel();
    return CDIRBuildCallback::Poll();
  }

 private:
  std::unique_ptr<TerminalBuildView> view_;
};

}  // namespace

struct InterruptGuard::Saved {
  struct sigaction previous {};
  bool installed = false;
};

InterruptGuard::InterruptGuard() : saved_(std::make_unique<Saved>()) {
  g_interrupted.store(false);
  struct sigaction action {};
  action.sa_handler = OnInterrupt;
  action.sa_flags = SA_RESETHAND;
  sigemptyset(&action.sa_mask);
  saved_->installed = ::sigaction(SIGINT, &action, &saved_->previous) == 0;
}

InterruptGuard::~InterruptGuard() {
  if (saved_->installed) ::sigaction(SIGINT, &saved_->previous, nullptr);
}

bool Interrupted() { return g_interrupted.load(); }

bool ProgressOnTerminal() { return ::isatty(STDERR_FILENO) == 1; }

bool ScanSource(const OpenedSource& opened, const std::string& command, SourceScan& out) {
  IStorageDev* device = opened.device.get();
  const uint64_t sectors = device->GetSectorCount();
  BuildControllerList(out.controllers);
  PrepareSignatureScan(out.controllers, out.rawSet.get());

  TerminalScanView view(ProgressOnTerminal());
  std::fprintf(stderr, "Scanning %s (%s, %llu sectors); Ctrl-C stops and lists what was found.\n",
               opened.path.c_str(), FormatSize(SectorsToBytes(sectors)).c_str(),
               static_cast<unsigned long long>(sectors));
  std::fflush(stderr);
  if (ScanDevice(device, out.controllers, out.found, &view) == 0) {
    PrintError(command + ": cannot start the scan thread");
    return false;
  }
  view.Finish();
  out.rawFiles = CountListedRawFiles(*out.rawSet);
  // What the scan itself saw, not a Ctrl-C that came after its last block.
  out.cancelled = view.CIntelligentSearchCallbackBase::IsScanCancelled() != 0;
  return true;
}

bool TakeOption(Args& args, const std::string& name, std::string* value, bool* given, std::string* error) {
  *given = false;
  for (size_t i = 0; i < args.size();) {
    const std::string& a = args[i];
    const bool joined = a.rfind(name + "=", 0) == 0;
    if (a != name && !joined) {
      ++i;
      continue;
    }
    if (*given) {
      *error = name + " is given twice";
      return false;
    }
    if (joined) {
      *value = a.substr(name.size() + 1);
      args.erase(args.begin() + static_cast<long>(i));
    } else {
      if (i + 1 >= args.size()) {
        *error = name + " needs a value";
        return false;
      }
      *value = args[i + 1];
      args.erase(args.begin() + static_cast<long>(i), args.begin() + static_cast<long>(i) + 2);
    }
    *given = true;
  }
  return true;
}

bool ChoosePartitions(const SearchedPartitionList& found, const std::string& choice,
                      std::vector<CSearchedPartitionInfo*>& chosen, std::string* error) {
  chosen.clear();
  if (choice == "suggested") {
    // The lost-partition page checks at most eight.
    for (const auto& p : found) {
      if (p->suggested == 1 && chosen.size() < 8) chosen.push_back(p.get());
    }
    return true;
  }
  if (choice == "all") {
    for (const auto& p : found) chosen.push_back(p.get());
    return true;
  }
  std::set<size_t> seen;
  size_t at = 0;
  while (at <= choice.size()) {
    size_t comma = choice.find(',', at);
    if (comma == std::string::npos) comma = choice.size();
    const std::string item = choice.substr(at, comma - at);
    char* end = nullptr;
    const unsigned long n = item.empty() || item[0] == '-' ? 0 : std::strtoul(item.c_str(), &end, 10);
    if (item.empty() || !end || *end != '\0' || n == 0) {
      *error = "--partitions takes suggested, all or candidate numbers like 1,3; got '" + choice + "'";
      return false;
    }
    if (n > found.size()) {
      *error = "there is no candidate " + item + " (the scan found " + std::to_string(found.size()) + ")";
      return false;
    }
    if (seen.insert(n).second) chosen.push_back(found[n - 1].get());
    at = comma + 1;
  }
  return true;
}

std::unique_ptr<CFileSystemNode> BuildTrees(const OpenedSource& opened, SourceScan& scan,
                                            const std::vector<CSearchedPartitionInfo*>& chosen, bool* cancelled) {
  std::vector<IFileSystemSearchController*> controllers;
  for (auto& c : scan.controllers) controllers.push_back(c.get());
  PartitionTreeHooks hooks;
  const bool draw = ProgressOnTerminal();
  hooks.makeCallback = [draw](CSearchedPartitionInfo&, uint32_t) -> std::unique_ptr<IDIRBuildCallback> {
    return std::make_unique<TerminalBuildCallback>(std::make_unique<TerminalBuildView>(draw));
  };
  PartitionTreesResult result = BuildPartitionTrees(chosen, controllers, opened.device.get(), hooks);
  *cancelled = result.cancelled;
  if (result.root && !result.root->GetFirstChild()) result.root.reset();
  return std::move(result.root);
}

void WalkTree(CFileNode& root, const std::function<bool(CFileNode&, const std::string& path)>& visit) {
  // An explicit stack: broken file systems give trees as deep as they are wide.
  std::vector<std::pair<CFileNode*, std::string>> stack;
  std::vector<std::pair<CFileNode*, std::string>> children;
  auto push = [&](CFileNode& folder, const std::string& prefix) {
    children.clear();
    for (CFileNode* c = folder.GetFirstChild(); c; c = c->GetNextSibling()) {
      const IFileProperties* p = c->GetProperties();
      children.emplace_back(c, prefix + (p ? ToUtf8(p->GetName()) : std::string()));
    }
    for (auto it = children.rbegin(); it != children.rend(); ++it) stack.push_back(std::move(*it));
  };
  push(root, "");
  while (!stack.empty()) {
    auto [node, path] = std::move(stack.back());
    stack.pop_back();
    if (!visit(*node, path)) return;
    if (node->GetFirstChild()) push(*node, path + "/");
  }
}

}  // namespace zida::cli

namespace zida::cli {

int ScanAndBuild(const OpenedSource& opened, const std::string& command, const std::string& choice,
                 SourceScan& scan, std::unique_ptr<CFileSystemNode>& root) {
  if (!ScanSource(opened, command, scan)) return kExitUsage;
  if (scan.cancelled) {
    PrintError(command + ": cancelled during the scan");
    return kExitCancelled;
  }
  std::vector<CSearchedPartitionInfo*> chosen;
  std::string error;
  if (!ChoosePartitions(scan.found, choice, chosen, &error)) {
    PrintError(command + ": " + error);
    return kExitUsage;
  }
  if (chosen.empty()) {
    PrintError(command + (scan.found.empty() ? ": no partitions found" : ": no candidate chosen (see zida-cli scan)"));
    return kExitNothing;
  }
  bool cancelled = false;
  root = BuildTrees(opened, scan, chosen, &cancelled);
  if (cancelled) {
    PrintError(command + ": cancelled while building the file trees");
    return kExitCancelled;
  }
  if (!root) {
    PrintError(command + ": no files found in the chosen partitions");
    return kExitNothing;
  }
  return -1;
}

}  // namespace zida::cli
