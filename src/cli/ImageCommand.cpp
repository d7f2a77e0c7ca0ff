/*
 * Runs the image command, which copies one source into a raw image file while a map records which
 * areas are copied, bad or still pending. RunImage picks out its options and DEST and hands the
 * rest to ParseSourceCommand. It refuses a destination or map that is the source file itself, runs
 * the write checks, then calls CopyToImage with a progress view and prints a summary. The view
 * redraws one stderr line on each progress report and answers cancellation from Ctrl-C; Finish
 * must clear that line before the summary is printed.
 */
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "cli/CliCommon.h"
#include "cli/SourceScan.h"
#include "core/Text.h"
#include "core/Types.h"
#include "devices/Source.h"
#include "session/DiskImaging.h"
#include "session/ScanSession.h"

namespace zida::cli {

namespace {

const char* const kImageUsage =
    "Usage: zida-cli image SOURCE DEST [--map MAPFILE] [--retries N] [--force]\n"
    "\n"
    "Copies SOURCE (a disk, partition or image) into the raw image file DEST, reading\n"
    "it only: good areas first, skipping past read errors, then the skipped areas,\n"
    "then each failed area sector by sector from its edges. Unreadable sectors stay\n"
    "zeros in DEST and are listed in the map, a text file in GNU ddrescue's mapfile\n"
    "format (either program continues the other's copy).\n"
    "Ctrl-C stops; the same command continues where the copy stopped.\n"
    "Then scan the copy with its map, so that nothing reads the bad areas again:\n"
    "  zida-cli scan DEST --map MAPFILE\n"
    "\n"
    "Options:\n"
    "  --map MAPFILE  where the copy's state is kept (default: DEST with .map for .img)\n"
    "  --retries N    read each bad sector N more times at the end (default 0)\n"
    "  --force        write the image even onto the source being copied\n";

// The copy's progress line on stderr, redrawn a few times a second.
class TerminalImagingView : public IImagingCallback {
 public:
  explicit TerminalImagingView(bool draw) : draw_(draw) {}
  // The percent is rescued over total bytes, 0 when the total is 0: 512 MiB rescued of 2 GiB shows
  // 25.0%. The \r and ESC [K move to the start of the line and clear it, so each report overwrites
  // the last.
  void OnProgress(const ImagingProgress& p) override {
    last_ = p;
    if (!draw_) return;
    const double percent = p.totalBytes ? 100.0 * static_cast<double>(p.rescuedBytes) / p.totalBytes : 0;
    std::fprintf(stderr, "\r\033[KImaging: %5.1f%%  read %s  bad %s  remaining %s  %s/s  elapsed %s  left %s  (%s)",
                 percent, FormatSize(p.rescuedBytes).c_str(), FormatSize(p.badBytes).c_str(),
                 FormatSize(p.pendingBytes).c_str(), FormatSize(static_cast<uint64_t>(p.bytesPerSecond)).c_str(),
                 ImagingTimeText(p.elapsedSeconds).c_str(), ImagingTimeText(p.secondsLeft).c_str(), PhaseName(p.phase));
    std::fflush(stderr);
    drawn_ = true;
  }
  // Lets the copy stop once Interrupted reports Ctrl-C.
  bool IsCancelled() override { return Interrupted(); }
  void Finish() {
    if (drawn_) std::fputs("\r\033[K", stderr);
    drawn_ = false;
  }
  static const char* PhaseName(char phase) {
    switch (phase) {
      case kRescueNonTried: return "copying";
      case kRescueNonTrimmed: return "trimming";
      case kRescueNonScraped: return "scraping";
      case kRescueBad: return "retrying";
      default: return "done";
    }
  }

 private:
  bool draw_;
  bool drawn_ = false;
  ImagingProgress last_;
};

}  // namespace

int RunImage(const Args& input) {
  Args args = input;
  for (const std::string& a : args) {
    if (a == "--help" || a == "-h") {
      std::fputs(kImageUsage, stdout);
      return kExitDone;
    }
  }
  std::string mapPath, retriesText, error;
  bool haveMap = false, haveRetries = false;
  if (!TakeOption(args, "--map", &mapPath, &haveMap, &error) ||
      !TakeOption(args, "--retries", &retriesText, &haveRetries, &error)) {
    PrintError("image: " + error);
    return kExitUsage;
  }
  ImagingOptions options;
  if (haveRetries) {
    char* end = nullptr;
    const long n = std::strtol(retriesText.c_str(), &end, 10);
    // strtol stops at the first non-digit, so *end catches trailing text: "3" gives 3 passes,
    // while "3x" and "" are refused, as is anything outside 0 to 5.
    if (retriesText.empty() || *end || n < 0 || n > 5) {
      PrintError("image: --retries takes a number from 0 to 5");
      return kExitUsage;
    }
    options.retryPasses = static_cast<int>(n);
  }
  // The last word is DEST; the rest is an ordinary source command.
  std::string dest;
  // Scans from the end for the last word that does not start with '-'. In "/dev/sdb out.img
  // --force" that is out.img, which leaves "/dev/sdb --force" for the source parser. An empty word
  // also counts as DEST.
  for (size_t i = args.size(); i-- > 0;) {
    if (args[i].empty() || args[i][0] != '-') {
      dest = args[i];
      args.erase(args.begin() + static_cast<long>(i));
      break;
    }
  }
  bool haveSource = false;
  // DEST alone is not enough: another plain word must remain for SOURCE.
  for (const std::string& a : args) haveSource |= !a.empty() && a[0] != '-';
  if (dest.empty() || !haveSource) {
    std::fputs(kImageUsage, stderr);
    return kExitUsage;
  }
  SourceCommand parsed;
  if (const int status = ParseSourceCommand(args, "image", kImageUsage, {"--force"}, &parsed); status >= 0)
    return status;
  const bool force = parsed.flags.count("--force") != 0;
  const std::string imagePath = ToUtf8(AbsoluteDestination(dest));
  mapPath = haveMap ? ToUtf8(AbsoluteDestination(mapPath)) : DefaultMapPath(imagePath);

  struct stat sourceStat {}, destStat {};
  // Equal device and inode numbers mean the same file, even when it is reached by another path or
  // link, so writing DEST would overwrite what is being read.
  if (::stat(parsed.opened.path.c_str(), &sourceStat) == 0 && ::stat(imagePath.c_str(), &destStat) == 0 &&
      sourceStat.st_dev == destStat.st_dev && sourceStat.st_ino == destStat.st_ino) {
    PrintError("image: DEST is the source itself");
    return kExitUsage;
  }
  if (::stat(mapPath.c_str(), &destStat) == 0 && sourceStat.st_dev == destStat.st_dev &&
      sourceStat.st_ino == destStat.st_ino) {
    PrintError("image: the map is the source itself");
    return kExitUsage;
  }

  IStorageDev& source = *parsed.opened.device;
  const uint64_t bytes = SectorsToBytes(source.GetSectorCount());
  // The image size is the source's sector count in bytes. A refusal exits 1, with a message only
  // when the check gives one.
  const SaveCheckResult check =
      CheckBeforeWritingImage(ToUtf16(imagePath), bytes, SourceCheckContext(parsed.opened, force));
  if (!check.Go()) {
    if (check.message.text) PrintError("image: " + ToUtf8(check.message.text) + " (" + imagePath + ")");
    return kExitNothing;
  }

  // Built from the absolute paths and the map path actually used.
  options.commandLine = "zida-cli image " + parsed.opened.path + " " + imagePath + " --map " + mapPath;
  std::fprintf(stderr, "Imaging %s (%s) into %s, map %s; Ctrl-C stops, the same command continues.\n",
               parsed.opened.path.c_str(), FormatSize(bytes).c_str(), imagePath.c_str(), mapPath.c_str());
  TerminalImagingView view(ProgressOnTerminal());
  ImagingResult result;
  {
    InterruptGuard guard;
    result = CopyToImage(source, imagePath, mapPath, options, &view);
  }
  // Clears the progress line, if one was drawn, before the summary goes to stdout.
  view.Finish();
  if (result.resumed) std::fputs("Continued the copy recorded in the map.\n", stderr);
  const ImagingProgress& p = result.progress;
  std::printf("Image:     %s\n", imagePath.c_str());
  std::printf("Map:       %s\n", mapPath.c_str());
  std::printf("Copied:    %s of %s (%llu of %llu bytes)\n", FormatSize(p.rescuedBytes).c_str(),
              FormatSize(p.totalBytes).c_str(), static_cast<unsigned long long>(p.rescuedBytes),
              static_cast<unsigned long long>(p.totalBytes));
  // Bad bytes are shown as 512-byte sectors: 4096 bad bytes print as 8.
  std::printf("Bad:       %llu sectors\n", static_cast<unsigned long long>(p.badBytes / 512));
  if (p.pendingBytes) {
    std::printf("Not done:  %s (the same command continues)\n", FormatSize(p.pendingBytes).c_str());
  }
  switch (result.outcome) {
    case ImagingOutcome::kFinished:
      std::printf("Scan it:   zida-cli scan %s --map %s\n", imagePath.c_str(), mapPath.c_str());
      return kExitDone;
    case ImagingOutcome::kCancelled:
      PrintError("image: stopped; the map keeps where the copy was");
      return kExitCancelled;
    case ImagingOutcome::kFailed:
      PrintError("image: " + result.error);
      return kExitNothing;
  }
  // Reached only for an outcome outside the three handled.
  return kExitNothing;
}

}  // namespace zida::cli
