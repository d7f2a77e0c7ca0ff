/*
 * Finds, filters and orders whole disks and reads their sysfs attributes under a root that tests
 * can move. ListWholeDisks collects the names under <root>/block and passes them to
 * SelectWholeDisks, which filters by family and sorts with NaturalLess. The other functions read
 * attributes under <root>/class/block/<name>. The root is one global, shared with the device and
 * mount code through SysfsRoot.
 */
#include "platform/Sysfs.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <fstream>
#include <sstream>

namespace zida::platform {

namespace {

std::string g_sysfsRoot = "/sys";

bool Exists(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0;
}

// First line of a small sysfs attribute, without the newline; "" when absent.
std::string ReadAttribute(const std::string& path, size_t limit = 4096) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return {};
  std::string text(limit, '\0');
  in.read(text.data(), static_cast<std::streamsize>(limit));
  text.resize(static_cast<size_t>(in.gcount()));
  const size_t nl = text.find('\n');
  if (nl != std::string::npos) text.resize(nl);
  return text;
}

bool StartsWith(const std::string& s, const char* prefix) { return s.rfind(prefix, 0) == 0; }

std::string BlockDir(const std::string& sysName) { return g_sysfsRoot + "/class/block/" + sysName; }

}  // namespace

void SetSysfsRootForTesting(const std::string& root) { g_sysfsRoot = root; }
const std::string& SysfsRoot() { return g_sysfsRoot; }

namespace {

// Leading family of a device name: "sd" of "sdaa", "nvme" of "nvme0n1".
size_t FamilyLength(const std::string& name) {
  // A name of no listed family uses its leading letters as the family. Example: "dm-0" gives "dm".
  for (const char* family : {"mmcblk", "loop", "nvme", "xvd", "hd", "sd", "vd"}) {
    if (StartsWith(name, family)) return std::strlen(family);
  }
  size_t n = 0;
  while (n < name.size() && std::isalpha(static_cast<unsigned char>(name[n]))) ++n;
  return n;
}

}  // namespace

bool NaturalLess(const std::string& a, const std::string& b) {
  const size_t fa = FamilyLength(a), fb = FamilyLength(b);
  const std::string familyA = a.substr(0, fa), familyB = b.substr(0, fb);
  // Different families compare as plain strings, so "loop0" sorts before "sda".
  if (familyA != familyB) return familyA < familyB;
  size_t i = fa, j = fb;
  while (i < a.size() && j < b.size()) {
    const bool da = std::isdigit(static_cast<unsigned char>(a[i]));
    const bool db = std::isdigit(static_cast<unsigned char>(b[j]));
    size_t ie = i, je = j;
    while (ie < a.size() && std::isdigit(static_cast<unsigned char>(a[ie])) == da) ++ie;
    while (je < b.size() && std::isdigit(static_cast<unsigned char>(b[je])) == db) ++je;
    std::string ra = a.substr(i, ie - i), rb = b.substr(j, je - j);
    if (da && db) {
      // Leading zeros are dropped for the comparison but one digit always stays. Example: "007"
      // becomes "7" and "000" becomes "0".
      ra.erase(0, std::min(ra.find_first_not_of('0'), ra.size() - 1));
      rb.erase(0, std::min(rb.find_first_not_of('0'), rb.size() - 1));
    }
    // When one run is digits and the other letters, the digit run sorts first.
    if (da != db) return da;  // digits before letters
    // The shorter run sorts first, so "z" comes before "aa" and "9" before "10". Runs of equal
    // length compare as strings.
    if (ra.size() != rb.size()) return ra.size() < rb.size();
    if (ra != rb) return ra < rb;
    i = ie;
    j = je;
  }
  // When one name runs out, the one with less left is smaller. For example, "sda" comes before
  // "sda1". Equal names give false both ways, as a strict ordering needs.
  return (a.size() - i) < (b.size() - j);
}

std::vector<std::string> SelectWholeDisks(const std::vector<std::string>& names,
                                          const std::function<bool(const std::string&)>& isBackedLoop) {
  std::vector<std::string> out;
  for (const std::string& n : names) {
    bool take = false;
    if (StartsWith(n, "sd") || StartsWith(n, "vd") || StartsWith(n, "xvd") || StartsWith(n, "hd")) {
      take = true;
    } else if (StartsWith(n, "nvme")) {
      // Takes "nvme0n1": there must be an 'n' after the prefix and no 'p'. This rejects the
      // controller "nvme0" and the partition "nvme0n1p1".
      take = n.find('n', 4) != std::string::npos && n.find('p', 4) == std::string::npos;
    } else if (StartsWith(n, "mmcblk")) {
      // mmcblk0boot0 and mmcblk0rpmb are hardware areas, not the disk.
      take = n.find("boot") == std::string::npos && n.find("rpmb") == std::string::npos &&
             n.find('p', 6) == std::string::npos;
    } else if (StartsWith(n, "loop")) {
      // The caller decides for loop devices. ListWholeDisks answers by whether backing_file has
      // any content.
      take = isBackedLoop(n);
    }
    if (take) out.push_back(n);
  }
  std::sort(out.begin(), out.end(), NaturalLess);
  return out;
}

std::vector<std::string> ListWholeDisks() {
  std::vector<std::string> names;
  const std::string dir = g_sysfsRoot + "/block";
  if (DIR* d = ::opendir(dir.c_str())) {
    while (dirent* e = ::readdir(d)) {
      if (e->d_name[0] != '.') names.emplace_back(e->d_name);
    }
    ::closedir(d);
  }
  return SelectWholeDisks(names, [&](const std::string& n) {
    // A loop device with a missing or empty backing_file is left out.
    return !ReadAttribute(dir + "/" + n + "/loop/backing_file").empty();
  });
}

bool IsPartitionName(const std::string& sysName) { return Exists(BlockDir(sysName) + "/partition"); }

bool IsRemovable(const std::string& sysName) { return ReadAttribute(BlockDir(sysName) + "/removable") == "1"; }

std::string ParentDiskName(const std::string& sysName) {
  // A name without a "partition" attribute is treated as a disk and returned as it is.
  if (!IsPartitionName(sysName)) return sysName;
  char target[4096];
  const std::string link = BlockDir(sysName);
  // The class/block entry is a symlink whose target ends in disk/partition.
  const ssize_t n = ::readlink(link.c_str(), target, sizeof target - 1);
  if (n <= 0) return sysName;
  std::string path(target, static_cast<size_t>(n));
  // .../block/sdb/sdb1 -> sdb
  const size_t last = path.rfind('/');
  // A target with no slash, or only a leading one, falls back to the name itself.
  if (last == std::string::npos || last == 0) return sysName;
  // The component before the last is the disk. Example: ".../block/sdb/sdb1" gives "sdb".
  const size_t prev = path.rfind('/', last - 1);
  return path.substr(prev + 1, last - prev - 1);
}

uint32_t BusTypeFromSysfsPath(const std::string& sysName, const std::string& devicePath) {
  // Checked in order and the first match wins. A USB disk named sd* gives 7, and a disk under an
  // "/ata" path gives 3 before the generic sd rule can answer 1.
  if (devicePath.find("/usb") != std::string::npos) return 7;
  if (StartsWith(sysName, "nvme") || devicePath.find("/nvme") != std::string::npos) return 17;
  if (StartsWith(sysName, "mmcblk") || devicePath.find("/mmc_host") != std::string::npos) return 12;
  if (devicePath.find("/ata") != std::string::npos) return 3;
  if (devicePath.find("/virtio") != std::string::npos || StartsWith(sysName, "vd")) return 1;
  if (StartsWith(sysName, "sd") || devicePath.find("/host") != std::string::npos) return 1;
  return 0;
}

bool ReadDiskIdentity(const std::string& sysName, SysfsIdentity* id) {
  *id = SysfsIdentity{};
  const std::string dir = BlockDir(sysName);
  char target[4096];
  const ssize_t n = ::readlink(dir.c_str(), target, sizeof target - 1);
  if (n <= 0) return false;
  // The bus is judged from the symlink target, the device's place in the device tree.
  id->busType = BusTypeFromSysfsPath(sysName, std::string(target, static_cast<size_t>(n)));

  const std::string dev = dir + "/device/";
  // Each identity string is capped at 259 bytes.
  id->vendor = ReadAttribute(dev + "vendor", 259);
  id->product = ReadAttribute(dev + "model", 259);
  if (id->product.empty()) id->product = ReadAttribute(dev + "name", 259);  // mmc
  id->revision = ReadAttribute(dev + "rev", 259);
  if (id->revision.empty()) id->revision = ReadAttribute(dev + "firmware_rev", 259);  // nvme
  id->serial = ReadAttribute(dev + "serial", 259);
  if (id->serial.empty()) {
    // Unit serial number VPD page: a 4-byte header, then the text.
    std::string page = ReadAttribute(dev + "vpd_pg80", 4 + 259);
    if (page.size() > 4) id->serial = page.substr(4);
  }
  // A loop device with no model takes the base name of its backing file as the product, cut to 259
  // bytes.
  if (StartsWith(sysName, "loop") && id->product.empty()) {
    std::string backing = ReadAttribute(dir + "/loop/backing_file", 4096);
    const size_t slash = backing.rfind('/');
    id->product = slash == std::string::npos ? backing : backing.substr(slash + 1);
    if (id->product.size() > 259) id->product.resize(259);
  }
  // virtio and xen disks expose PCI ids as "vendor" and have no model: show
  // the kernel's name rather than a hex number.
  if (StartsWith(id->vendor, "0x")) id->vendor.clear();
  // Whenever the function returns true, the product is non-empty: the kernel name is the last
  // fallback.
  if (id->product.empty()) id->product = sysName;
  for (std::string* s : {&id->vendor, &id->product, &id->revision, &id->serial}) {
    // Embedded NUL bytes are removed from every string.
    s->erase(std::remove(s->begin(), s->end(), '\0'), s->end());
  }
  return true;
}

}  // namespace zida::platform
