/*
 * Shared pieces of the command-line tool: error lines on stderr, parsing and opening of a
 * one-source command, JSON string quoting and the default log path. ParseSourceCommand walks the
 * words once, collecting a map file, the flags the caller allows and exactly one SOURCE. It then
 * opens the source and attaches the map only after the source opened. It returns -1 so the caller
 * goes on, or an exit status once it has printed help or one error. JsonQuoted works on UTF-16
 * text so that each code point is judged whole.
 */
#include "cli/CliCommon.h"


#include <cstdio>
#include <cstdlib>

#include "core/SafeFiles.h"
#include "core/Text.h"

namespace zida::cli {

void PrintError(const std::string& message) { std::fprintf(stderr, "zida-cli: %s\n", message.c_str()); }

int ParseSourceCommand(const Args& args, const char* command, const char* usage,
                       const std::set<std::string>& knownFlags, SourceCommand* out) {
  const std::string name = command;
  std::string source;
  std::string mapPath;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    // Accepts both "--map FILE" and "--map=FILE"; the map is handled before the help and flag
    // tests, so the word after a bare --map is consumed as the map and never read as SOURCE.
    if (a == "--map" || a.rfind("--map=", 0) == 0) {
      if (!mapPath.empty() || (a == "--map" && i + 1 >= args.size())) {
        PrintError(name + (mapPath.empty() ? ": --map needs a file" : ": --map is given twice"));
        return kExitUsage;
      }
      mapPath = a == "--map" ? args[++i] : a.substr(6);
      if (mapPath.empty()) {
        PrintError(name + ": --map needs a file");
        return kExitUsage;
      }
      continue;
    }
    if (a == "--help" || a == "-h") {
      std::fputs(usage, stdout);
      return kExitDone;
    }
    if (knownFlags.count(a)) {
      out->flags.insert(a);
      continue;
    }
    // A lone "-" has size 1, so it falls through and is taken as SOURCE.
    if (a.size() > 1 && a[0] == '-') {
      PrintError(name + ": unknown option '" + a + "'");
      return kExitUsage;
    }
    if (!source.empty()) {
      PrintError(name + ": only one SOURCE, got '" + source + "' and '" + a + "'");
      return kExitUsage;
    }
    source = a;
  }
  if (source.empty()) {
    std::fputs(usage, stderr);
    return kExitUsage;
  }
  out->opened = OpenSource(source);
  if (!out->opened) {
    PrintError(out->opened.error);
    return kExitUsage;
  }
  if (!out->opened.image.warning.empty()) PrintError("'" + out->opened.path + "': " + out->opened.image.warning);
  if (!mapPath.empty()) {
    std::string error;
    if (!AttachRescueMap(out->opened, mapPath, &error)) {
      PrintError(name + ": " + error);
      return kExitUsage;
    }
  }
  return -1;
}

std::string JsonQuoted(const std::string& text) {
  const std::u16string valid = ToUtf16(text);  // invalid sequences become U+FFFD
  std::string out = "\"";
  for (size_t i = 0; i < valid.size();) {
    const size_t at = i;
    const char32_t c = NextCodePoint(valid, i);
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        // C1 controls and bidi controls too: a terminal showing the JSON
        // must not act on them.
        if (IsControlOrBidi(c)) {
          char esc[8];
          std::snprintf(esc, sizeof esc, "\\u%04x", static_cast<unsigned>(c));
          out += esc;
        } else {
          // Copies the original UTF-16 units from at to i, so a surrogate pair is written back as
          // one code point.
          out += ToUtf8(std::u16string_view(valid).substr(at, i - at));
        }
    }
  }
  return out + "\"";
}

std::string DefaultLogPath() {
  const std::string folder = StateFolder();
  return folder.empty() ? std::string() : folder + "/zida-cli.log";
}

}  // namespace zida::cli
