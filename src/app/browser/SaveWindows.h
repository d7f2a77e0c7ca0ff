#pragma once

#include <QDialog>
#include <QString>
#include <QStringList>
#include <string>

#include "catalogue/RecoveryProgress.h"
#include "catalogue/RecoveryWriter.h"
#include "session/ScanSession.h"

class QFileSystemModel;
class QLabel;
class QLineEdit;
class QProgressBar;
class QPushButton;
class QTreeView;

namespace zida::app {

struct ScannedSource;

// Puts `values` in place of the "%s" and "%d" of a text in turn.
QString FillIn(const QString& format, const QStringList& values);
// Shows an engine's message (a refused check) in the chosen language.
void ShowMessage(QWidget* parent, const UserMessage& message);

// Saves the checked files below `root`: the destination window with its
// checks, the saving window over the writer's thread, then the summary.
void RecoverCheckedFiles(QWidget* parent, CFileSystemNode& root, const ScannedSource& source);

// Saves one file through a save-as dialog filtered by its type, with the
// checks that apply to one file, the saving window and the summary.
void RecoverOneFile(QWidget* parent, CFileNode& file, const ScannedSource& source);

// The checks' questions as the windows ask them, for `source`.
SaveCheckContext WindowCheckContext(QWidget* parent, const ScannedSource& source);

// Where the checked files go: the selection's totals, a folder tree, the
// chosen path with the space of its file system. OK runs every check before
// saving and stays open on a refusal.
class CSaveDestinationDialog : public QDialog {
  Q_OBJECT
 public:
  CSaveDestinationDialog(QWidget* parent, CFileSystemNode& root, SaveCheckContext checks);

  QString Destination() const;
  void SetDestination(const QString& path);
  QString SelectionText() const;
  QString SpaceText() const;

  void accept() override;

 private:
  void UpdateSpace();

  CFileSystemNode& root_;
  SaveCheckContext checks_;
  uint64_t required_ = 0;
  QLabel* selection_;
  QFileSystemModel* folders_;
  QTreeView* tree_;
  QLineEdit* path_;
  QLabel* space_;
};

// "Saving files": sizes, time left, elapsed time, the file being written and
// a bar; Cancel asks "Quit Saving?". Enter and Escape do not close it. The
// writer calls it on its own thread; what it shows reaches the window as
// queued calls.
class CSavingDialog : public QDialog, public IFileRecoverCallback {
  Q_OBJECT
 public:
  explicit CSavingDialog(QWidget* parent);

  int BeginRecovery(uint32_t files, uint64_t bytes) override { return progress_.BeginRecovery(files, bytes); }
  int FileDone(uint32_t count) override { return progress_.FileDone(count); }
  int AddBytes(uint64_t bytes) override { return progress_.AddBytes(bytes); }
  int SubtractBytes(uint32_t bytes) override { return progress_.SubtractBytes(bytes); }
  int BeginFile(std::u16string_view name) override { return progress_.BeginFile(name); }
  int Poll() override { return progress_.Poll(); }

  // True when the user chose to quit (the writer stops at its next call).
  Q_INVOKABLE bool AskCancel();
  CRecoveryProgress& Progress() { return progress_; }

 protected:
  void reject() override {}
  void keyPressEvent(QKeyEvent* event) override;
  void closeEvent(QCloseEvent* event) override;

 private:
  void Show(const RecoveryProgressView& view);

  CRecoveryProgress progress_;
  QLabel* saved_;
  QLabel* left_;
  QLabel* elapsed_;
  QLabel* file_;
  QProgressBar* bar_;
  QPushButton* cancel_;
};

// The outcome: the summary lines, the files that could not be saved with
// why, and the destination folder as a button that opens it.
class CSaveSummaryDialog : public QDialog {
  Q_OBJECT
 public:
  CSaveSummaryDialog(QWidget* parent, const std::vector<NumberedText>& lines, const RecoverySummary& summary,
                     const QString& folder);
  QStringList Lines() const { return lines_; }
  QStringList FailedFiles() const { return failed_; }
  QStringList IncompleteFiles() const { return incomplete_; }
  QPushButton* OpenFolderButton() const { return open_; }

 private:
  QStringList lines_;
  QStringList failed_;
  QStringList incomplete_;
  QPushButton* open_;
};

}  // namespace zida::app
