/*
 * Maps devices to mount points from the mountinfo table and the sysfs block tree. ParseMountInfo
 * turns table lines into entries keyed by major:minor, and MountPointOf picks one mount for a
 * number. ReadDevNumber, ListKernelPartitions and MountPointOfDynamicVolume take those numbers
 * from sysfs under SysfsRoot. The mountinfo path and the /dev root are globals shared by every
 * call; tests replace them.
 */
#include "platform/Mounts.h"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <sstream>

#include "platform/Sysfs.h"

namespace zida::platform {

namespace {

std::string g_mountInfoPath = "/proc/self/mountinfo";
std::string g_devRoot = "/dev";

// Cap on the table read: 16 MiB. Text past it is not read.
constexpr size_t kMaxMountInfoBytes = 16 << 20;

std::string ReadSmallFile(const std::string& path, size_t limit) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return {};
  // Reads up to `limit` bytes in one call, then shrinks to what gcount reports arrived. A file
  // that cannot be opened gives "".
  std::string text(limit, '\0');
  in.read(text.data(), static_cast<std::streamsize>(limit));
  text.resize(static_cast<size_t>(in.gcount()));
  return text;
}

std::string FirstLine(const std::string& path) {
  std::string text = ReadSmallFile(path, 4096);
  const size_t nl = text.find('\n');
  if (nl != std::string::npos) text.resize(nl);
  return text;
}

bool ParseU64(const std::string& text, uint64_t* value) {
  if (text.empty()) return false;
  uint64_t v = 0;
  for (char c : text) {
    // Empty text and any non-digit fail. A value that could pass UINT64_MAX on the next digit
    // stops the parse.
    if (c < '0' || c > '9' || v > (UINT64_MAX - 9) / 10) return false;
    v = v * 10 + static_cast<uint64_t>(c - '0');
  }
  *value = v;
  return true;
}

bool ParseDevNumber(const std::string& text, unsigned* major, unsigned* minor) {
  const size_t colon = text.find(':');
  uint64_t a = 0, b = 0;
  // Both halves must be plain decimal and fit in 32 bits. Example: "8:17" gives 8 and 17.
  if (colon == std::string::npos || !ParseU64(text.substr(0, colon), &a) || !ParseU64(text.substr(colon + 1), &b) ||
      a > UINT32_MAX || b > UINT32_MAX) {
    return false;
  }
  *major = static_cast<unsigned>(a);
  *minor = static_cast<unsigned>(b);
  return true;
}

// The table writes space, tab, newline and backslash as \ooo.
std::string DecodeOctal(std::string_view field) {
  std::string out;
  for (size_t i = 0; i < field.size(); ++i) {
    // Decoded only when three characters follow and the first is 0-3, which keeps the value at
    // most 255. Example: "\040" becomes a space. Any other backslash is copied as it is.
    if (field[i] == '\\' && i + 3 < field.size()) {
      const char a = field[i + 1], b = field[i + 2], c = field[i + 3];
      if (a >= '0' && a <= '3' && b >= '0' && b <= '7' && c >= '0' && c <= '7') {
        out.push_back(static_cast<char>((a - '0') * 64 + (b - '0') * 8 + (c - '0')));
        i += 3;
        continue;
      }
    }
    out.push_back(field[i]);
  }
  return out;
}

std::vector<std::string> ListDir(const std::string& dir) {
  std::vector<std::string> names;
  if (DIR* d = ::opendir(dir.c_str())) {
    while (dirent* e = ::readdir(d)) {
      // Dot entries are skipped. The rest are sorted naturally, so "sdb2" comes before "sdb10".
      if (e->d_name[0] != '.') names.emplace_back(e->d_name);
    }
    ::closedir(d);
  }
  std::sort(names.begin(), names.end(), NaturalLess);
  return names;
}

std::string BlockDir(const std::string& sysName) { return SysfsRoot() + "/class/block/" + sysName; }

bool Exists(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0;
}

}  // namespace

std::vector<MountEntry> ParseMountInfo(std::string_view text) {
  std::vector<MountEntry> out;
  size_t pos = 0;
  while (pos < text.size()) {
    size_t end = text.find('\n', pos);
    if (end == std::string_view::npos) end = text.size();
    const std::string_view line = text.substr(pos, end - pos);
    pos = end + 1;
    // id parent major:minor root mount-point options [optional...] - fstype source super-options
    std::vector<std::string_view> fields;
    for (size_t i = 0; i < line.size();) {
      while (i < line.size() && line[i] == ' ') ++i;
      size_t j = i;
      while (j < line.size() && line[j] != ' ') ++j;
      if (j > i) fields.push_back(line.substr(i, j - i));
      i = j;
    }
    const auto dash = std::find(fields.begin(), fields.end(), std::string_view("-"));
    // The "-" must come after the six fixed fields, since optional fields may push it further. At
    // least the fstype and source must follow it, or the line is skipped.
    if (fields.size() < 6 || dash == fields.end() || dash - fields.begin() < 6 || fields.end() - dash < 3) continue;
    MountEntry e;
    // A line whose major:minor does not parse is skipped.
    if (!ParseDevNumber(std::string(fields[2]), &e.major, &e.minor)) continue;
    e.root = DecodeOctal(fields[3]);
    e.mountPoint = DecodeOctal(fields[4]);
    e.fsType = std::string(dash[1]);
    e.source = DecodeOctal(dash[2]);
    out.push_back(std::move(e));
  }
  return out;
}

std::vector<MountEntry> ReadMountInfo() { return ParseMountInfo(ReadSmallFile(g_mountInfoPath, kMaxMountInfoBytes)); }

void SetMountInfoPathForTesting(const std::string& path) { g_mountInfoPath = path; }

std::string MountPointOf(const std::vector<MountEntry>& mounts, unsigned major, unsigned minor) {
  const MountEntry* any = nullptr;
  for (const MountEntry& m : mounts) {
    if (m.major != major || m.minor != minor) continue;
    // A mount of the whole file system returns at once. Otherwise the first subtree mount seen is
    // kept as the fallback.
    if (m.root == "/") return m.mountPoint;
    if (!any) any = &m;
  }
  return any ? any->mountPoint : std::string();
}

bool ReadDevNumber(const std::string& sysName, unsigned* major, unsigned* minor) {
  return ParseDevNumber(FirstLine(BlockDir(sysName) + "/dev"), major, minor);
}

std::vector<KernelPartition> ListKernelPartitions(const std::string& diskSysName) {
  std::vector<KernelPartition> out;
  const std::string dir = BlockDir(diskSysName);
  for (const std::string& name : ListDir(dir)) {
    const std::string sub = dir + "/" + name;
    // Only subdirectories with a "partition" attribute are partitions. Others such as queue or
    // holders are skipped.
    if (!Exists(sub + "/partition")) continue;
    KernelPartition p;
    p.sysName = name;
    // Start and device number are required. A size that fails to parse leaves 0.
    if (!ParseU64(FirstLine(sub + "/start"), &p.start)) continue;
    ParseU64(FirstLine(sub + "/size"), &p.size);
    if (!ParseDevNumber(FirstLine(sub + "/dev"), &p.major, &p.minor)) continue;
    out.push_back(std::move(p));
  }
  // Stable, so partitions with equal starts keep their natural name order.
  std::stable_sort(out.begin(), out.end(), [](const auto& a, const auto& b) { return a.start < b.start; });
  return out;
}

std::vector<std::string> HoldersOf(const std::string& sysName) { return ListDir(BlockDir(sysName) + "/holders"); }

std::string DeviceMapperName(const std::string& sysName) { return FirstLine(BlockDir(sysName) + "/dm/name"); }

std::string MountPointOfDynamicVolume(const std::string& groupName, const std::string& volumeName) {
  const std::string wanted = "ldm_vol_" + groupName + "_" + volumeName;
  for (const std::string& name : ListDir(SysfsRoot() + "/class/block")) {
    // Only dm-N devices whose mapper name matches are considered. The first match decides, so if
    // its number cannot be read the answer is "".
    if (name.rfind("dm-", 0) != 0 || DeviceMapperName(name) != wanted) continue;
    unsigned major = 0, minor = 0;
    if (!ReadDevNumber(name, &major, &minor)) return {};
    return MountPointOf(ReadMountInfo(), major, minor);
  }
  return {};
}

bool FloppyDriveExists(int index) { return Exists(BlockDir("fd" + std::to_string(index))); }

std::string DevNodePath(const std::string& sysName) { return g_devRoot + "/" + sysName; }

void SetDevRootForTesting(const std::string& root) { g_devRoot = root; }

}  // namespace zida::platform
