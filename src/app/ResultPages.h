#pragma once

#include <memory>

#include "app/Page.h"

class QTreeWidget;
class QTreeWidgetItem;

namespace zida::app {

class CDRRecModeController;

// The found files as a tree, until the file browser takes this place.
class CResultTreePage : public CDRPage {
  Q_OBJECT
 public:
  CResultTreePage(std::unique_ptr<CFileSystemNode> root, std::shared_ptr<ScannedSource> source,
                  CDRRecModeController& controller);
  ~CResultTreePage() override;
  bool CanLeave() override;
  CFileSystemNode* Root() const { return root_.get(); }
  QTreeWidget* Tree() const { return tree_; }

 private:
  void Fill(QTreeWidgetItem* item, CFileNode* node);

  std::shared_ptr<ScannedSource> source_;
  std::unique_ptr<CFileSystemNode> root_;
  QTreeWidget* tree_;
};

// Asks whether to leave a page with results (string 190).
bool AskLeaveResults(QWidget* parent);

}  // namespace zida::app
