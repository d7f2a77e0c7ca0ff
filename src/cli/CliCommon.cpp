#include "cli/CliCommon.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>

#include "core/Text.h"

namespace zida::cli {

void PrintError(const std::string& message) { std::fprintf(stderr, "zida-cli: %s\n", message.c_str()); }

bool MakeDirectories(const std::string& path) {
  if (path.empty()) return false;
  for (size_t pos = 1; pos <= path.size(); ++pos) {
    if (pos == path.size() || path[pos] == '/') {
      const std::string part = path.substr(0, pos);
      if (::mkdir(part.c_str(), 0700) != 0 && errno != EEXIST) return false;
    }
  }
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

int ParseSourceCommand(const Args& args, const char* command, const char* usage,
                       const std::set<std::string>& knownFlags, SourceCommand* out) {
  const std::string name = command;
  std::string source;
  for (const std::string& a : args) {
    if (a == "--help" || a == "-h") {
      std::fputs(usage, stdout);
      return kExitDone;
    }
    if (knownFlags.count(a)) {
      out->flags.insert(a);
      continue;
    }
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
          out += ToUtf8(std::u16string_view(valid).substr(at, i - at));
        }
    }
  }
  return out + "\"";
}

std::string DefaultLogPath() {
  std::string dir;
  if (const char* state = std::getenv("XDG_STATE_HOME"); state && state[0] == '/') {
    dir = std::string(state) + "/zida";
  } else if (const char* home = std::getenv("HOME"); home && home[0]) {
    dir = std::string(home) + "/.local/state/zida";
  } else {
    return {};
  }
  if (!MakeDirectories(dir)) return {};
  return dir + "/zida-cli.log";
}

}  // namespace zida::cli
