/*
 * Lists, shows, packs and mails the files of an error report from one folder. ListReportFiles
 * picks the log and the first crash dump when they are non-empty. CErrorReportDlg shows them and
 * takes a description. Send packs them with WriteReportArchive and hands the archive to the
 * mailer, which is SendWithXdgEmail unless SetMailer replaced it. Each file, including the
 * archive, is reached by first opening the folder through OpenOwnFolder and then the name inside
 * it, so a folder that fails that check yields no list, no contents and no archive.
 */
#include "app/process/ErrorReport.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zip.h>

#include <QApplication>
#include <QDialogButtonBox>
#include <QFile>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLocale>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QProcess>
#include <QPushButton>
#include <QStyle>
#include <QTreeWidget>
#include <QVBoxLayout>
#include <cstdio>

#include "app/Config.h"
#include "core/ByteReader.h"
#include "core/SafeFiles.h"

namespace zida::app {

namespace {

// The viewer reads at most this many bytes of a file, and FormatReportContent cuts its input to
// the same size.
constexpr qint64 kViewBytes = 65536;
// Only this many leading bytes decide between text and dump; at 4 or fewer control bytes among
// them, the data shows as text.
constexpr int kTextTestBytes = 100;
constexpr int kMaxControlBytes = 5;

// Through the int8_t cast, every byte from 0x80 up is negative and counts as control, just like
// bytes below 32 and 127. Tab, newline, vertical tab, form feed and carriage return (9 to 13) are
// the only low bytes let through, so 0xC3 counts but '\n' does not.
bool IsControlByte(uint8_t byte) {
  const auto value = static_cast<int8_t>(byte);
  if (byte >= 9 && byte <= 13) return false;
  return value < 32 || value == 127;
}

// Unlike IsControlByte, no byte from 9 to 13 is exempt, so a tab or newline also prints as '.', as
// does every byte from 0x80 up.
QChar DumpChar(uint8_t byte) {
  const auto value = static_cast<int8_t>(byte);
  return value < 32 || value == 127 ? QChar(u'.') : QChar(static_cast<char16_t>(byte));
}

// Report files live in a folder that must be this user's alone; it is
// opened once per use, and nothing in it is reached through a link.
int OpenReportFolder(const QString& folder) { return OpenOwnFolder(QFile::encodeName(folder).toStdString(), false); }

// On success `in` owns the descriptor and closes it itself. On failure nothing is left open. The
// folder descriptor is only needed for the openat-style lookup and is closed at once either way.
bool OpenReportFile(const ReportFile& file, QFile& in) {
  const QFileInfo info(file.path);
  const int dir = OpenReportFolder(info.path());
  const int fd = OpenFileIn(dir, QFile::encodeName(info.fileName()).constData());
  if (dir >= 0) ::close(dir);
  if (fd < 0) return false;
  // If QFile refuses the descriptor it does not take ownership, so it is closed here by hand.
  if (in.open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) return true;
  ::close(fd);
  return false;
}

// Installed as minizip's open callback, so the archive file is created inside the checked folder
// rather than by path. Any open that lacks the create flag gets nullptr and fails.
voidpf ZCALLBACK CreateArchive(voidpf, const void* filename, int mode) {
  if (!(mode & ZLIB_FILEFUNC_MODE_CREATE)) return nullptr;
  const QFileInfo info(QFile::decodeName(static_cast<const char*>(filename)));
  const int dir = OpenReportFolder(info.path());
  const int fd = CreateFileIn(dir, QFile::encodeName(info.fileName()).constData(), O_RDWR);
  if (dir >= 0) ::close(dir);
  if (fd < 0) return nullptr;
  FILE* file = ::fdopen(fd, "w+b");
  // fdopen failed, so the descriptor has no FILE to own it and must be closed here; a successful
  // FILE closes it when minizip closes the stream.
  if (!file) ::close(fd);
  return file;
}

// The candidate table's literals are read as UTF-8.
QString Setting(const char* text) { return QString::fromUtf8(text); }

}  // namespace

// Order is fixed: the log comes first, then the dump, and an absent one is skipped. Only the name
// vyrdump0.dmp is looked for.
QVector<ReportFile> ListReportFiles(const QString& folder) {
  struct Candidate {
    const char* name;
    const char* description;
    const char* type;
  } const candidates[] = {{"vyrlog.log", "log file", "Text Document"}, {"vyrdump0.dmp", "crash dump file", "DMP File"}};
  QVector<ReportFile> files;
  const int dir = OpenReportFolder(folder);
  if (dir < 0) return files;
  for (const auto& c : candidates) {
    const int fd = OpenFileIn(dir, c.name);
    struct stat st {};
    // The file's size is taken from the opened descriptor, so the listed size belongs to the file
    // that was actually opened. A zero-length file is left out.
    const bool listed = fd >= 0 && ::fstat(fd, &st) == 0 && st.st_size > 0;
    if (fd >= 0) ::close(fd);
    if (!listed) continue;
    // The path is rebuilt from the folder given, so later reads go through OpenReportFile and the
    // folder check again.
    files.push_back({folder + u'/' + Setting(c.name), Setting(c.name), Setting(c.description), Setting(c.type),
                     static_cast<qint64>(st.st_size)});
  }
  ::close(dir);
  return files;
}

// It rounds to the nearest kilobyte with a floor of 1. For example, 0 or 100 bytes give "1 KB ",
// 1535 gives 1, 1536 gives 2, and large counts get the locale's grouping.
QString ReportSizeText(qint64 size) {
  qint64 kb = (size + 512) / 1024;
  if (kb < 1) kb = 1;
  return QLocale().toString(kb) + QStringLiteral(" KB ");
}

// An empty input fails the text test on its 100 zero bytes and yields an empty string, because the
// dump loop never runs.
QString FormatReportContent(const QByteArray& data) {
  const QByteArray shown = data.left(kViewBytes);
  // Room past the end reads as zero bytes, for the test and the last line.
  QByteArray buffer = shown;
  // Every dump line reads up to offset+15, and the last line starts at most at size-1, so 32 zero
  // bytes keep each U32 and U8 read inside the buffer.
  buffer.append(32, '\0');
  // Padding zeros count as control bytes. Any input up to 95 bytes long therefore has at least 5
  // of them among the first 100 and shows as a dump, while a 96-byte text gets only 4 and shows as
  // text.
  if (buffer.size() < kTextTestBytes) buffer.append(kTextTestBytes - buffer.size(), '\0');
  const auto* bytes = reinterpret_cast<const uint8_t*>(buffer.constData());

  int controls = 0;
  for (int i = 0; i < kTextTestBytes; ++i) controls += IsControlByte(bytes[i]) ? 1 : 0;
  // Only the cut-down bytes are decoded, not the zero padding.
  if (controls < kMaxControlBytes) return QString::fromLocal8Bit(shown);

  const ByteReader reader(bytes, static_cast<size_t>(buffer.size()));
  QString out;
  // Each line is the offset, four 32-bit words and 16 characters. For example, the second line
  // begins "0x00000010: ". A last partial line shows padding zeros past the data.
  for (qint64 offset = 0; offset < shown.size(); offset += 16) {
    out += QString::asprintf("0x%08x: ", static_cast<unsigned>(offset));
    for (int w = 0; w < 4; ++w) out += QString::asprintf("%08x ", reader.U32(static_cast<size_t>(offset + w * 4)));
    for (int i = 0; i < 16; ++i) out += DumpChar(reader.U8(static_cast<size_t>(offset + i)));
    out += u'\n';
  }
  return out;
}

// The name is cut at its last dot. For example, "zida.bin" gives "<folder>/zida.zip", "zida" gives
// "<folder>/zida.zip" and ".x" gives "<folder>/.zip".
QString ReportArchivePath(const QString& folder, const QString& programPath) {
  QString name = QFileInfo(programPath).fileName();
  const qsizetype dot = name.lastIndexOf(u'.');
  if (dot >= 0) name.truncate(dot);
  return folder + u'/' + name + QStringLiteral(".zip");
}

// The archive is opened lazily, at the first report file that opens, so no archive file is made
// when none can be read. A file that fails to open or to start an entry is skipped, not fatal.
int WriteReportArchive(const QString& archivePath, const QVector<ReportFile>& files) {
  zipFile zip = nullptr;
  int added = 0;
  zlib_filefunc64_def io;
  fill_fopen64_filefunc(&io);
  io.zopen64_file = CreateArchive;
  const QByteArray zipName = QFile::encodeName(archivePath);
  for (const ReportFile& file : files) {
    QFile in;
    if (!OpenReportFile(file, in)) continue;
    if (!zip) {
      zip = zipOpen2_64(zipName.constData(), APPEND_STATUS_CREATE, nullptr, &io);
      // If creation fails, nothing has been added yet, so 0 is the full result.
      if (!zip) return 0;
    }
    zip_fileinfo info {};
    const QByteArray entry = file.name.toUtf8();
    if (zipOpenNewFileInZip64(zip, entry.constData(), &info, nullptr, 0, nullptr, 0, nullptr, Z_DEFLATED,
                              Z_DEFAULT_COMPRESSION, in.size() >= 0xffffffffLL ? 1 : 0) != ZIP_OK) {
      continue;
    }
    bool ok = true;
    // The loop is capped at 2^24 reads of 64 KiB, that is 1 TiB per file. The normal exit is the
    // empty read at end of file.
    for (int guard = 0; guard < (1 << 24); ++guard) {
      const QByteArray chunk = in.read(1 << 16);
      if (chunk.isEmpty()) break;
      if (zipWriteInFileInZip(zip, chunk.constData(), static_cast<unsigned>(chunk.size())) != ZIP_OK) {
        ok = false;
        break;
      }
    }
    // A file counts only when both its data and its entry close succeeded.
    if (zipCloseFileInZip(zip) == ZIP_OK && ok) ++added;
  }
  // A failed final close makes the whole archive count as not written, even when entries were
  // added.
  if (zip && zipClose(zip, nullptr) != ZIP_OK) return 0;
  return added;
}

// The attachment flag is left out when no archive was made. The recipient goes last, after the
// options.
bool SendWithXdgEmail(const QString& to, const QString& subject, const QString& body, const QString& attachment) {
  QStringList args{QStringLiteral("--utf8"), QStringLiteral("--subject"), subject, QStringLiteral("--body"), body};
  if (!attachment.isEmpty()) args << QStringLiteral("--attach") << attachment;
  args << to;
  QProcess process;
  process.start(QStringLiteral("xdg-email"), args);
  // Each wait has its own limit: 10 s to start and 120 s to finish. A run that times out is killed
  // and reported as not sent.
  if (!process.waitForStarted(10000)) return false;
  // xdg-email hands over to the mail program and returns; a stuck one is
  // not waited for without end.
  if (!process.waitForFinished(120000)) {
    process.kill();
    process.waitForFinished(1000);
    return false;
  }
  // A crash or a non-zero exit both mean the mail program did not take the report.
  return process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
}

// ------------------------------------------------------------ contents

CErrorReportContentsDlg::CErrorReportContentsDlg(const QVector<ReportFile>& files, QWidget* parent)
    : QDialog(parent), files_(files) {
  setWindowTitle(QStringLiteral("Error Report Contents"));
  setAccessibleName(windowTitle());
  auto* layout = new QVBoxLayout(this);
  auto* intro = new QLabel(QStringLiteral("The following files will be included in this error report:"), this);
  intro->setAccessibleName(intro->text());
  layout->addWidget(intro);

  list_ = new QTreeWidget(this);
  list_->setAccessibleName(QStringLiteral("Report files"));
  list_->setRootIsDecorated(false);
  list_->setHeaderLabels({QStringLiteral("Name"), QStringLiteral("Description"), QStringLiteral("Type"),
                          QStringLiteral("Size")});
  for (const ReportFile& f : files_) {
    // Rows are added in the order of files_, so a row index from the tree is also an index into
    // files_, which ShowFile relies on.
    auto* item = new QTreeWidgetItem(list_, {f.name, f.description, f.type, ReportSizeText(f.size)});
    item->setTextAlignment(3, Qt::AlignRight | Qt::AlignVCenter);
  }
  list_->header()->setSectionResizeMode(QHeaderView::ResizeToContents);
  list_->header()->setStretchLastSection(false);
  list_->header()->setSectionResizeMode(1, QHeaderView::Stretch);
  layout->addWidget(list_);

  fileName_ = new QLabel(this);
  fileName_->setAccessibleName(QStringLiteral("File name"));
  fileName_->setAccessibleDescription(QStringLiteral("The name of the file shown below"));
  fileDescription_ = new QLabel(this);
  fileDescription_->setAccessibleName(QStringLiteral("File description"));
  fileDescription_->setAccessibleDescription(QStringLiteral("What the file shown below holds"));
  layout->addWidget(fileName_);
  layout->addWidget(fileDescription_);

  viewer_ = new QPlainTextEdit(this);
  viewer_->setReadOnly(true);
  viewer_->setLineWrapMode(QPlainTextEdit::NoWrap);
  viewer_->setFont(QFont(QStringLiteral("monospace")));
  viewer_->setAccessibleName(QStringLiteral("File contents"));
  layout->addWidget(viewer_, 1);

  auto* buttons = new QDialogButtonBox(this);
  QPushButton* close = buttons->addButton(QStringLiteral("Close"), QDialogButtonBox::RejectRole);
  close->setAccessibleName(close->text());
  connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
  layout->addWidget(buttons);

  connect(list_, &QTreeWidget::itemDoubleClicked, this,
          [this](QTreeWidgetItem* item, int) { ShowFile(list_->indexOfTopLevelItem(item)); });
  resize(620, 460);
}

void CErrorReportContentsDlg::ShowFile(int row) {
  // Out-of-range rows, including -1 for an item not in the list, leave the viewer unchanged.
  if (row < 0 || row >= files_.size()) return;
  const ReportFile& f = files_[row];
  fileName_->setText(f.name);
  fileDescription_->setText(f.description);
  QFile in;
  QByteArray data;
  // A file that can no longer be opened leaves data empty, and the viewer is then cleared.
  if (OpenReportFile(f, in)) data = in.read(kViewBytes);
  viewer_->setPlainText(FormatReportContent(data));
}

// ------------------------------------------------------------ reporter

CErrorReportDlg::CErrorReportDlg(const QString& folder, const QString& programPath, QWidget* parent)
    : QDialog(parent),
      programPath_(programPath),
      archivePath_(ReportArchivePath(folder, programPath)),
      files_(ListReportFiles(folder)),
      mailer_(SendWithXdgEmail) {
  QString product = GetConfig().ProductTitle();
  // An empty product title falls back to the full program path, both in the title and in the
  // header text.
  if (product.isEmpty()) product = programPath;
  setWindowTitle(product);
  setAccessibleName(windowTitle());

  auto* layout = new QVBoxLayout(this);
  auto* head = new QHBoxLayout;
  auto* icon = new QLabel(this);
  icon->setPixmap(style()->standardIcon(QStyle::SP_MessageBoxWarning).pixmap(32, 32));
  icon->setAccessibleName(QStringLiteral("Warning"));
  auto* header = new QLabel(
      QStringLiteral("%1 has encountered a problem and needs to close.  We are sorry for the inconvenience.")
          .arg(product),
      this);
  header->setWordWrap(true);
  header->setAccessibleName(header->text());
  head->addWidget(icon, 0, Qt::AlignTop);
  head->addWidget(header, 1);
  layout->addLayout(head);

  auto* listLabel = new QLabel(QStringLiteral("This error report includes these files:"), this);
  listLabel->setAccessibleName(listLabel->text());
  layout->addWidget(listLabel);
  auto* list = new QTreeWidget(this);
  list->setAccessibleName(QStringLiteral("Files in the report"));
  list->setRootIsDecorated(false);
  list->setHeaderLabels({QStringLiteral("Name"), QStringLiteral("Size")});
  for (const ReportFile& f : files_) {
    auto* item = new QTreeWidgetItem(list, {f.name, ReportSizeText(f.size)});
    item->setTextAlignment(1, Qt::AlignRight | Qt::AlignVCenter);
  }
  list->header()->setStretchLastSection(false);
  list->header()->setSectionResizeMode(0, QHeaderView::Stretch);
  list->header()->setSectionResizeMode(1, QHeaderView::ResizeToContents);
  list->setMaximumHeight(90);
  layout->addWidget(list);

  auto* contentsRow = new QHBoxLayout;
  auto* contentsLabel = new QLabel(QStringLiteral("To see what data this error report contains,"), this);
  contentsLabel->setAccessibleName(contentsLabel->text());
  auto* clickHere = new QPushButton(QStringLiteral("Click Here."), this);
  clickHere->setFlat(true);
  clickHere->setCursor(Qt::PointingHandCursor);
  clickHere->setStyleSheet(QStringLiteral("QPushButton { color: palette(link); text-decoration: underline; }"));
  clickHere->setAccessibleName(clickHere->text());
  contentsRow->addWidget(contentsLabel);
  contentsRow->addWidget(clickHere);
  contentsRow->addStretch(1);
  layout->addLayout(contentsRow);

  auto* descLabel =
      new QLabel(QStringLiteral("Please tell us what you were doing when the problem happened (optional):"), this);
  descLabel->setAccessibleName(descLabel->text());
  layout->addWidget(descLabel);
  description_ = new QPlainTextEdit(this);
  description_->setAccessibleName(QStringLiteral("Problem description"));
  descLabel->setBuddy(description_);
  layout->addWidget(description_, 1);
  connect(description_, &QPlainTextEdit::textChanged, this, [this] {
    // A pasted text longer than the field takes is cut at its limit.
    const QString text = description_->toPlainText();
    if (text.size() <= kMaxDescription) return;
    // Without the blocker, setPlainText would fire textChanged again and re-enter this handler.
    QSignalBlocker block(description_);
    // The text is cut to kMaxDescription (131072) characters, and the cursor is moved to the end,
    // after the kept text.
    description_->setPlainText(text.left(kMaxDescription));
    description_->moveCursor(QTextCursor::End);
  });

  auto* buttons = new QDialogButtonBox(this);
  QPushButton* send = buttons->addButton(QStringLiteral("Send Error Report"), QDialogButtonBox::AcceptRole);
  QPushButton* dontSend = buttons->addButton(QStringLiteral("Don't Send"), QDialogButtonBox::RejectRole);
  send->setAccessibleName(send->text());
  dontSend->setAccessibleName(dontSend->text());
  send->setDefault(true);
  layout->addWidget(buttons);

  connect(clickHere, &QPushButton::clicked, this, &CErrorReportDlg::OpenContents);
  connect(send, &QPushButton::clicked, this, [this] { Send(); });
  connect(dontSend, &QPushButton::clicked, this, &QDialog::reject);
  resize(520, 420);
}

// The contents dialog gets its own copy of the list and runs modally over this one.
void CErrorReportDlg::OpenContents() {
  CErrorReportContentsDlg contents(files_, this);
  contents.exec();
}

// A sink set through SetMessageSink takes every message in place of the message box.
void CErrorReportDlg::Message(const QString& text) {
  if (messages_) {
    messages_(text);
    return;
  }
  QMessageBox::information(this, GetConfig().ProductTitle(), text);
}

bool CErrorReportDlg::Send() {
  // The archive is written before the description is checked, so an empty send still creates the
  // archive when any file can be read.
  const int added = WriteReportArchive(archivePath_, files_);
  const QString description = description_->toPlainText();
  // With no attached file and no text there is nothing to send. The dialog stays open and false is
  // returned.
  if (added == 0 && description.isEmpty()) {
    Message(QStringLiteral("Please select a file to send, or enter  \r\na message describing the problem."));
    return false;
  }
  const QString subject = QStringLiteral("Error report for %1").arg(QFileInfo(programPath_).completeBaseName());
  const QString to = GetConfig().SupportAddress();
  // No mailer counts as not sent. The body is cut to kMaxBody characters, and the archive is
  // attached only when at least one file went into it.
  const bool sent = mailer_ && mailer_(to, subject, description.left(kMaxBody), added > 0 ? archivePath_ : QString());
  if (!sent) {
    Message(QStringLiteral("The error report was not sent.  Please send the file\r\n    '%1'\r\nto %2.")
                .arg(archivePath_, to));
  }
  // The dialog closes even when sending failed, after the user has been told where the archive is.
  accept();
  return true;
}

int RunReporter(const QString& folder) {
  CErrorReportDlg dialog(folder, QCoreApplication::applicationFilePath());
  dialog.exec();
  // The exit code is 0 whichever button closed the dialog.
  return 0;
}

}  // namespace zida::app
