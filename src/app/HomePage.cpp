/*
 * Builds the home page: a mode button, an open-image button and the device list, where each row
 * has a scan button and a context menu for making a disk image. LoadDevices fetches an inventory
 * through the frame's loader and rebuilds the model, adapter and row widgets. SourceOfRow turns a
 * row into a ScannedSource that shares that inventory. ScanRow, the row menu and image opening
 * hand such sources, or a file path, to the frame. The first load in the process runs under a
 * loading dialog after the constructor returns, and later loads run at once.
 */
#include "app/HomePage.h"

#include <QFileDialog>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>

#include "app/Config.h"
#include "app/ListModel.h"
#include "app/MainFrame.h"
#include "app/ProgressDialogs.h"
#include "app/PlainText.h"
#include "app/Resources.h"
#include "core/Log.h"
#include "core/Text.h"
#include "core/Types.h"
#include "storage/PartitionDevice.h"

namespace zida::app {

namespace {

// Command 140 is posted the first time a home page is made in the process and
// waits under the loading window; later it runs at once.
bool gFirstLoad = true;

QVector<QPixmap> DiskTypeImages() {
  const QPixmap strip(QStringLiteral(":/images/DiskTypeIcon.svg"));
  QVector<QPixmap> images;
  const int side = strip.height();
  // The strip is cut left to right into squares as wide as it is tall. A 40-high, 120-wide strip
  // gives three images, and an empty or unloaded pixmap gives none.
  for (int x = 0; side > 0 && x + side <= strip.width(); x += side) images.push_back(strip.copy(x, 0, side, side));
  return images;
}

bool IsBitLocker(const DriveListEntry& entry) { return entry.fileSystem == kFsBitLocker; }

bool IsUnlockedBitLocker(const DriveListEntry& entry) {
  auto* window = dynamic_cast<CPartitionDevice*>(entry.device.get());
  // A partition window with an override device set counts as unlocked.
  return window && window->GetOverrideDevice() != nullptr;
}

}  // namespace

CLoadingDrivesDialog::CLoadingDrivesDialog(QWidget* parent) : QDialog(parent) {
  setWindowTitle(GetConfig().ProductTitle());
  // The loading window has no close button, so the user cannot dismiss it while drives load.
  setWindowFlags(windowFlags() & ~Qt::WindowCloseButtonHint);
  Name(this, LoadStr(9012));
  auto* layout = new QVBoxLayout(this);
  // Literal backslash-n pairs in the resource text become real line breaks.
  auto* text = new QLabel(LoadStr(9012).replace(QStringLiteral("\\n"), QStringLiteral("\n")), this);
  Name(text, text->text());
  layout->addWidget(text);
}

CHardDrivePage::CHardDrivePage(CHardDriveMainFrame* frame) : frame_(frame) {
  setObjectName(QStringLiteral("HomePage"));
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  auto* head = new CHeadBar(true, this);
  layout->addWidget(head);
  connect(head, &CHeadBar::LanguageChosen, frame_, [this](uint32_t number) { frame_->ChangeLanguage(number); });
  // The refresh button re-issues the checked mode button's command.
  connect(head, &CHeadBar::RefreshClicked, this, &CHardDrivePage::LoadDevices);

  auto* body = new QVBoxLayout;
  body->setContentsMargins(16, 12, 16, 12);
  auto* modeRow = new QHBoxLayout;
  modeButton_ = new QPushButton(QIcon(frame_->Controller().ModeIcon()), QString(), this);
  modeButton_->setFixedSize(240, 55);
  modeButton_->setIconSize(QSize(40, 40));
  modeButton_->setCheckable(true);
  FitButtonText(modeButton_, frame_->Controller().ModeTitle(0));
  Name(modeButton_, frame_->Controller().ModeTitle(0));
  connect(modeButton_, &QPushButton::clicked, this, &CHardDrivePage::LoadDevices);
  auto* description = new QLabel(LoadStr(507), this);
  description->setWordWrap(true);
  Name(description, description->text());
  modeRow->addWidget(modeButton_);
  modeRow->addWidget(description, 1);
  body->addLayout(modeRow);

  auto* openImage = new QPushButton(LoadStr(9001), this);
  openImage->setToolTip(LoadStr(9013));
  Name(openImage, openImage->text());
  connect(openImage, &QPushButton::clicked, this, &CHardDrivePage::OpenImage);
  auto* imageRow = new QHBoxLayout;
  imageRow->addWidget(openImage);
  imageRow->addStretch(1);
  body->addLayout(imageRow);

  listArea_ = new QVBoxLayout;
  body->addLayout(listArea_, 1);
  layout->addLayout(body, 1);

  if (gFirstLoad) {
    // The first load is posted to the event loop, so the constructor returns and the window can
    // show before the loading dialog runs.
    QTimer::singleShot(0, this, &CHardDrivePage::LoadDevices);
  } else {
    LoadDevices();
  }
  // In the posted case this runs before LoadDevices sets mode 3; otherwise it runs after.
  frame_->Controller().SetMode(6);
}

void CHardDrivePage::LoadDevices() {
  if (list_) {
    listArea_->removeWidget(list_);
    // The old list leaves the layout at once but is destroyed later by the event loop; adapter_ is
    // its child and goes with it.
    list_->deleteLater();
    list_ = nullptr;
    adapter_ = nullptr;
  }
  frame_->Controller().SetMode(3);
  std::shared_ptr<DeviceInventory> inventory;
  if (gFirstLoad) {
    CLoadingDrivesDialog dialog(frame_);
    RunWithDialog(dialog, frame_->Pages(), [&] { inventory = frame_->Loader()(); });
    // The flag drops only after the first load returns, so every later load skips the dialog.
    gFirstLoad = false;
  } else {
    inventory = frame_->Loader()();
  }
  model_ = std::make_shared<FileTypeRecvListModel>(std::move(inventory));

  list_ = new CListView(this);
  list_->setObjectName(QStringLiteral("DeviceList"));
  Name(list_, LoadStr(283));
  adapter_ = new CListAdapter(model_, DeviceListColumns(), list_);
  // Each row's image is the strip tile at the index GetRowImage returns.
  adapter_->SetRowImages(DiskTypeImages());
  list_->SetAdapter(adapter_, kDeviceRowHeight);
  for (int row = 0; row < model_->GetRowCount(); ++row) {
    auto* cell = new QWidget(list_);
    auto* cellLayout = new QHBoxLayout(cell);
    cellLayout->setContentsMargins(8, 14, 8, 14);
    auto* scan = new QPushButton(LoadStr(384), cell);
    // Unique within the window: the button says which drive it scans.
    Name(scan, LoadStr(384) + QStringLiteral(" ") + model_->GetCellText(row, 0));
    // `row` is captured by value, so each button scans its own row.
    connect(scan, &QPushButton::clicked, this, [this, row] { ScanRow(row); });
    cellLayout->addWidget(scan);
    list_->setIndexWidget(adapter_->index(row, kOperationColumn), cell);
  }
  list_->setContextMenuPolicy(Qt::CustomContextMenu);
  connect(list_, &QWidget::customContextMenuRequested, this, [this](const QPoint& pos) {
    const QModelIndex index = list_->indexAt(pos);
    // A right-click on empty space falls back to the current row. RowMenu returns null for rows
    // without a source, and the unique_ptr deletes the menu after exec returns.
    const int row = index.isValid() ? index.row() : list_->currentIndex().row();
    std::unique_ptr<QMenu> menu(RowMenu(row));
    if (menu) menu->exec(list_->viewport()->mapToGlobal(pos));
  });
  listArea_->addWidget(list_);
  modeButton_->setChecked(true);
  update();
}

std::shared_ptr<ScannedSource> CHardDrivePage::SourceOfRow(int row) const {
  if (!model_ || row < 0 || row >= model_->GetRowCount()) return nullptr;
  const DeviceRow& r = model_->Row(row);
  auto source = std::make_shared<ScannedSource>();
  // The source shares ownership of the inventory, so its device pointer stays valid after the home
  // page reloads.
  source->owner = model_->Inventory();
  if (r.kind == 0) {
    source->device = r.disk->device.get();
    source->wholeDisk = true;
    source->name = model_->GetCellText(row, 0);
    source->diskNumber = r.disk->number;
    // Only a disk with a system name gets onSource, which is looked up from its /dev path.
    if (!r.disk->sysName.empty()) source->onSource = SourceRelationForPath("/dev/" + r.disk->sysName);
  } else {
    // A volume without a device gives no source, and its row cannot be scanned.
    if (!r.volume->device) return nullptr;
    source->device = r.volume->device.get();
    source->wholeDisk = false;
    source->mountPoint = FromU16(r.volume->mountPoint);
    // Volume names read "mount: label (file system)", with "*" in place of a missing mount point.
    source->name = QStringLiteral("%1: %2 (%3)")
                       .arg(source->mountPoint.isEmpty() ? QStringLiteral("*") : source->mountPoint,
                            SafeText(r.volume->label), FromU16(FileSystemTypeNameW(r.volume->fileSystem)));
    if (!r.volume->volumePath.empty()) source->onSource = SourceRelationForPath(ToUtf8(r.volume->volumePath));
  }
  return source;
}

void CHardDrivePage::ScanRow(int row) {
  if (!model_ || row < 0 || row >= model_->GetRowCount()) return;
  const DeviceRow& r = model_->Row(row);
  // On a disk row, any BitLocker volume, locked or unlocked, brings one notice and the scan still
  // goes ahead. A BitLocker volume row stops after its own notice.
  if (r.kind == 0) {
    for (const DriveListEntry* volume : model_->VolumesOfDisk(row)) {
      if (IsBitLocker(*volume) || IsUnlockedBitLocker(*volume)) {
        QMessageBox::information(frame_, GetConfig().ProductTitle(), LoadStr(388));
        break;
      }
    }
  } else if (IsBitLocker(*r.volume)) {
    QMessageBox::information(frame_, GetConfig().ProductTitle(), LoadStr(387));
    return;
  }
  auto source = SourceOfRow(row);
  if (!source) {
    // Reached when SourceOfRow gives nothing, such as a volume row with no device; the same text
    // is logged and shown.
    LogError("FullScan pDevice==NULL return");
    QMessageBox::information(frame_, GetConfig().ProductTitle(), QStringLiteral("FullScan pDevice==NULL return"));
    return;
  }
  frame_->ScanSource(std::move(source));
}

QMenu* CHardDrivePage::RowMenu(int row) {
  // A menu is made only for rows a source can be built from, and the caller owns it.
  if (!SourceOfRow(row)) return nullptr;
  auto* menu = new QMenu(this);
  Name(menu, model_->GetCellText(row, 0));
  QAction* image = menu->addAction(LoadStr(9300));
  image->setObjectName(QStringLiteral("CreateDiskImage"));
  connect(image, &QAction::triggered, this, [this, row] { CreateImageOfRow(row); });
  return menu;
}

void CHardDrivePage::CreateImageOfRow(int row) {
  if (auto source = SourceOfRow(row)) frame_->CreateDiskImage(std::move(source));
}

void CHardDrivePage::OpenImage() {
  const QString path = QFileDialog::getOpenFileName(frame_, LoadStr(9013), QString(),
                                                    LoadStr(9008) + QStringLiteral(";;") + LoadStr(9009));
  // A cancelled dialog returns an empty path, and nothing is opened.
  if (!path.isEmpty()) frame_->ScanImageFile(path);
}

}  // namespace zida::app
