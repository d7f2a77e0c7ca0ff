/*
 * Shows the candidates a partition scan ranked and lets the user pick which to open.
 * FullScanPartitionListModel wraps the rows chosen by ListCandidates and reads each cell from the
 * candidate record. It also edits the FAT copy and NTFS "$MFT Only" options in place on those
 * records. CHardDriveFullScanPage rebuilds model, adapter and option widgets together in Rebuild,
 * and mirrors every checked row as a block in the layout view through the model's onCheckChanged.
 * It keeps list and block selection in step, and Next builds the checked candidates' file tree and
 * pushes a file browser page.
 */
#include "app/FullScanPage.h"

#include <QCheckBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>
#include <cmath>

#include "app/Config.h"
#include "app/MainFrame.h"
#include "app/ProgressDialogs.h"
#include "app/PlainText.h"
#include "app/Resources.h"
#include "fat/FATSearchedPartitionInfo.h"
#include "ntfs/NTFSSearchController.h"

namespace zida::app {

namespace {

// Option box texts.
constexpr uint32_t kStrMftOnly = 9030, kStrFat1 = 9031, kStrFat2 = 9032;

CFATSearchedPartitionInfo* AsFat(CSearchedPartitionInfo* p) {
  // A null pointer or a record of another kind yields null, so one test covers both cases.
  return p && p->GetRecordKind() == kRecordFat ? static_cast<CFATSearchedPartitionInfo*>(p) : nullptr;
}

CSearchedNTFSPartitionInfo* AsNtfs(CSearchedPartitionInfo* p) {
  return p && p->GetRecordKind() == kRecordNtfs ? static_cast<CSearchedNTFSPartitionInfo*>(p) : nullptr;
}

uint64_t SaturatedBytes(uint64_t sectors) {
  // Any count above UINT64_MAX >> kSectorShift is reported as UINT64_MAX instead of being
  // converted, since shifting it by kSectorShift would not fit in 64 bits.
  return sectors > (UINT64_MAX >> kSectorShift) ? UINT64_MAX : SectorsToBytes(sectors);
}

}  // namespace

FullScanPartitionListModel::FullScanPartitionListModel(const SearchedPartitionList& ranked, bool suggestedOnly,
                                                       bool check)
    : rows_(ListCandidates(ranked, suggestedOnly, check)) {}

QString FullScanPartitionListModel::RowName(int row) const {
  const CSearchedPartitionInfo* p = Partition(row);
  if (!p) return {};
  // Row numbers count from 1, so row 0 fills the first field with "1" and the second with its file
  // system's name.
  return FormatText(LoadStr(334), {QString::number(row + 1), QString::fromUtf8(FileSystemTypeName(p->fileSystem))});
}

CSearchedPartitionInfo* FullScanPartitionListModel::Partition(int row) const {
  return Valid(row) ? rows_[static_cast<size_t>(row)].partition : nullptr;
}

QString FullScanPartitionListModel::GetCellText(int row, int column) {
  const CSearchedPartitionInfo* p = Partition(row);
  if (!p) return {};
  switch (column) {
    case kName:
      return RowName(row);
    case kLabel:
      // Only FAT records show a label; every other kind leaves the cell blank.
      return p->GetRecordKind() == kRecordFat ? SafeText(p->GetLabel()) : QString();
    case kStart:
      return QString::number(DisplayedStartLba(*p));
    case kSuggested:
      // The rank is multiplied by 100 and rounded; for example a rank of 0.857 shows "86%".
      return QString::number(std::lround(p->rank * 100)) + u'%';
    case kFiles:
      return QString::number(p->fileMatches);
    case kFolders:
      return QString::number(p->folderMatches);
    default:
      return {};
  }
}

uint64_t FullScanPartitionListModel::GetCellValue(int row, int column) {
  const CSearchedPartitionInfo* p = Partition(row);
  return p && column == kSize ? SaturatedBytes(p->totalSectors) : 0;
}

int FullScanPartitionListModel::GetCellFlags(int row, int column) {
  // Returns -1 for "no options" on any column but Options, and on any candidate that is neither
  // FAT (between kFsFat12 and kFsFat32) nor NTFS.
  if (column != kOptions) return -1;
  CSearchedPartitionInfo* p = Partition(row);
  if (auto* fat = AsFat(p); fat && fat->fileSystem >= kFsFat12 && fat->fileSystem <= kFsFat32) {
    // Record flags map to option bits; with both copy flags set, the result is kOptionFat1 |
    // kOptionFat2 = 3.
    return ((fat->flags & kFATUseCopy1) ? kOptionFat1 : 0) | ((fat->flags & kFATUseCopy2) ? kOptionFat2 : 0);
  }
  // The NTFS mftOnly word is returned as the flags unchanged, so the MFT box, whose bit is 1,
  // reads the word's lowest bit.
  if (auto* ntfs = AsNtfs(p); ntfs && ntfs->fileSystem == kFsNtfs) return static_cast<int>(ntfs->mftOnly);
  return -1;
}

void FullScanPartitionListModel::SetCellFlags(int row, int column, int flags) {
  if (column != kOptions) return;
  CSearchedPartitionInfo* p = Partition(row);
  if (auto* fat = AsFat(p); fat && fat->fileSystem >= kFsFat12 && fat->fileSystem <= kFsFat32) {
    // Both copy flags are cleared first, so a bit absent from `flags` turns its copy off; all
    // other flag bits are kept.
    fat->flags &= ~uint32_t(kFATUseCopy1 | kFATUseCopy2);
    if (flags & kOptionFat1) fat->flags |= kFATUseCopy1;
    if (flags & kOptionFat2) fat->flags |= kFATUseCopy2;
  } else if (auto* ntfs = AsNtfs(p); ntfs && ntfs->fileSystem == kFsNtfs) {
    // The whole flags value replaces the word, so turning the MFT box off stores 0.
    ntfs->mftOnly = static_cast<uint32_t>(flags);
  }
}

std::vector<OptionBox> FullScanPartitionListModel::OptionBoxes(int row) const {
  CSearchedPartitionInfo* p = Partition(row);
  std::vector<OptionBox> boxes;
  if (auto* fat = AsFat(p); fat && fat->fileSystem >= kFsFat12 && fat->fileSystem <= kFsFat32) {
    // A copy's box appears only when that copy was seen; an NTFS candidate gets its box only when
    // its MFT sector is known.
    if (fat->flags & kFATCopy1Seen) boxes.push_back({LoadStr(kStrFat1), kOptionFat1});
    if (fat->flags & kFATCopy2Seen) boxes.push_back({LoadStr(kStrFat2), kOptionFat2});
  } else if (auto* ntfs = AsNtfs(p); ntfs && ntfs->fileSystem == kFsNtfs && ntfs->mftSector != kUnknownSector) {
    boxes.push_back({LoadStr(kStrMftOnly), kOptionMftOnly});
  }
  return boxes;
}

int FullScanPartitionListModel::GetRowCheck(int row) {
  // An out-of-range row reports -1, meaning it has no check box.
  return Valid(row) ? (rows_[static_cast<size_t>(row)].checked ? 1 : 0) : -1;
}

void FullScanPartitionListModel::SetRowCheck(int row, int state) {
  if (!Valid(row)) return;
  // Any state other than 1 unchecks. An unchanged state returns before the callback, so listeners
  // hear only real changes.
  const bool checked = state == 1;
  bool& current = rows_[static_cast<size_t>(row)].checked;
  if (current == checked) return;
  current = checked;
  if (onCheckChanged) onCheckChanged(row, checked);
}

QColor FullScanPartitionListModel::GetRowColour(int row, bool selected) {
  const CSearchedPartitionInfo* p = Partition(row);
  // Suggested candidates draw green, except on a selected row, which keeps the dark colour.
  if (!selected && p && p->suggested == 1) return QColor(0, 160, 0);
  return QColor(30, 30, 30);
}

std::vector<CSearchedPartitionInfo*> FullScanPartitionListModel::Checked() const {
  std::vector<CSearchedPartitionInfo*> out;
  for (const CandidateRow& r : rows_)
    if (r.checked) out.push_back(r.partition);
  return out;
}

PartitionBlockInfo FullScanPartitionListModel::BlockInfo(int row) const {
  PartitionBlockInfo info;
  const CSearchedPartitionInfo* p = Partition(row);
  if (!p) return info;
  info.name = RowName(row);
  info.fileSystem = p->fileSystem;
  info.start = DisplayedStartLba(*p);
  // The end saturates: a start of UINT64_MAX - 10 with 20 sectors gives UINT64_MAX rather than a
  // wrapped 9.
  info.end = p->totalSectors > UINT64_MAX - info.start ? UINT64_MAX : info.start + p->totalSectors;
  info.rank = p->rank;
  info.rowIndex = row;
  return info;
}

QVector<ColumnDesc> FullScanPartitionColumns() {
  using K = ColumnKind;
  return {{LoadStr(296), K::kText, 150}, {LoadStr(189), K::kText, 120}, {LoadStr(297), K::kText, 80},
          {LoadStr(298), K::kSize, 80},  {LoadStr(299), K::kText, 80},  {LoadStr(300), K::kText, 120},
          {LoadStr(301), K::kText, 80},  {LoadStr(302), K::kText, 82}};
}

LayoutDevice LayoutDeviceOf(const ScannedSource& source) {
  LayoutDevice device;
  device.name = source.name;
  device.sectors = source.device ? source.device->GetSectorCount() : 0;
  // Kind 2 is a volume, 0 is a whole disk with a disk number, and 1 is a whole disk whose
  // diskNumber is below 0.
  device.kind = !source.wholeDisk ? 2 : source.diskNumber >= 0 ? 0 : 1;
  device.number = source.diskNumber;
  // A source with no mount point shows "*" as its letter, as the home page names it.
  device.letter = source.mountPoint.isEmpty() ? QStringLiteral("*") : source.mountPoint;
  return device;
}

CHardDriveFullScanPage::CHardDriveFullScanPage(std::shared_ptr<ScannedSource> source, CHardDriveMainFrame& frame)
    : source_(std::move(source)), frame_(frame) {
  setObjectName(QStringLiteral("FullScanPage"));
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  auto* head = new CHeadBar(false, this);
  showMore_ = new QPushButton(LoadStr(376), head);
  showMore_->setObjectName(QStringLiteral("ShowMore"));
  showMore_->setCheckable(true);
  Name(showMore_, showMore_->text());
  // The button is placed in the head bar's row only when that row is a horizontal layout;
  // otherwise it stays a child of the head bar with no place in any layout.
  if (auto* headRow = qobject_cast<QHBoxLayout*>(head->layout())) headRow->insertWidget(2, showMore_);
  connect(showMore_, &QPushButton::toggled, this, &CHardDriveFullScanPage::ShowMore);
  // A disk that shows signs of failing can still be copied from here.
  auto* image = new QPushButton(LoadStr(9300), head);
  image->setObjectName(QStringLiteral("CreateDiskImage"));
  Name(image, image->text());
  if (auto* headRow = qobject_cast<QHBoxLayout*>(head->layout())) headRow->insertWidget(3, image);
  // Hands the frame the same shared source this page was opened with.
  connect(image, &QPushButton::clicked, this, [this] { frame_.CreateDiskImage(source_); });
  layout->addWidget(head);

  auto* body = new QVBoxLayout;
  body->setContentsMargins(16, 0, 16, 12);
  body->setSpacing(4);
  auto* hint = new QLabel(LoadStr(292), this);
  hint->setFixedHeight(34);
  Name(hint, hint->text());
  body->addWidget(hint);

  layout_ = new CPartitionLayoutFrame(this);
  layout_->SetLayoutDevice(LayoutDeviceOf(*source_));
  connect(&layout_->Panel(), &CDiskBlock::BlockClicked, this, &CHardDriveFullScanPage::OnBlockClicked);
  body->addWidget(layout_);

  list_ = new CListView(this);
  list_->setObjectName(QStringLiteral("PartitionList"));
  Name(list_, LoadStr(292));
  body->addWidget(list_, 1);

  nav_ = new CNavButtons(this);
  nav_->next()->setToolTip(LoadStr(295));
  connect(nav_->next(), &QPushButton::clicked, this, &CHardDriveFullScanPage::Next);
  connect(nav_->back(), &QPushButton::clicked, this, &CHardDriveFullScanPage::Back);
  body->addWidget(nav_);
  layout->addLayout(body, 1);

  // The first fill lists suggested candidates only, checked as the listing rule decides, with
  // nothing carried over.
  Rebuild(true, true, {});
}

CHardDriveFullScanPage::~CHardDriveFullScanPage() {
  // The list goes first: its signals and option boxes reach this page's members.
  delete list_;
}

QPushButton* CHardDriveFullScanPage::NextButton() const { return nav_->next(); }

void CHardDriveFullScanPage::Rebuild(bool suggestedOnly, bool check,
                                     const std::set<const CSearchedPartitionInfo*>& recheck) {
  // The layout view's blocks belong to the old model's rows, so they are cleared before the new
  // model replaces it; the loop below adds back the checked rows.
  layout_->View().ClearRows();
  layout_->View().RelayoutRows();
  model_ = std::make_shared<FullScanPartitionListModel>(source_->session->Candidates(), suggestedOnly, check);
  // Set before the loop below, so that SetRowCheck calls made there reach OnRowCheck.
  model_->onCheckChanged = [this](int row, bool checked) { OnRowCheck(row, checked); };

  CListAdapter* old = adapter_;
  adapter_ = new CListAdapter(model_, FullScanPartitionColumns(), list_);
  list_->SetAdapter(adapter_, kPartitionRowHeight);
  // The old adapter is deleted only once the view holds the new one, so the view never points at a
  // freed adapter.
  delete old;
  // Connected after SetAdapter, to whichever selection model the view has at that point.
  connect(list_->selectionModel(), &QItemSelectionModel::currentRowChanged, this,
          [this](const QModelIndex& current) { OnCurrentRowChanged(current.isValid() ? current.row() : -1); });

  for (int row = 0; row < model_->GetRowCount(); ++row) {
    // Rows checked by the listing rule were checked in the constructor, before any callback was
    // set, so their blocks are added here directly.
    if (model_->GetRowCheck(row) == 1) OnRowCheck(row, true);
    // Rows in `recheck` go through SetRowCheck, which fires the callback. A row that is already
    // checked returns early there, so it still gets only one block.
    if (recheck.count(model_->Partition(row))) model_->SetRowCheck(row, 1);
    const std::vector<OptionBox> boxes = model_->OptionBoxes(row);
    if (boxes.empty()) continue;
    auto* cell = new QWidget(list_);
    auto* cellLayout = new QHBoxLayout(cell);
    cellLayout->setContentsMargins(4, 0, 4, 0);
    cellLayout->setSpacing(6);
    for (const OptionBox& box : boxes) {
      auto* option = new QCheckBox(box.text, cell);
      // Each box starts in step with the flags its record holds now.
      option->setChecked((model_->GetCellFlags(row, FullScanPartitionListModel::kOptions) & box.bit) != 0);
      // Unique within the window: the box says which row it belongs to.
      Name(option, box.text + QStringLiteral(" ") + model_->GetCellText(row, FullScanPartitionListModel::kName));
      const int bit = box.bit;
      connect(option, &QCheckBox::toggled, this, [this, row, bit](bool on) {
        // GetCellFlags returns -1 when a row has no options; clamping to 0 keeps -1's all-set bits
        // out of the stored flags.
        int flags = std::max(0, model_->GetCellFlags(row, FullScanPartitionListModel::kOptions));
        flags = on ? (flags | bit) : (flags & ~bit);
        model_->SetCellFlags(row, FullScanPartitionListModel::kOptions, flags);
      });
      cellLayout->addWidget(option);
    }
    cellLayout->addStretch(1);
    // The cell widget sits over its row's Options column as a child of the list.
    list_->setIndexWidget(adapter_->index(row, FullScanPartitionListModel::kOptions), cell);
  }
}

void CHardDriveFullScanPage::ShowMore(bool pressed) {
  std::set<const CSearchedPartitionInfo*> checked;
  // Checked rows are remembered by record address, and Rebuild matches the new rows against those
  // addresses.
  for (CSearchedPartitionInfo* p : model_->Checked()) checked.insert(p);
  // Pressed: every candidate; released: the suggested ones. Either way none
  // checked but those that were.
  Rebuild(!pressed, false, checked);
  // ShowMore can be called with a state the button does not show. The blocker stops setChecked
  // from emitting toggled, which would re-enter ShowMore.
  if (showMore_->isChecked() != pressed) {
    const QSignalBlocker quiet(showMore_);
    showMore_->setChecked(pressed);
  }
}

void CHardDriveFullScanPage::OnRowCheck(int row, bool checked) {
  const PartitionBlockInfo info = model_->BlockInfo(row);
  if (!checked) {
    layout_->View().RemoveBlock(info);
    return;
  }
  layout_->View().AddBlock(info);
  // A newly checked row that is also the current row has its block selected at once.
  if (list_->currentIndex().isValid() && list_->currentIndex().row() == row) layout_->Panel().Select(&info);
}

void CHardDriveFullScanPage::OnCurrentRowChanged(int row) {
  // With no current row, or one beyond the list, the panel's selection is cleared.
  if (row < 0 || row >= model_->GetRowCount()) {
    layout_->Panel().Select(nullptr);
    return;
  }
  const PartitionBlockInfo info = model_->BlockInfo(row);
  layout_->Panel().Select(&info);
}

void CHardDriveFullScanPage::OnBlockClicked(const PartitionBlockInfo& info) {
  // A block whose row index does not fit the current model is ignored.
  if (info.rowIndex < 0 || info.rowIndex >= model_->GetRowCount()) return;
  list_->setCurrentIndex(adapter_->index(info.rowIndex, 0));
  list_->scrollTo(adapter_->index(info.rowIndex, 0));
}

void CHardDriveFullScanPage::Next() {
  const std::vector<CSearchedPartitionInfo*> chosen = model_->Checked();
  const QString title = GetConfig().ProductTitle();
  // With nothing checked, or more than kMaxCheckedPartitions checked, the user is told and the
  // page stays.
  if (chosen.empty()) {
    QMessageBox::warning(this, title, LoadStr(303));
    return;
  }
  if (chosen.size() > kMaxCheckedPartitions) {
    QMessageBox::information(this, title, FormatText(LoadStr(304), {QString::number(kMaxCheckedPartitions)}));
    return;
  }
  ResultTree tree = BuildTreeWithWindow(&frame_, frame_.Pages(), *source_->session, chosen);
  // A close requested while the tree was being built is posted to run after this handler returns,
  // and the built tree is dropped.
  if (frame_.CloseRequested()) {
    QTimer::singleShot(0, &frame_, &QWidget::close);
    return;
  }
  if (tree.cancelled) return;  // what was built is gone; the choice stays
  // A build that finished without a root found no files; the user is told and stays on this page.
  if (!tree.root) {
    QMessageBox::information(this, title, LoadStr(106));
    return;
  }
  // The tree's root moves into the new page along with the shared source.
  frame_.Controller().Push(frame_.NewFileBrowserPage(std::move(tree.root), source_));
}

void CHardDriveFullScanPage::Back() {
  if (CanLeave()) frame_.Controller().Back();
}

bool CHardDriveFullScanPage::CanLeave() {
  // An empty list leaves at once; otherwise the user must confirm, and No is the default answer.
  if (model_->GetRowCount() == 0) return true;
  return QMessageBox::question(this, GetConfig().ProductTitle(), LoadStr(208), QMessageBox::Yes | QMessageBox::No,
                               QMessageBox::No) == QMessageBox::Yes;
}

}  // namespace zida::app
