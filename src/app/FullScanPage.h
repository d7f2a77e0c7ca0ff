#pragma once

#include <functional>
#include <memory>
#include <set>
#include <vector>

#include "app/ListModel.h"
#include "app/Page.h"
#include "app/PartitionLayout.h"
#include "scan/CandidateChoice.h"

class QPushButton;

namespace zida::app {

class CHardDriveMainFrame;

// Option bits of the "Options" cell. FAT candidates: FAT1 (use copy 1) and
// FAT2 (use copy 2). NTFS candidates: the "$MFT Only" word itself.
enum PartitionOption : int { kOptionFat1 = 1, kOptionFat2 = 2, kOptionMftOnly = 1 };

// One box of a row's "Options" cell.
struct OptionBox {
  QString text;
  int bit = 0;
};

// The lost-partition list: the ranked candidates chosen by the listing rule,
// with their check boxes and scan options.
class FullScanPartitionListModel : public IListModel {
 public:
  enum Column { kName, kLabel, kStart, kSize, kSuggested, kOptions, kFiles, kFolders };

  // `ranked` outlives the model.
  FullScanPartitionListModel(const SearchedPartitionList& ranked, bool suggestedOnly, bool check);

  int GetRowCount() override { return static_cast<int>(rows_.size()); }
  QString GetCellText(int row, int column) override;
  uint64_t GetCellValue(int row, int column) override;
  int GetCellFlags(int row, int column) override;
  void SetCellFlags(int row, int column, int flags) override;
  int GetRowCheck(int row) override;
  void SetRowCheck(int row, int state) override;
  QColor GetRowColour(int row, bool selected) override;

  CSearchedPartitionInfo* Partition(int row) const;
  // The boxes a row's "Options" cell shows.
  std::vector<OptionBox> OptionBoxes(int row) const;
  // The checked candidates, in list order.
  std::vector<CSearchedPartitionInfo*> Checked() const;
  // What the layout view draws for a row.
  PartitionBlockInfo BlockInfo(int row) const;
  // Told of every change of a row's check box.
  std::function<void(int row, bool checked)> onCheckChanged;

 private:
  bool Valid(int row) const { return row >= 0 && static_cast<size_t>(row) < rows_.size(); }
  // "Partition %d %s": the row number from 1 and the file system.
  QString RowName(int row) const;
  std::vector<CandidateRow> rows_;
};

QVector<ColumnDesc> FullScanPartitionColumns();
inline constexpr int kPartitionRowHeight = 22;

// The page after a scan that recognised partitions: the candidates, where
// they lie, the choice, and "Next" to build their files' trees. It shares the
// scan's results (candidates, controllers, carved files) with the pages it
// opens; they go when the last of those pages goes.
class CHardDriveFullScanPage : public CDRPage {
  Q_OBJECT
 public:
  CHardDriveFullScanPage(std::shared_ptr<ScannedSource> source, CHardDriveMainFrame& frame);
  ~CHardDriveFullScanPage() override;

  bool CanLeave() override;
  // Command 102: the "Show More" toggle.
  void ShowMore(bool pressed);
  // Command 7003.
  void Next();
  // Command 7002.
  void Back();

  FullScanPartitionListModel& Model() { return *model_; }
  CListView* List() const { return list_; }
  CPartitionLayoutFrame* Layout() const { return layout_; }
  QPushButton* ShowMoreButton() const { return showMore_; }
  QPushButton* NextButton() const;
  const ScannedSource& Source() const { return *source_; }

 private:
  void Rebuild(bool suggestedOnly, bool check, const std::set<const CSearchedPartitionInfo*>& recheck);
  void OnRowCheck(int row, bool checked);
  void OnCurrentRowChanged(int row);
  void OnBlockClicked(const PartitionBlockInfo& info);

  std::shared_ptr<ScannedSource> source_;
  CHardDriveMainFrame& frame_;
  std::shared_ptr<FullScanPartitionListModel> model_;
  CListAdapter* adapter_ = nullptr;
  CListView* list_ = nullptr;
  CPartitionLayoutFrame* layout_ = nullptr;
  QPushButton* showMore_ = nullptr;
  CNavButtons* nav_ = nullptr;
};

// The layout view's record of a scanned source.
LayoutDevice LayoutDeviceOf(const ScannedSource& source);

}  // namespace zida::app
