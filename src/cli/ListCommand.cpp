/*
 * Prints the entries of the file trees built from a scanned source, for the list command, as table
 * rows or as one JSON object written entry by entry. RunList takes the tree and filter options,
 * parses and opens the source, then ScanAndBuild fills the session and root. With filters, a
 * search first collects the matching nodes. The helpers turn a node's state bits, FILETIME times
 * and first data run into short text that both forms share.
 */
#include <cstdio>
#include <ctime>
#include <string>
#include <unordered_set>

#include "catalogue/DataRunList.h"
#include "catalogue/FileNode.h"
#include "catalogue/FileProperties.h"
#include "cli/CliCommon.h"
#include "cli/SourceScan.h"
#include "core/Text.h"

namespace zida::cli {

namespace {

const char* const kListUsage =
    "Usage: zida-cli list SOURCE [--partitions suggested|all|N,M...] [--no-raw|--text]\n"
    "                [filters] [--json]\n"
    "\n"
    "Scans SOURCE, builds the file trees of the chosen partition candidates (or,\n"
    "when no file system is found, the \"Raw Files\" tree of the carved files) and\n"
    "prints every entry: size, state (deleted, lost, reconstructed, raw), last\n"
    "write time (UTC), first data run (cluster+count) and path. With filters,\n"
    "only the files that pass all of them are printed.\n"
    "\n"
    "Options:\n"
    "  --json        one JSON object on stdout\n";

// Joins the names of the set bits with commas in a fixed order: deleted plus raw gives
// "deleted,raw", and no bits give an empty string.
std::string StateText(uint16_t state) {
  std::string s;
  auto add = [&](uint16_t bit, const char* word) {
    if (!(state & bit)) return;
    if (!s.empty()) s += ',';
    s += word;
  };
  add(kStateDeleted, "deleted");
  add(kStateLost, "lost");
  add(kStateReconstructed, "reconstructed");
  add(kStateRaw, "raw");
  return s;
}

// "YYYY-MM-DD HH:MM:SS" (UTC) of a FILETIME; empty for none.
std::string TimeText(uint64_t filetime) {
  if (filetime == 0) return {};
  // FILETIME counts 100-nanosecond ticks. Dividing by 10,000,000 gives seconds, and the
  // subtraction moves them to the Unix epoch used by time_t, so 116444736000000000 ticks give 0
  // seconds.
  const int64_t seconds = static_cast<int64_t>(filetime / 10000000) - 11644473600LL;
  const time_t t = static_cast<time_t>(seconds);
  struct tm parts {};
  if (!gmtime_r(&t, &parts)) return {};
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &parts);
  return text;
}

// Reads a time through the given member getter only when its bit is set in the valid mask, so a
// time not marked valid prints as empty.
std::string Time(const IFileProperties& p, uint32_t bit, void (IFileProperties::*get)(uint64_t&) const) {
  if (!(p.GetValidMask() & bit)) return {};
  uint64_t t = 0;
  (p.*get)(t);
  return TimeText(t);
}

// "start+count" in clusters, "sparse+count", "resident", or empty.
std::string FirstRun(const IFileProperties& p) {
  const IDataRunList* runs = p.GetDataRunList();
  if (!runs || runs->RunCount() == 0) return {};
  if (runs->IsResident()) return "resident";
  const DataRun& r = runs->RunAt(0);
  // A run at cluster 1000 of 8 clusters gives "1000+8"; only the first run is shown.
  return (r.IsSparse() ? std::string("sparse") : std::to_string(r.start)) + "+" + std::to_string(r.length);
}

std::string OrDash(const std::string& s) { return s.empty() ? "-" : s; }

}  // namespace

int RunList(const Args& input) {
  Args args = input;
  const std::string usage = std::string(kListUsage) + kTreeOptionsHelp;
  for (const std::string& a : args) {
    if (a == "--help" || a == "-h") {
      std::fputs(usage.c_str(), stdout);
      return kExitDone;
    }
  }
  TreeOptions options;
  std::string error;
  if (!TakeTreeOptions(args, &options, &error)) {
    PrintError("list: " + error);
    return kExitUsage;
  }
  SourceCommand parsed;
  if (const int status = ParseSourceCommand(args, "list", usage.c_str(), {"--json"}, &parsed); status >= 0)
    return status;
  const bool json = parsed.flags.count("--json") != 0;

  InterruptGuard guard;
  std::unique_ptr<CScanSession> session;
  std::unique_ptr<CFileSystemNode> root;
  // ScanAndBuild follows the same convention as ParseSourceCommand: -1 to go on, otherwise the
  // status to return.
  if (const int status = ScanAndBuild(parsed.opened, "list", options, session, root); status >= 0) return status;

  // With filters only the files the search finds are printed.
  std::unordered_set<const CFileNode*> matches;
  if (options.filtered) {
    const SearchResult found = RunSearch(options.criteria, *root);
    if (found.status != SearchStatus::kFound) {
      PrintError("list: " + ToUtf8(kNoFilesFoundText));
      return kExitNothing;
    }
    matches.insert(found.files.begin(), found.files.end());
  }

  if (json) std::printf("{\"source\": %s, \"entries\": [", JsonQuoted(parsed.opened.path).c_str());
  bool first = true;
  // JSON escapes what it must itself; a terminal is shown escaped names.
  WalkTreePaths(*root, [&](CFileNode& node, const std::string& path) {
    const IFileProperties* p = node.GetProperties();
    // Returning true keeps the walk going. Nodes without properties are skipped, and so, with
    // filters, are nodes the search did not find.
    if (!p || (options.filtered && !matches.count(&node))) return true;
    const bool folder = p->IsFolder();
    const std::string modified = Time(*p, kValidModificationTime, &IFileProperties::GetModificationTime);
    if (!json) {
      std::printf("%12s  %-13s  %-19s  %-20s  %s%s\n", folder ? "-" : std::to_string(p->GetSize()).c_str(),
                  OrDash(StateText(p->GetState())).c_str(), OrDash(modified).c_str(), OrDash(FirstRun(*p)).c_str(),
                  path.c_str(), folder ? "/" : "");
      return true;
    }
    // Empty times and runs become JSON null; the state stays a string, empty when no bit is set.
    auto orNull = [](const std::string& t) { return t.empty() ? std::string("null") : JsonQuoted(t); };
    // The first flag puts commas only between entries, each on its own line.
    std::string e = first ? "\n" : ",\n";
    first = false;
    e += "{\"path\": " + JsonQuoted(path) + ", \"folder\": " + (folder ? "true" : "false");
    e += ", \"size\": " + std::to_string(p->GetSize());
    e += ", \"state\": " + JsonQuoted(StateText(p->GetState()));
    e += ", \"created\": " + orNull(Time(*p, kValidCreationTime, &IFileProperties::GetCreationTime));
    e += ", \"modified\": " + orNull(modified);
    e += ", \"accessed\": " + orNull(Time(*p, kValidAccessTime, &IFileProperties::GetAccessTime));
    e += ", \"first_run\": " + orNull(FirstRun(*p)) + "}";
    std::fputs(e.c_str(), stdout);
    return true;
  }, json ? nullptr : EscapeName);
  if (json) std::fputs("\n]}\n", stdout);
  std::fflush(stdout);
  return kExitDone;
}

}  // namespace zida::cli
