/*
 * Builds the window that shows a disk copy in progress, and the function that checks a
 * destination, runs the copy under that window and reports how it went. The copy calls OnProgress
 * on its own thread, which queues Show onto the window's thread, so the labels are only touched
 * there. IsCancelled reads an atomic flag that AskCancel sets only after the user confirms.
 * CreateDiskImageWithWindow returns an outcome the caller uses to decide whether to scan the new
 * image.
 */
#include "app/ImagingWindow.h"

#include <QGridLayout>
#include <QLabel>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>

#include "app/Config.h"
#include "app/ListModel.h"
#include "app/Page.h"
#include "app/ProgressDialogs.h"
#include "app/Resources.h"
#include "app/browser/SaveWindows.h"
#include "core/Text.h"

namespace zida::app {

CImagingDialog::CImagingDialog(QWidget* parent) : QDialog(parent) {
  setWindowTitle(LoadStr(9301));
  setObjectName(QStringLiteral("ImagingWindow"));
  Name(this, LoadStr(9301));
  // Captions and values sit in pairs, two pairs per row over rows 0 to 2; the bar spans all four
  // columns of row 3, and Cancel sits in the last column of row 4.
  auto* grid = new QGridLayout(this);
  // Each figure is read aloud with its caption as name and the figure as value.
  auto figure = [&](uint32_t caption, int row, int column) {
    auto* label = new QLabel(LoadStr(caption), this);
    Name(label, label->text());
    auto* value = new QLabel(QStringLiteral("-"), this);
    Name(value, LoadStr(caption), value->text());
    grid->addWidget(label, row, column);
    grid->addWidget(value, row, column + 1);
    return value;
  };
  // Each call puts its value one column right of its caption, so columns 0 and 1 form one pair and
  // columns 2 and 3 the other.
  copied_ = figure(9302, 0, 0);
  bad_ = figure(9303, 0, 2);
  remaining_ = figure(9304, 1, 0);
  speed_ = figure(9305, 1, 2);
  elapsed_ = figure(9021, 2, 0);
  left_ = figure(9022, 2, 2);
  bar_ = new QProgressBar(this);
  // The bar counts thousandths of the total because Show scales the done fraction by 1000; for
  // example, 250 of 1000 bytes done sets 250.
  bar_->setRange(0, 1000);
  bar_->setValue(0);
  bar_->setTextVisible(false);
  Name(bar_, LoadStr(9301), LoadStr(9301));
  cancel_button_ = new QPushButton(LoadStr(9023), this);
  Name(cancel_button_, LoadStr(9023));
  grid->addWidget(bar_, 3, 0, 1, 4);
  grid->addWidget(cancel_button_, 4, 3);
  setMinimumWidth(560);
  connect(cancel_button_, &QPushButton::clicked, this, &CImagingDialog::AskCancel);
}

void CImagingDialog::OnProgress(const ImagingProgress& progress) {
  // Runs on the copy thread. The progress is captured by value, so the queued call holds its own
  // copy after this returns.
  QMetaObject::invokeMethod(this, [this, progress] { Show(progress); }, Qt::QueuedConnection);
}

void CImagingDialog::Show(const ImagingProgress& p) {
  const auto set = [](QLabel* label, const QString& text) {
    label->setText(text);
    label->setAccessibleDescription(text);
  };
  set(copied_, SizeText(p.rescuedBytes));
  set(bad_, SizeText(p.badBytes));
  set(remaining_, SizeText(p.pendingBytes));
  set(speed_, SizeText(static_cast<uint64_t>(p.bytesPerSecond)) + QStringLiteral("/s"));
  set(elapsed_, QString::fromStdString(ImagingTimeText(p.elapsedSeconds)));
  set(left_, QString::fromStdString(ImagingTimeText(p.secondsLeft)));
  // With no total the bar stays at 0 instead of dividing by zero; for example, a total of 1000
  // with 250 pending gives 0.75, shown as 750.
  const double done = p.totalBytes ? static_cast<double>(p.totalBytes - p.pendingBytes) / p.totalBytes : 0;
  bar_->setValue(static_cast<int>(done * 1000));
}

bool CImagingDialog::AskCancel() {
  // Once the copy has been told to stop, a later request asks nothing and still reports true.
  if (cancel_.load()) return true;
  // No is the default button, so only an explicit Yes stops the copy.
  if (QMessageBox::question(this, windowTitle(), LoadStr(9311), QMessageBox::Yes | QMessageBox::No,
                            QMessageBox::No) != QMessageBox::Yes) {
    return false;
  }
  // The flag is atomic because the copy thread polls it through IsCancelled; the button is
  // disabled so Cancel is not offered twice.
  cancel_.store(true);
  cancel_button_->setEnabled(false);
  setWindowTitle(LoadStr(187));
  return true;
}

QStringList CImagingDialog::Figures() const {
  return {copied_->text(), bad_->text(), remaining_->text(), speed_->text(), elapsed_->text(), left_->text()};
}

DiskImageOutcome CreateDiskImageWithWindow(QWidget* mainWindow, QWidget* blocked, IStorageDev& device,
                                           const QString& imagePath, const DestinationOnSource& onSource) {
  DiskImageOutcome outcome;
  outcome.image = imagePath;
  // The map path is fixed before the copy, so the copy and the final message name the same file.
  outcome.map = QString::fromStdString(DefaultMapPath(imagePath.toStdString()));

  SaveCheckContext context;
  context.isOnSource = onSource;
  context.confirmOnSource = [mainWindow](const UserMessage& question) {
    return QMessageBox::question(mainWindow, GetConfig().ProductTitle(), LoadStr(question.number),
                                 QMessageBox::Yes | QMessageBox::No, QMessageBox::No) == QMessageBox::Yes;
  };
  // The check gets the device's full size in bytes; confirmOnSource is how it asks a yes/no
  // question, and that question defaults to No.
  const SaveCheckResult check =
      CheckBeforeWritingImage(imagePath.toStdU16String(), SectorsToBytes(device.GetSectorCount()), context);
  // A refused check makes no copy; the returned outcome keeps made and scan false.
  if (!check.Go()) {
    ShowMessage(mainWindow, check.message);
    return outcome;
  }

  ImagingOptions options;
  options.commandLine = "zida image " + imagePath.toStdString();
  ImagingResult result;
  CImagingDialog dialog(mainWindow);
  // The dialog is the copy's progress and cancel callback; result is captured by reference and
  // read only after RunWithDialog returns.
  RunWithDialog(dialog, blocked, [&] {
    result = CopyToImage(device, imagePath.toStdString(), outcome.map.toStdString(), options, &dialog);
  });

  QMessageBox box(mainWindow);
  box.setWindowTitle(GetConfig().ProductTitle());
  box.setTextFormat(Qt::PlainText);  // the error names paths
  QPushButton* scan = nullptr;
  // Any outcome other than kFailed counts as made, and only then is the scan button offered.
  if (result.outcome == ImagingOutcome::kFailed) {
    box.setIcon(QMessageBox::Warning);
    box.setText(LoadStr(9310) + QStringLiteral("\n") + QString::fromStdString(result.error));
  } else {
    outcome.made = true;
    box.setIcon(QMessageBox::Information);
    // A finished copy reports unreadable data in 512-byte sectors; for example, 4096 bad bytes
    // fills in 8.
    box.setText((result.outcome == ImagingOutcome::kFinished
                     ? FillIn(LoadStr(9307), {QString::number(result.progress.badBytes / 512)})
                     : LoadStr(9308)) +
                QStringLiteral("\n\n") + imagePath + QStringLiteral("\n") + outcome.map);
    scan = box.addButton(LoadStr(9309), QMessageBox::AcceptRole);
    Name(scan, LoadStr(9309));
  }
  box.addButton(QMessageBox::Close);
  box.exec();
  // scan stays null on failure, so outcome.scan is true only when the scan button existed and was
  // the one clicked.
  outcome.scan = scan && box.clickedButton() == scan;
  return outcome;
}

}  // namespace zida::app
