/*
 * Holds what the scan, list and recover commands share. A SIGINT handler sets an atomic flag, and
 * the terminal scan and build callbacks poll that flag to cancel long work. ScanSource runs one
 * session over the whole source with a one-line progress display on stderr. TakeOption and
 * TakeTreeOptions pull options out of the argument vector and turn them into scan settings and
 * search criteria. ScanAndBuild then picks candidates and builds their trees, returning -1 to go
 * on or an exit status after printing a message.
 */
#include "cli/SourceScan.h"

#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <set>

#include "catalogue/BuildProgress.h"
#include "core/Text.h"
#include "core/Types.h"
#include "scan/CandidateChoice.h"
#include "scan/ScanProgress.h"

namespace zida::cli {

namespace {

// Set by SIGINT; long work asks for it between steps.
std::atomic<bool> g_interrupted{false};
// The handler may only touch lock-free atomics, so this fails the build on any platform where
// atomic<bool> needs a lock.
static_assert(std::atomic<bool>::is_always_lock_free, "read from a signal handler");

// Only stores the flag; the scan and build callbacks turn it into a cancel at their next poll.
extern "C" void OnInterrupt(int) { g_interrupted.store(true); }

// The scanning window of the terminal: one line on stderr, redrawn at most
// every 300 ms, when stderr is a terminal; silent otherwise.
class TerminalScanView : public CIntelligentSearchCallbackBase {
 public:
  explicit TerminalScanView(bool draw) : draw_(draw) {}

  // Turns a pending Ctrl-C into the base class's cancel state, then answers from that state, so
  // both kinds of cancel look the same to the scan.
  int IsScanCancelled() override {
    if (g_interrupted.load()) Cancel();
    return CIntelligentSearchCallbackBase::IsScanCancelled();
  }
  void OnScanBegin(uint64_t start, uint64_t end) override { progress_.OnScanBegin(start, end); }
  void OnScanProgress(uint64_t position) override {
    // A false return from the progress tracker means no redraw is due yet; when draw_ is off the
    // tracker is still fed, so its timing stays right.
    if (!progress_.OnScanProgress(position) || !draw_) return;
    // A zero bar range gives 0% instead of a division by zero; otherwise position 250 of range
    // 1000 gives 25.
    const unsigned percent =
        progress_.BarRange() ? static_cast<unsigned>(progress_.BarPosition() * 100 / progress_.BarRange()) : 0;
    std::fprintf(stderr, "\r\033[KScanning: %3u%%  elapsed %s  left %s", percent,
                 FormatHms(progress_.ElapsedMs()).c_str(), progress_.TimeLeftText().c_str());
    std::fflush(stderr);
    // Remembered so Finish clears a line only if one was drawn, leaving non-terminal stderr
    // untouched.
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
  // Clears the stage line when the view goes away, so later messages start on an empty line.
  ~TerminalBuildView() override {
    if (drawn_) std::fputs("\r\033[K", stderr);
  }
  void SetStageText(std::u16string_view text) override {
    if (!draw_) return;
    std::fprintf(stderr, "\r\033[K%s", ToUtf8(text).c_str());
    std::fflush(stderr);
    drawn_ = true;
  }
  // Only the stage text is shown; elapsed time and the position bar are accepted and ignored.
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
  // The base gets a raw pointer to the view, and view_ keeps ownership; moving the unique_ptr does
  // not move the view, so the pointer stays valid while the callback lives.
  explicit TerminalBuildCallback(std::unique_ptr<TerminalBuildView> view)
      : CDIRBuildCallback(view.get()), view_(std::move(view)) {}
  // Like the scan view, this asks for a cancel on a pending Ctrl-C and then lets the base decide.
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
  // Clears any flag left from an earlier guard, so a Ctrl-C from before this guard cannot cancel
  // the new work.
  g_interrupted.store(false);
  struct sigaction action {};
  action.sa_handler = OnInterrupt;
  // SA_RESETHAND puts back the default action once the handler has run, so a second Ctrl-C ends
  // the process.
  action.sa_flags = SA_RESETHAND;
  sigemptyset(&action.sa_mask);
  // installed is true only if sigaction succeeded, and only then does the destructor restore the
  // saved action.
  saved_->installed = ::sigaction(SIGINT, &action, &saved_->previous) == 0;
}

InterruptGuard::~InterruptGuard() {
  if (saved_->installed) ::sigaction(SIGINT, &saved_->previous, nullptr);
}

bool Interrupted() { return g_interrupted.load(); }

bool ProgressOnTerminal() { return ::isatty(STDERR_FILENO) == 1; }

std::unique_ptr<CScanSession> ScanSource(const OpenedSource& opened, const std::string& command,
                                         RawScanSettings settings) {
  IStorageDev* device = opened.device.get();
  const uint64_t sectors = device->GetSectorCount();
  auto session = std::make_unique<CScanSession>(device, std::move(settings));
  // Sectors the map marks as bad are added before the scan runs, so they count as bad and are not
  // scanned as data.
  session->AddKnownBadSectors(opened.knownBad);

  TerminalScanView view(ProgressOnTerminal());
  std::fprintf(stderr, "Scanning %s (%s, %llu sectors); Ctrl-C stops and lists what was found.\n",
               opened.path.c_str(), FormatSize(SectorsToBytes(sectors)).c_str(),
               static_cast<unsigned long long>(sectors));
  std::fflush(stderr);
  // A false return means the scan thread could not start; cancellation still returns the session
  // with its partial results.
  if (!session->Run(&view)) {
    PrintError(command + ": cannot start the scan thread");
    return nullptr;
  }
  // The progress line is cleared before the cap warning and before any later stderr message, so no
  // text lands on a half-drawn line.
  view.Finish();
  // The scan keeps only a capped number of carved files and counts the rest; a warning is printed
  // only when some were left out.
  if (const uint64_t over = session->CarvedFilesOverCap())
    PrintError(command + ": the signature scan kept " + std::to_string(session->RawFiles().Count()) +
               " carved files, its cap; " + std::to_string(over) + " more were left out");
  return session;
}

void PrintUnreadableSectors(const std::string& command, const CScanSession& session) {
  const CBadSectorMap& bad = session.BadSectors();
  // Prints nothing when no sector was unreadable.
  if (bad.Empty()) return;
  PrintError(command + ": " + std::to_string(bad.SectorCount()) + " unreadable sector(s) in " +
             std::to_string(bad.Ranges().size()) + " range(s); they read as zeros");
}

bool TakeOption(Args& args, const std::string& name, std::string* value, bool* given, std::string* error) {
  *given = false;
  // Looks through every argument, not just the first match, so a repeated option is caught; i does
  // not move after an erase because the next argument slides into place.
  for (size_t i = 0; i < args.size();) {
    const std::string& a = args[i];
    // Only an exact NAME or a NAME= prefix matches, so "--names" is not taken as "--name";
    // "--name=" gives an empty value.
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
      // Removes the option and its value together; with args {"--name", "a*", "x"} value becomes
      // "a*" and args becomes {"x"}.
      args.erase(args.begin() + static_cast<long>(i), args.begin() + static_cast<long>(i) + 2);
    }
    *given = true;
  }
  return true;
}

namespace {

// Candidate numbers of a --partitions list; none for suggested and all.
bool ParsePartitionChoice(const std::string& choice, std::vector<size_t>* numbers, std::string* error) {
  // Numbers stays empty for suggested and all, and the caller uses that to tell a keyword from a
  // number list.
  numbers->clear();
  if (choice == "suggested" || choice == "all") return true;
  std::set<size_t> seen;
  size_t at = 0;
  // Using <= lets the last item after the final comma be read, so a trailing comma or ",," yields
  // an empty item and is refused.
  while (at <= choice.size()) {
    size_t comma = choice.find(',', at);
    if (comma == std::string::npos) comma = choice.size();
    const std::string item = choice.substr(at, comma - at);
    char* end = nullptr;
    // A leading '-' is refused before strtoul, which would otherwise wrap a negative number to a
    // huge value; zero is refused because candidates count from 1.
    const unsigned long n = item.empty() || item[0] == '-' ? 0 : std::strtoul(item.c_str(), &end, 10);
    if (item.empty() || !end || *end != '\0' || n == 0) {
      *error = "--partitions takes suggested, all or candidate numbers like 1,3; got '" + choice + "'";
      return false;
    }
    // Duplicates keep their first place, so "3,1,3" gives 3 then 1.
    if (seen.insert(n).second) numbers->push_back(n);
    at = comma + 1;
  }
  // Any non-empty message from CheckedCountMessage about how many numbers were given becomes the
  // error.
  if (const std::u16string refusal = CheckedCountMessage(numbers->size()); !refusal.empty()) {
    *error = ToUtf8(refusal);
    return false;
  }
  return true;
}

}  // namespace

bool ChoosePartitions(const CScanSession& session, const std::string& choice,
                      std::vector<CSearchedPartitionInfo*>& chosen, std::string* error) {
  chosen.clear();
  std::vector<size_t> numbers;
  if (!ParsePartitionChoice(choice, &numbers, error)) return false;
  if (numbers.empty()) {
    // No numbers here only means the keyword all or suggested, since any other text failed to
    // parse.
    chosen = choice == "all" ? ListedCandidates(session) : SuggestedCandidates(session);
    return true;
  }
  const SearchedPartitionList& found = session.Candidates();
  for (size_t n : numbers) {
    // Range is checked only here, once the scan has fixed the candidate count; number n picks
    // found[n - 1].
    if (n > found.size()) {
      *error = "there is no candidate " + std::to_string(n) + " (the scan found " + std::to_string(found.size()) + ")";
      return false;
    }
    chosen.push_back(found[n - 1].get());
  }
  return true;
}

const char* const kTreeOptionsHelp =
    "  --partitions  suggested (default: the first 8 suggested), all (every\n"
    "                candidate, at most 60), or up to 8 candidate numbers as\n"
    "                zida-cli scan prints them (1,3)\n"
    "  --no-raw      leave the signature scan out (no carved files)\n"
    "  --map MAPFILE the map of an image made by zida-cli image or GNU ddrescue:\n"
    "                what the copy could not read is known bad\n"
    "  --text        carve plain text as well: UTF-8 text of at least 256 bytes\n"
    "                from a sector start to a NUL or a sector that is not text\n"
    "                becomes a .txt file; a used disk gives a great many small\n"
    "                files (off by default)\n"
    "  --name PATTERN          file names like PATTERN: * any run, ? one\n"
    "                          character; without * names that contain it\n"
    "  --type EXTLIST          extensions: \"*.jpg;*.png\" or \"jpg,png\"\n"
    "  --modified FROM..TO     last write date in the range (YYYY-MM-DD; either\n"
    "  --created FROM..TO      side may be empty; the end day is included);\n"
    "  --accessed FROM..TO     one of the three\n"
    "  --smaller KB            files of at most KB kilobytes...\n"
    "  --bigger KB             ...or of at least KB kilobytes; one of the two\n"
    "  --deleted-only          deleted files only\n";

// Splits on commas and semicolons, trims blanks and tabs, drops a leading "*." or ".", skips empty
// items and joins the rest with ';', so " jpg, .png;*.gif" gives "*.jpg;*.png;*.gif".
std::u16string ExtensionList(const std::string& text) {
  std::u16string out;
  size_t at = 0;
  while (at <= text.size()) {
    size_t end = text.find_first_of(",;", at);
    if (end == std::string::npos) end = text.size();
    std::string item = text.substr(at, end - at);
    const size_t first = item.find_first_not_of(" \t");
    // An item of only blanks becomes empty here and is then skipped.
    item = first == std::string::npos ? std::string() : item.substr(first, item.find_last_not_of(" \t") - first + 1);
    if (item.rfind("*.", 0) == 0) {
      item = item.substr(2);
    } else if (item.rfind('.', 0) == 0) {
      item = item.substr(1);
    }
    if (!item.empty()) {
      if (!out.empty()) out += u';';
      out += u"*." + ToUtf16(item);
    }
    at = end + 1;
  }
  return out;
}

namespace {

// "YYYY-MM-DD" -> the FILETIME of that day's midnight; false otherwise.
bool ParseDay(const std::string& text, uint64_t* filetime) {
  int y = 0, m = 0, d = 0;
  char tail = 0;
  // Fixed length plus exactly three conversions refuses short fields such as a one-digit month,
  // because the fourth %c then matches an extra character.
  if (text.size() != 10 || std::sscanf(text.c_str(), "%4d-%2d-%2d%c", &y, &m, &d, &tail) != 3) return false;
  *filetime = FiletimeFromDateTime(y, m, d);
  // A zero FILETIME counts as a failed conversion; days above 31 are refused here as well.
  return *filetime != 0 && d <= 31;
}

}  // namespace

bool ParseDateRange(const std::string& text, DateRange* range) {
  const size_t dots = text.find("..");
  if (dots == std::string::npos) return false;
  const std::string from = text.substr(0, dots), to = text.substr(dots + 2);
  // An empty side leaves its open bound, 0 or the largest value, so "..TO" and "FROM.." each limit
  // only one end.
  uint64_t a = 0, b = ~uint64_t{0};
  if (!from.empty() && !ParseDay(from, &a)) return false;
  if (!to.empty()) {
    if (!ParseDay(to, &b)) return false;
    // Moves the end to the last tick of its day, so files from any time on that day match.
    b += kFiletimeDay - 1;
  }
  // A reversed range is refused, and range is written only after every check has passed.
  if (a > b) return false;
  range->from = a;
  range->to = b;
  return true;
}

bool TakeTreeOptions(Args& args, TreeOptions* options, std::string* error) {
  bool given = false;
  std::string value;
  // The list is parsed here only to refuse bad syntax before any scan; numbers past the candidate
  // count can only be caught after the scan, by ChoosePartitions.
  if (!TakeOption(args, "--partitions", &options->partitions, &given, error)) return false;
  std::vector<size_t> numbers;
  if (!ParsePartitionChoice(options->partitions, &numbers, error)) return false;

  // Takes out the valueless flags and leaves unknown arguments in args for the caller.
  for (auto it = args.begin(); it != args.end();) {
    if (*it == "--no-raw") {
      options->scan.signatureScan = false;
    } else if (*it == "--text") {
      options->scan.carveText = true;
    } else if (*it == "--deleted-only") {
      options->criteria.deletedOnly = true;
      options->filtered = true;
    } else {
      ++it;
      continue;
    }
    it = args.erase(it);
  }

  // Text carving runs inside the signature scan, so the two flags together are refused.
  if (options->scan.carveText && !options->scan.signatureScan) {
    *error = "--text carves with the signature scan, which --no-raw leaves out";
    return false;
  }

  SearchCriteria& c = options->criteria;
  if (!TakeOption(args, "--name", &value, &given, error)) return false;
  if (given) {
    c.namePattern = ToUtf16(value);
    if (!IsValidNamePattern(c.namePattern) || c.namePattern.size() > NameMatcher::kMaxPatternLength) {
      *error = "--name takes a pattern of 1 to 256 characters without \\ / : \" < > |";
      return false;
    }
    options->filtered = true;
  }
  if (!TakeOption(args, "--type", &value, &given, error)) return false;
  if (given) {
    c.type = ExtensionList(value);
    if (c.type.empty()) {
      *error = "--type takes extensions like \"*.jpg;*.png\" or jpg,png";
      return false;
    }
    c.enabled |= kSearchByType;
    options->filtered = true;
  }
  const std::pair<const char*, uint32_t> dates[] = {
      {"--modified", kDateModified}, {"--created", kDateCreated}, {"--accessed", kDateAccessed}};
  for (const auto& [name, kind] : dates) {
    if (!TakeOption(args, name, &value, &given, error)) return false;
    if (!given) continue;
    // Only one date kind fits the criteria, so a second date option is refused once the first has
    // set kSearchByDate.
    if (c.enabled & kSearchByDate) {
      *error = "only one of --modified, --created and --accessed";
      return false;
    }
    if (!ParseDateRange(value, &c.dates)) {
      *error = std::string(name) + " takes FROM..TO with dates as YYYY-MM-DD, either side may be empty; got '" +
               value + "'";
      return false;
    }
    c.dateKind = kind;
    c.enabled |= kSearchByDate;
    options->filtered = true;
  }
  const std::pair<const char*, uint32_t> sizes[] = {{"--smaller", kSizeSmallerThan}, {"--bigger", kSizeBiggerThan}};
  for (const auto& [name, mode] : sizes) {
    if (!TakeOption(args, name, &value, &given, error)) return false;
    if (!given) continue;
    if (c.enabled & kSearchBySize) {
      *error = "only one of --smaller and --bigger";
      return false;
    }
    char* end = nullptr;
    // A leading '-' is refused before strtoull for the same reason as candidate numbers; the
    // number must fill the whole value.
    const unsigned long long kb = value.empty() || value[0] == '-' ? 0 : std::strtoull(value.c_str(), &end, 10);
    if (value.empty() || value[0] == '-' || !end || *end != '\0') {
      *error = std::string(name) + " takes a size in KB; got '" + value + "'";
      return false;
    }
    c.sizeMode = mode;
    // The kilobyte count is converted to bytes by SizeCriterionBytes, and sizeMode says whether
    // that is an upper or a lower bound.
    c.sizeBytes = SizeCriterionBytes(kb);
    c.enabled |= kSearchBySize;
    options->filtered = true;
  }
  return true;
}

}  // namespace zida::cli

namespace zida::cli {

int ScanAndBuild(const OpenedSource& opened, const std::string& command, const TreeOptions& options,
                 std::unique_ptr<CScanSession>& session, std::unique_ptr<CFileSystemNode>& root) {
  // The session is returned through the out parameter even on a later failure, so the caller holds
  // the scan results.
  session = ScanSource(opened, command, options.scan);
  if (!session) return kExitUsage;
  if (session->Cancelled()) {
    PrintError(command + ": cancelled during the scan");
    return kExitCancelled;
  }
  // With no candidates only the signature scan's carved files are left to show; the message for
  // nothing found differs when the source is a disk.
  const bool signatureOnly = session->Candidates().empty();
  const std::string nothing =
      signatureOnly && opened.kind == SourceKind::kDisk ? "Can not find any files on this device." : "No files found";
  if (signatureOnly && !options.scan.signatureScan) {
    PrintError(command + ": " + nothing);
    return kExitNothing;
  }
  std::vector<CSearchedPartitionInfo*> chosen;
  if (!signatureOnly) {
    std::string error;
    // A list that names a number past the candidate count is a usage error, not nothing found.
    if (!ChoosePartitions(*session, options.partitions, chosen, &error)) {
      PrintError(command + ": " + error);
      return kExitUsage;
    }
    if (chosen.empty()) {
      PrintError(command + ": no candidate chosen (see zida-cli scan)");
      return kExitNothing;
    }
  }
  const bool draw = ProgressOnTerminal();
  // The factory makes a fresh callback with its own view for each tree that is built, each drawing
  // only when stderr is a terminal.
  ResultTree tree = BuildResultTree(*session, chosen, [draw]() -> std::unique_ptr<IDIRBuildCallback> {
    return std::make_unique<TerminalBuildCallback>(std::make_unique<TerminalBuildView>(draw));
  });
  // Interrupted() is checked too, so a Ctrl-C that came after the last poll still counts as a
  // cancel.
  if (tree.cancelled || Interrupted()) {
    PrintError(command + ": cancelled while building the file trees");
    return kExitCancelled;
  }
  if (!tree.root) {
    PrintError(command + ": " + nothing);
    return kExitNothing;
  }
  // Reaching the node cap only warns; the shortened tree is still used.
  if (tree.nodeCapReached)
    PrintError(command + ": a file tree reached the cap of " + std::to_string(kMaxTreeNodes) +
               " entries; the rest of that volume is left out");
  root = std::move(tree.root);
  // -1 is outside the exit statuses, so callers read it as: go on with root.
  return -1;
}

}  // namespace zida::cli
