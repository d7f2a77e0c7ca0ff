/*
 * Guards and runs a file preview. PreviewRefusal picks a refusal message from the file's
 * properties, and CheckPreview shows it. PreviewFile reads the content synchronously under a wait
 * cursor, then opens the modal dialog, which takes over the buffer.
 */
#include "app/preview/Preview.h"

#include <QApplication>
#include <QMessageBox>

#include "app/Config.h"
#include "app/Page.h"
#include "app/Resources.h"
#include "app/browser/FileListModel.h"
#include "app/preview/ContentRead.h"
#include "app/preview/PreviewDialog.h"
#include "catalogue/FileNode.h"
#include "core/Log.h"

namespace zida::app {

uint32_t PreviewRefusal(const IFileProperties* p) {
  // The size is tested before the valid mask, so a zero size refuses even when the mask does not
  // mark the size as valid.
  if (!p || p->GetSize() == 0) return 231;
  const uint32_t mask = p->GetValidMask();
  // Without valid attributes the entry is allowed at once, and the size limit is not checked
  // either.
  if (!(mask & kValidAttributes)) return 0;
  if (p->GetAttributes() & kAttrDirectory) return 232;
  if (p->GetAttributes() & kAttrEncrypted) return 233;
  if (!(mask & kValidSize)) return 0;
  // The limit is inclusive: 0x5000000 bytes pass, one byte more gives 234.
  return p->GetSize() <= kMaxPreviewBytes ? 0 : 234;
}

bool CheckPreview(QWidget* parent, const CFileNode& file) {
  const uint32_t refusal = PreviewRefusal(file.GetProperties());
  if (refusal == 0) return true;
  QMessageBox::information(parent, GetConfig().ProductTitle(), LoadStr(refusal));
  return false;
}

void PreviewFile(QWidget* parent, CFileNode& file, IStorageDev& device) {
  if (!CheckPreview(parent, file)) return;
  std::string error;
  // The read runs here, as it must before the window can show; up to 80 MiB.
  QApplication::setOverrideCursor(Qt::WaitCursor);
  auto content = ReadContent(device, file, &error);
  // Restored before any message box, so the cursor is normal again whichever way the read ends.
  QApplication::restoreOverrideCursor();
  if (!content) {
    LogError("File preview: %s", error.c_str());
    QMessageBox box(QMessageBox::NoIcon, GetConfig().ProductTitle(), LoadStr(235), QMessageBox::Ok, parent);
    box.exec();
    return;
  }
  DRFilePreviewDlg dialog(parent, std::move(*content), DisplayName(file.GetProperties()));
  dialog.exec();
}

}  // namespace zida::app
