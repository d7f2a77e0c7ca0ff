/*
 * Lists disks and volumes for the devices command, as an aligned table or as one JSON object.
 * RunDevices builds the disk list, then the volume list from it, then the ordered rows. Both
 * printers take the same rows and go through TextOf, so a row's id, name, capacity and information
 * match in both forms. Row kind 0 is a disk, 2 a floppy, and any other kind is shown as a volume.
 */
#include <cstdio>
#include <string>

#include "cli/CliCommon.h"
#include "core/Text.h"
#include "core/Types.h"
#include "devices/DeviceList.h"
#include "devices/LdmVolumes.h"

namespace zida::cli {

namespace {

const char* const kDevicesUsage =
    "Usage: zida-cli devices [--json]\n"
    "\n"
    "Lists the machine's disks, each followed by its volumes, then the volumes\n"
    "that span several disks. The first column names the device for scan and\n"
    "info: disk:N for a disk, vol:N for a volume. Reading disks usually needs root.\n"
    "\n"
    "Options:\n"
    "  --json   print the list as one JSON object on stdout\n";

// Any kind other than 0 or 2 is named a volume.
const char* RowKindName(int kind) { return kind == 0 ? "disk" : kind == 2 ? "floppy" : "volume"; }

struct RowText {
  std::string id, name, capacity, information;
  uint64_t bytes = 0;
};

// A disk's size comes from its device's sector count; a volume without a device reports 0 bytes,
// which FormatSize still renders. Only kind 1 rows carry information text, so floppies leave it
// empty.
RowText TextOf(const DeviceRow& row) {
  RowText t;
  if (row.kind == 0) {
    t.id = "disk:" + std::to_string(row.disk->number);
    t.name = ToUtf8(DisplayNameFromIdentity(row.disk->identity));
    t.bytes = SectorsToBytes(row.disk->device->GetSectorCount());
    t.information = row.disk->identity.revision;
  } else {
    t.id = "vol:" + std::to_string(row.volumeIndex);
    t.name = ToUtf8(VolumeDisplayText(*row.volume));
    t.bytes = row.volume->device ? SectorsToBytes(row.volume->device->GetSectorCount()) : 0;
    if (row.kind == 1) t.information = row.volume->description;
  }
  t.capacity = FormatSize(t.bytes);
  return t;
}

// Returns a fragment starting with ", " that PrintJson appends inside a volume row's object. The
// type is floppy or partition unless the entry is dynamic and has a device, which must then be an
// IDynamicDevice for the cast to hold. Each extent gives its disk number, start and length.
std::string VolumeJson(const DriveListEntry& v) {
  std::string out;
  out += ", \"file_system\": " + JsonQuoted(FileSystemTypeName(v.fileSystem));
  out += ", \"label\": " + JsonQuoted(ToUtf8(v.label));
  out += ", \"mount_point\": " + JsonQuoted(ToUtf8(v.mountPoint));
  out += ", \"node\": " + JsonQuoted(ToUtf8(v.volumePath));
  std::string type = v.floppy ? "floppy" : "partition";
  if (v.kind == kEntryDynamic && v.device) {
    type = ToUtf8(DynamicVolumeTypeName(static_cast<IDynamicDevice&>(*v.device).GetVolumeType()));
  }
  out += ", \"volume_type\": " + JsonQuoted(type);
  out += ", \"usb\": " + std::string(v.usb ? "true" : "false");
  out += ", \"extents\": [";
  for (size_t i = 0; i < v.extents.size(); ++i) {
    const VolumeExtent& e = v.extents[i];
    out += std::string(i ? ", " : "") + "{\"disk\": " + std::to_string(e.disk->number) +
           ", \"start\": " + std::to_string(e.start) + ", \"length\": " + std::to_string(e.length) + "}";
  }
  return out + "]";
}

void PrintJson(const std::vector<DeviceRow>& rows) {
  std::string out = "{\"devices\": [";
  for (size_t i = 0; i < rows.size(); ++i) {
    const RowText t = TextOf(rows[i]);
    // Each object starts on its own indented line; with no rows the output is just {"devices":
    // []}.
    out += i ? ",\n  " : "\n  ";
    out += "{\"kind\": " + JsonQuoted(RowKindName(rows[i].kind)) + ", \"id\": " + JsonQuoted(t.id) +
           ", \"name\": " + JsonQuoted(t.name) + ", \"capacity\": " + JsonQuoted(t.capacity) +
           ", \"size_bytes\": " + std::to_string(t.bytes) + ", \"information\": " + JsonQuoted(t.information);
    if (rows[i].kind == 0) {
      const ListedDisk& d = *rows[i].disk;
      // A disk without a system name gets an empty node string rather than a bare /dev/.
      out += ", \"node\": " + JsonQuoted(d.sysName.empty() ? "" : "/dev/" + d.sysName);
      out += ", \"vendor\": " + JsonQuoted(d.identity.vendor) + ", \"product\": " + JsonQuoted(d.identity.product);
      out += ", \"bus_type\": " + std::to_string(d.identity.busType);
    } else {
      out += VolumeJson(*rows[i].volume);
    }
    out += "}";
  }
  out += rows.empty() ? "]}\n" : "\n]}\n";
  std::fputs(out.c_str(), stdout);
}

void PrintTable(const std::vector<DeviceRow>& rows) {
  std::printf("%-9s %-48s %12s  %s\n", "DEVICE", "NAME", "CAPACITY", "INFORMATION");
  for (const DeviceRow& row : rows) {
    const RowText t = TextOf(row);
    // Volumes listed under their disk are indented beneath it.
    const bool beneath = row.kind == 1 && row.volume->extents.size() == 1;
    const std::string id = (beneath ? "  " : "") + t.id;
    // Labels, models and revisions come from the devices.
    std::printf("%-9s %-48s %12s  %s\n", id.c_str(), EscapeText(t.name).c_str(), t.capacity.c_str(),
                EscapeText(t.information).c_str());
  }
}

}  // namespace

int RunDevices(const Args& args) {
  bool json = false;
  for (const std::string& a : args) {
    if (a == "--help" || a == "-h") {
      std::fputs(kDevicesUsage, stdout);
      return kExitDone;
    }
    if (a == "--json") {
      json = true;
      continue;
    }
    PrintError("devices: unexpected argument '" + a + "'");
    return kExitUsage;
  }
  DiskList disks;
  VolumeList volumes;
  BuildDiskList(disks);
  BuildVolumeList(disks, volumes);
  const auto rows = DeviceRows(disks, volumes);
  if (json) {
    PrintJson(rows);
  } else {
    PrintTable(rows);
  }
  // The table header or empty JSON list has already been printed when this error appears, and the
  // status is 1, nothing found.
  if (rows.empty()) {
    PrintError("no disk found (reading disks usually needs root)");
    return kExitNothing;
  }
  return kExitDone;
}

}  // namespace zida::cli
