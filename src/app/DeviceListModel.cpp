/*
 * Lists the machine's disks and volumes for the home page. LoadMachineDrives fills an inventory,
 * and the model flattens it into rows once, at construction, holding the inventory through a
 * shared pointer. Each row is a disk (kind 0) or a volume (kind 1), and every cell, value and
 * image is read from that row's entry.
 */
#include "app/DeviceListModel.h"

#include "app/PlainText.h"
#include "app/Resources.h"
#include "core/Text.h"
#include "core/Types.h"

namespace zida::app {

namespace {
constexpr uint32_t kBusUsb = 7;
}  // namespace

std::shared_ptr<DeviceInventory> LoadMachineDrives() {
  auto inventory = std::make_shared<DeviceInventory>();
  // Disks come first, because the volume list is built from the disk list.
  BuildDiskList(inventory->disks);
  BuildVolumeList(inventory->disks, inventory->volumes);
  return inventory;
}

FileTypeRecvListModel::FileTypeRecvListModel(std::shared_ptr<DeviceInventory> inventory)
    : inventory_(std::move(inventory)) {
  // A null inventory leaves the list empty rather than failing.
  if (inventory_) rows_ = DeviceRows(inventory_->disks, inventory_->volumes);
}

bool FileTypeRecvListModel::IsGroupHead(int row) { return Row(row).kind == 0; }

QString FileTypeRecvListModel::GetCellText(int row, int column) {
  const DeviceRow& r = Row(row);
  switch (column) {
    // Labels come from the volumes, identities from the devices' firmware.
    case 0:
      // Disk rows are named from the firmware identity and volume rows from the volume; both pass
      // through SafeText.
      return r.kind == 0 ? SafeText(DisplayNameFromIdentity(r.disk->identity)) : SafeText(VolumeDisplayText(*r.volume));
    case 2:
      if (r.kind == 0) return SafeText(QString::fromUtf8(r.disk->identity.revision));
      if (r.kind == 1) return SafeText(QString::fromStdString(r.volume->description));
      return {};
    default:
      return {};
  }
}

uint64_t FileTypeRecvListModel::GetCellValue(int row, int column) {
  // Only the Capacity column has a numeric value; a row whose device is missing reads as 0 bytes.
  if (column != 1) return 0;
  const DeviceRow& r = Row(row);
  IStorageDev* device = r.kind == 0 ? r.disk->device.get() : r.volume->device.get();
  return device ? SectorsToBytes(device->GetSectorCount()) : 0;
}

int FileTypeRecvListModel::GetRowImage(int row) {
  const DeviceRow& r = Row(row);
  // A disk whose bus type equals kBusUsb gets the external image, and so does a volume on USB or
  // floppy; all others get the internal image for their kind.
  if (r.kind == 0) return r.disk->identity.busType == kBusUsb ? kImageExternal : kImageInternalDisk;
  return r.volume->usb || r.volume->floppy ? kImageExternal : kImageInternalVolume;
}

std::vector<const DriveListEntry*> FileTypeRecvListModel::VolumesOfDisk(int row) const {
  std::vector<const DriveListEntry*> out;
  const DeviceRow& disk = Row(row);
  // A volume row has no volumes beneath it, so it returns the empty list.
  if (disk.kind != 0) return out;
  for (const auto& volume : inventory_->volumes) {
    // Only volumes lying wholly on this disk, with exactly one extent, are listed; a volume
    // spanning several extents matches no disk here.
    if (volume->extents.size() == 1 && volume->extents[0].disk == disk.disk) out.push_back(volume.get());
  }
  return out;
}

QVector<ColumnDesc> DeviceListColumns() {
  return {{LoadStr(283), ColumnKind::kText, 200},
          {LoadStr(284), ColumnKind::kSize, 100},
          {LoadStr(285), ColumnKind::kText, 245},
          {LoadStr(386), ColumnKind::kText, 130}};
}

}  // namespace zida::app
