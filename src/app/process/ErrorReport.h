#pragma once

#include <QByteArray>
#include <QDialog>
#include <QString>
#include <QVector>
#include <functional>

class QLabel;
class QPlainTextEdit;
class QTreeWidget;
class QTreeWidgetItem;

namespace zida::app {

// A file the error report can carry.
struct ReportFile {
  QString path;
  QString name;
  QString description;
  QString type;
  qint64 size = 0;
};

// "vyrlog.log" and "vyrdump0.dmp" in `folder`, each when it is a plain file
// (not a link) and not empty; none when the folder is not this user's alone.
// The files are read back the same way.
QVector<ReportFile> ListReportFiles(const QString& folder);
// Whole kilobytes, (size + 512) / 1024 but at least 1, grouped, then " KB ".
QString ReportSizeText(qint64 size);
// At most the first 65536 bytes of a report file as the viewer shows them:
// as text when the first 100 bytes hold fewer than 5 control bytes, else as
// a dump of 16 bytes a line.
QString FormatReportContent(const QByteArray& data);
// The program's file name with everything from its last dot replaced by ".zip".
QString ReportArchivePath(const QString& folder, const QString& programPath);
// Deflates each file that still exists into the archive under its bare name;
// the archive is made with the first file. Returns how many were added.
int WriteReportArchive(const QString& archivePath, const QVector<ReportFile>& files);

// The list of report files with their details and a viewer for each.
class CErrorReportContentsDlg : public QDialog {
  Q_OBJECT
 public:
  CErrorReportContentsDlg(const QVector<ReportFile>& files, QWidget* parent = nullptr);
  // Shows that row's file in the viewer, as a double click does.
  void ShowFile(int row);
  QTreeWidget* fileList() const { return list_; }
  QPlainTextEdit* viewer() const { return viewer_; }

 private:
  QVector<ReportFile> files_;
  QTreeWidget* list_ = nullptr;
  QLabel* fileName_ = nullptr;
  QLabel* fileDescription_ = nullptr;
  QPlainTextEdit* viewer_ = nullptr;
};

// The reporter's dialog.
class CErrorReportDlg : public QDialog {
  Q_OBJECT
 public:
  // Hands the report to the user's mail program; true when it took it.
  using Mailer = std::function<bool(const QString& to, const QString& subject, const QString& body,
                                    const QString& attachment)>;
  using MessageSink = std::function<void(const QString& text)>;

  static constexpr int kMaxDescription = 0x20000;
  static constexpr int kMaxBody = 65534;

  CErrorReportDlg(const QString& folder, const QString& programPath, QWidget* parent = nullptr);

  void SetMailer(Mailer mailer) { mailer_ = std::move(mailer); }
  void SetMessageSink(MessageSink sink) { messages_ = std::move(sink); }

  const QVector<ReportFile>& files() const { return files_; }
  QPlainTextEdit* descriptionEdit() const { return description_; }
  QString archivePath() const { return archivePath_; }

  void OpenContents();
  // "Send Error Report": true when the dialog closed.
  bool Send();

 private:
  void Message(const QString& text);

  QString programPath_;
  QString archivePath_;
  QVector<ReportFile> files_;
  QPlainTextEdit* description_ = nullptr;
  Mailer mailer_;
  MessageSink messages_;
};

// The reporter process: the dialog over the report folder, modal.
int RunReporter(const QString& folder);

// xdg-email with subject, body and attachment; true when it exited with 0.
bool SendWithXdgEmail(const QString& to, const QString& subject, const QString& body, const QString& attachment);

}  // namespace zida::app
