#pragma once

#include <functional>
#include <memory>

#include "app/ListModel.h"
#include "devices/DeviceList.h"

namespace zida::app {

// The machine's disks and volumes as one load found them. Devices of a later
// page keep the whole inventory alive, so a refresh of the home page never
// pulls a device from under a scan's results.
struct DeviceInventory {
  DiskList disks;
  VolumeList volumes;
};
using DriveLoader = std::function<std::shared_ptr<DeviceInventory>()>;

// The machine's own disks and volumes.
std::shared_ptr<DeviceInventory> LoadMachineDrives();

// Row images of the device list, in the order of the "DiskTypeIcon" strip.
enum DeviceImage : int { kImageInternalDisk = 0, kImageInternalVolume = 1, kImageExternal = 2 };

// The home page's device list: floppies, each disk with its volumes beneath
// it, then volumes of several pieces.
class FileTypeRecvListModel : public IListModel {
 public:
  explicit FileTypeRecvListModel(std::shared_ptr<DeviceInventory> inventory);

  int GetRowCount() override { return static_cast<int>(rows_.size()); }
  bool IsGroupHead(int row) override;
  QString GetCellText(int row, int column) override;
  uint64_t GetCellValue(int row, int column) override;
  int GetRowImage(int row) override;

  const DeviceRow& Row(int row) const { return rows_.at(static_cast<size_t>(row)); }
  const std::shared_ptr<DeviceInventory>& Inventory() const { return inventory_; }
  // The volumes listed under a disk row.
  std::vector<const DriveListEntry*> VolumesOfDisk(int row) const;

 private:
  std::shared_ptr<DeviceInventory> inventory_;
  std::vector<DeviceRow> rows_;
};

// The list's columns: Drive, Capacity, Information, Operation.
QVector<ColumnDesc> DeviceListColumns();
inline constexpr int kDeviceRowHeight = 60;
inline constexpr int kOperationColumn = 3;

}  // namespace zida::app
