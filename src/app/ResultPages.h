#pragma once

#include <memory>

#include "app/Page.h"

namespace zida::app {

class CDRRecModeController;

// What a scan recognised, until the lost-partition page takes this place:
// the ranked candidates, the suggested ones marked, with "Back".
class CCandidateListPage : public CDRPage {
  Q_OBJECT
 public:
  CCandidateListPage(std::shared_ptr<ScannedSource> source, CDRRecModeController& controller);
  bool CanLeave() override;
  const ScannedSource& Source() const { return *source_; }

 private:
  std::shared_ptr<ScannedSource> source_;
};

// Asks whether to leave a page with results (string 190).
bool AskLeaveResults(QWidget* parent);

}  // namespace zida::app
