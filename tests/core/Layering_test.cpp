// The engine's folders form layers: a folder includes headers of its own and
// of the folders below it, never of one beside or above it. Every
// #include "folder/..." under src/ is checked against the table.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <string>

namespace {

namespace fs = std::filesystem;

// What each folder may include besides itself.
const std::map<std::string, std::set<std::string>>& AllowedIncludes() {
  // Each row: the folders below it that it may use.
  static const std::set<std::string> base = {"core", "platform", "storage"};
  auto with = [](std::set<std::string> set, std::initializer_list<std::string> more) {
    set.insert(more);
    return set;
  };
  static const std::set<std::string> engines =
      with(base, {"formats", "partition", "catalogue", "raw", "ntfs", "fat", "scan", "search", "session", "devices"});
  static const std::map<std::string, std::set<std::string>> allowed = {
      {"core", {}},
      {"platform", {"core"}},
      {"storage", {"core", "platform"}},
      // Pure on-disk decoders: bytes in, structures out.
      {"formats", base},
      {"partition", with(base, {"formats"})},
      {"catalogue", with(base, {"formats", "partition"})},
      {"raw", with(base, {"formats", "partition", "catalogue"})},
      {"ntfs", with(base, {"formats", "partition", "catalogue", "raw"})},
      {"fat", with(base, {"formats", "partition", "catalogue", "raw"})},
      {"scan", with(base, {"formats", "partition", "catalogue", "raw", "ntfs", "fat"})},
      {"search", with(base, {"catalogue"})},
      {"session", with(base, {"formats", "partition", "catalogue", "raw", "scan", "search"})},
      // Device enumeration, dynamic volumes and opening a source.
      {"devices", with(base, {"formats", "partition"})},
      {"cli", engines},
      {"browser", engines},
      {"app", with(engines, {"browser"})},
  };
  return allowed;
}

TEST(Layering, NoFolderIncludesSidewaysOrUpwards) {
  const fs::path src = fs::path(ZIDA_FIXTURE_DIR) / ".." / ".." / "src";
  ASSERT_TRUE(fs::is_directory(src)) << src;
  const std::regex include(R"re(^\s*#\s*include\s*"([a-z]+)/)re");
  size_t checked = 0;
  for (const auto& entry : fs::recursive_directory_iterator(src)) {
    const std::string ext = entry.path().extension().string();
    if (!entry.is_regular_file() || (ext != ".h" && ext != ".cpp")) continue;
    const std::string folder = fs::relative(entry.path(), src).begin()->string();
    const auto allowed = AllowedIncludes().find(folder);
    ASSERT_NE(allowed, AllowedIncludes().end()) << "folder " << folder << " has no row in the table";
    std::ifstream in(entry.path());
    std::string line;
    for (int n = 1; std::getline(in, line); ++n) {
      std::smatch m;
      if (!std::regex_search(line, m, include)) continue;
      ++checked;
      const std::string target = m[1];
      if (target == folder) continue;
      EXPECT_TRUE(allowed->second.count(target))
          << fs::relative(entry.path(), src).string() << ":" << n << " includes " << target << "/";
    }
  }
  EXPECT_GT(checked, 100u);
}

}  // namespace
