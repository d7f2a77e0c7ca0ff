// The language packs built into the program: complete, safe for the
// printf-style formatting of their texts, chosen as the settings say, and
// shown by the pages.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QLabel>
#include <QMenu>
#include <QProcess>
#include <QPushButton>
#include <QRegularExpression>
#include <QSettings>
#include <QTest>
#include <QToolButton>
#include <QXmlStreamReader>
#include <array>
#include <cstdlib>
#include <cstring>
#include <set>

#include "AppTestSupport.h"
#include "app/HomePage.h"
#include "app/ListModel.h"
#include "app/MainFrame.h"
#include "app/Page.h"
#include "app/Resources.h"
#include "core/Strings.h"
#include "fixtures/TestSupport.h"
#include "storage/MemoryStorageDev.h"

namespace zida::app {
namespace {

using zida::test::TempDir;
using zida::test::WriteFile;

// Texts a pack may leave to the built-in English on purpose. None so far.
const std::set<uint32_t> kLeftInEnglish = {};

// What a text must keep through translation: the printf conversions in
// their order (each takes an argument), the file patterns in parentheses
// ("(.jpg.jpeg)", "(*.img ...)") in their order, and how many "%%" and line
// breaks it has. A '%' that starts no conversion is kept as "%?" so that it
// never matches.
struct Invariants {
  QStringList ordered;
  int percents = 0;
  int newlines = 0;
  bool operator==(const Invariants&) const = default;
};

Invariants InvariantsOf(const QString& text) {
  static const QRegularExpression conversion(QStringLiteral(
      R"(%(?:%|[-+ #0]*(?:\d+|\*)?(?:\.(?:\d+|\*))?(?:I64|I32|hh|h|ll|l|L|z|j|t)?[diouxXeEfFgGaAcsSpn]))"));
  static const QRegularExpression pattern(QStringLiteral(R"(\([.*][^)]*\))"));
  Invariants result;
  for (qsizetype at = 0; at < text.size(); ++at) {
    if (text[at] == u'\n') {
      ++result.newlines;
    } else if (text[at] == u'\\' && at + 1 < text.size() && text[at + 1] == u'n') {
      ++result.newlines;  // packs may write a line break as "\n"; the windows turn it into one
      ++at;
    } else if (text[at] == u'%') {
      const auto match = conversion.match(text, at, QRegularExpression::NormalMatch,
                                          QRegularExpression::AnchorAtOffsetMatchOption);
      if (!match.hasMatch()) {
        result.ordered << QStringLiteral("%?");
      } else if (match.captured() == QStringLiteral("%%")) {
        ++result.percents;
      } else {
        result.ordered << match.captured();
      }
      if (match.hasMatch()) at += match.capturedLength() - 1;
    }
  }
  for (auto it = pattern.globalMatch(text); it.hasNext();) result.ordered << it.next().captured();
  return result;
}

QString English(uint32_t id) { return FromU16(BuiltInText(id)); }

TEST(Translations, InvariantCheckCatchesWhatBreaksFormatting) {
  struct Case {
    const char16_t* english;
    const char16_t* translation;
    bool same;
  } cases[] = {
      {u"Disk %d", u"Datenträger %d", true},
      {u"Disk %d", u"Disque %s", false},                         // another type
      {u"Total %s in %d files, ", u"%d Dateien, %s", false},     // swapped arguments
      {u"Partition %d %s", u"Partition %d", false},              // one missing
      {u"Search Files (%.26s...)", u"Suche (%.25s...)", false},  // precision changed
      {u"Rank: %.2f%%", u"Puan: %%%.2f", true},                  // "%%" takes no argument
      {u"Rank: %.2f%%", u"Puan: %.2f", false},
      {u"Drive %c:", u"Laufwerk 100% %c:", false},               // a lone '%'
      {u"Loading ... \n Please wait", u"Laden...\\n Bitte warten", true},
      {u"Loading ... \n Please wait", u"Laden... Bitte warten", false},
      {u"Bitmap file(.bmp)", u"Bitmap-Datei(.bmp)", true},
      {u"Bitmap file(.bmp)", u"Bitmap-Datei(.bitmap)", false},
      {u"All files (*)", u"Alle Dateien", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(InvariantsOf(FromU16(c.english)) == InvariantsOf(FromU16(c.translation)), c.same)
        << QString::fromUtf16(c.translation).toStdString();
  }
}

// A pack as the program carries it, and what the program's own loader makes
// of it.
struct Pack {
  QString path;
  QByteArray xml;
  DirectXmlResManager loaded;
  bool parsed = false;
  QString langId;                // the root's LANGID
  std::vector<uint32_t> ids;     // the string ids in document order
};

Pack ReadPack(const QString& kind, uint32_t resource) {
  Pack pack;
  pack.path = QStringLiteral(":/lang/%1/%2.xml").arg(kind).arg(resource);
  QFile file(pack.path);
  if (!file.open(QIODevice::ReadOnly)) return pack;
  pack.xml = file.readAll();
  pack.parsed = pack.loaded.Load(pack.xml);
  QXmlStreamReader reader(pack.xml);
  if (reader.readNextStartElement()) pack.langId = reader.attributes().value(QLatin1String("LANGID")).toString();
  while (!reader.atEnd()) {
    if (reader.readNext() == QXmlStreamReader::StartElement && reader.name() == u"string") {
      pack.ids.push_back(reader.attributes().value(QLatin1String("id")).toUInt());
    }
  }
  return pack;
}

// Every language of the menu but English: its item, the number it stores
// and its row of the table.
struct Language {
  QString item;
  uint32_t number;
  LanguageRow row;
};
std::vector<Language> TranslatedLanguages() {
  std::vector<Language> languages;
  for (const LanguageMenuItem& item : LanguageMenuItems()) {
    const LanguageRow row = LanguageForNumber(item.number);
    if (row.resource != 0) languages.push_back({FromU16(item.text), item.number, row});
  }
  return languages;
}

// The edition's supplement holds 504-508 (Polish: 507 and 508); the full pack
// the rest.
bool InSupplement(const LanguageRow& row, uint32_t id) {
  return row.resource == 164 ? (id == 507 || id == 508) : (id >= 504 && id <= 508);
}

TEST(Translations, EveryPackParsesAndTranslatesEveryText) {
  test::App();
  const std::vector<uint32_t> table = BuiltInTextNumbers();
  const std::set<uint32_t> known(table.begin(), table.end());
  const auto languages = TranslatedLanguages();
  ASSERT_EQ(languages.size(), 10u);
  for (const auto& [name, number, row] : languages) {
    SCOPED_TRACE(name.toStdString());
    const Pack full = ReadPack(QStringLiteral("TEXT"), row.resource);
    const Pack supplement = ReadPack(QStringLiteral("XML_TEXT"), row.resource);
    ASSERT_TRUE(full.parsed) << full.path.toStdString();
    ASSERT_TRUE(supplement.parsed) << supplement.path.toStdString();
    EXPECT_EQ(full.langId.toUInt(), row.langId);
    EXPECT_EQ(supplement.langId.toUInt(), row.langId);

    QStringList missing;
    for (uint32_t id : table) {
      const DirectXmlResManager& home = InSupplement(row, id) ? supplement.loaded : full.loaded;
      const auto text = home.String(id);
      if ((!text || text->isEmpty()) && !kLeftInEnglish.count(id)) missing << QString::number(id);
    }
    EXPECT_TRUE(missing.isEmpty()) << "untranslated (scripts/lang_missing.py lists them): "
                                   << missing.join(QStringLiteral(", ")).toStdString();

    for (const Pack* pack : {&full, &supplement}) {
      std::set<uint32_t> seen;
      for (uint32_t id : pack->ids) {
        EXPECT_TRUE(seen.insert(id).second) << pack->path.toStdString() << ": id " << id << " twice";
        EXPECT_TRUE(known.count(id)) << pack->path.toStdString() << ": id " << id << " has no English text";
        EXPECT_EQ(InSupplement(row, id), pack == &supplement) << pack->path.toStdString() << ": id " << id
                                                              << " belongs in the other document";
      }
    }
  }
}

TEST(Translations, PlaceholdersMatchTheEnglishText) {
  test::App();
  for (const auto& [name, number, row] : TranslatedLanguages()) {
    const Pack full = ReadPack(QStringLiteral("TEXT"), row.resource);
    const Pack supplement = ReadPack(QStringLiteral("XML_TEXT"), row.resource);
    for (const Pack* pack : {&full, &supplement}) {
      for (uint32_t id : pack->ids) {
        const QString translation = pack->loaded.String(id).value_or(QString());
        EXPECT_TRUE(InvariantsOf(English(id)) == InvariantsOf(translation))
            << name.toStdString() << " " << id << ": \"" << translation.toStdString() << "\" against \""
            << English(id).toStdString() << "\"";
      }
    }
  }
}

QSettings StoredSettings() {
  return QSettings(QSettings::IniFormat, QSettings::UserScope, QStringLiteral("TessikHDR"), QStringLiteral("zida"));
}

QString PackText(uint32_t resource, uint32_t id) {
  const Pack supplement = ReadPack(QStringLiteral("XML_TEXT"), resource);
  if (auto text = supplement.loaded.String(id)) return *text;
  return ReadPack(QStringLiteral("TEXT"), resource).loaded.String(id).value_or(QString());
}

// Makes `dir` the folder the packs are read from, with German (147) made of
// `full` and an empty supplement.
void UseGermanPack(const TempDir& dir, const std::string& full) {
  for (const char* kind : {"TEXT", "XML_TEXT"}) QDir().mkpath(QString::fromStdString(dir.File(kind)));
  WriteFile(dir.File("TEXT/147.xml"), "<?xml version=\"1.0\"?><resource CompactMode=\"1\">" + full);
  WriteFile(dir.File("XML_TEXT/147.xml"), "<?xml version=\"1.0\"?><resource CompactMode=\"1\"/>");
  SetLanguagePackRoot(QString::fromStdString(dir.path()));
}

class LanguageChoice : public ::testing::Test {
 protected:
  void SetUp() override {
    test::App();
    SetLanguagePackRoot(QStringLiteral(":/lang"));
    ASSERT_TRUE(LanguageSetup(9));
  }
  void TearDown() override {
    SetLanguagePackRoot(QStringLiteral(":/lang"));
    ASSERT_TRUE(LanguageSetup(9));
    StoredSettings().remove(QStringLiteral("nSelectLang"));
  }
};

TEST_F(LanguageChoice, StoredNumberChoosesThePack) {
  struct Case {
    const char* stored;
    const char* code;
    uint32_t resource;  // whose 9010 the page shows; 0: English
  } cases[] = {
      {"1031", "DE", 147},       {"7", "DE", 147},
      {"3076", "ZH", 150},       // Chinese (Hong Kong): traditional
      {"2052", "CN", 146},       {"1028", "ZH", 150},
      {"1046", "PT", 154},       {"2070", "PT", 154},  // Portuguese (Portugal) gets the Brazilian pack
      {"1041", "EN", 0},         // Japanese: no row, although the program could carry a pack
      {"1038", "EN", 0},         // Hungarian likewise
      {"3735928559", "EN", 0},   // 0xDEADBEEF: a number matching no row
      {"3735880711", "DE", 147}, // 0xDEAD0407: only the low 16 bits count
      {"65535", "EN", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.stored);
    StoredSettings().setValue(QStringLiteral("nSelectLang"), QString::fromLatin1(c.stored));
    EXPECT_TRUE(LanguageSetup(0));
    EXPECT_EQ(CurrentLanguageCode(), QString::fromLatin1(c.code));
    EXPECT_EQ(LoadStr(9010), c.resource ? PackText(c.resource, 9010) : QStringLiteral("Language"));
    ASSERT_TRUE(LanguageSetup(9));
  }
}

TEST_F(LanguageChoice, PolishTakesTheEditionTextsFromItsSupplement) {
  ASSERT_TRUE(LanguageSetup(21));
  const Pack supplement = ReadPack(QStringLiteral("XML_TEXT"), 164);
  for (uint32_t id : {507u, 508u}) EXPECT_EQ(LoadStr(id), supplement.loaded.String(id).value_or(QString())) << id;
  EXPECT_NE(LoadStr(507), English(507));
  EXPECT_EQ(LoadStr(9010), QStringLiteral("Język"));
}

TEST_F(LanguageChoice, MalformedPackFailsAndEnglishStays) {
  TempDir dir;
  UseGermanPack(dir, "<string id=\"314\" value=\"Weiter\"/>");  // the root is never closed
  // At start-up: the stored German fails to load and the built-in English stays.
  StoredSettings().setValue(QStringLiteral("nSelectLang"), 1031);
  EXPECT_FALSE(LanguageSetup(0));
  EXPECT_EQ(LoadStr(314), QStringLiteral("Next"));
}

// The device list of the home page: one disk with one volume.
std::shared_ptr<DeviceInventory> OneDisk() {
  auto inventory = std::make_shared<DeviceInventory>();
  auto disk = std::make_unique<ListedDisk>();
  disk->device = std::make_unique<CMemoryStorageDev>(2097152);
  std::strcpy(disk->identity.product, "Test SSD");
  disk->identity.busType = 3;
  auto volume = std::make_unique<DriveListEntry>();
  volume->device = std::make_unique<CMemoryStorageDev>(65536, kDevicePartition);
  volume->label = u"Data";
  volume->fileSystem = kFsNtfs;
  volume->extents.push_back({0, 65536, disk.get()});
  inventory->disks.push_back(std::move(disk));
  inventory->volumes.push_back(std::move(volume));
  return inventory;
}

class LanguageMenu : public LanguageChoice {
 protected:
  void SetUp() override {
    LanguageChoice::SetUp();
    frame_ = std::make_unique<CHardDriveMainFrame>(OneDisk);
    frame_->resize(970, 680);
    frame_->show();
    ASSERT_TRUE(QTest::qWaitFor([&] { return Home()->Model() != nullptr; }, 10000));
  }
  void TearDown() override {
    frame_.reset();
    LanguageChoice::TearDown();
  }
  CHardDrivePage* Home() const { return frame_->HomePage(); }
  // Picks an item of the head bar's language menu, as the user does.
  void Choose(const QString& item) {
    QToolButton* button = nullptr;
    for (auto* b : Home()->findChildren<QToolButton*>()) {
      if (b->accessibleName() == LoadStr(9010)) button = b;
    }
    ASSERT_NE(button, nullptr);
    ASSERT_NE(button->menu(), nullptr);
    for (QAction* action : button->menu()->actions()) {
      if (action->text() == item) {
        action->trigger();
        QTest::qWait(20);
        return;
      }
    }
    FAIL() << "no menu item " << item.toStdString();
  }
  std::unique_ptr<CHardDriveMainFrame> frame_;
};

// Every push button of the page shows its whole text, inside its parent.
void ExpectNothingCut(QWidget* page, const std::string& language) {
  for (auto* button : page->findChildren<QPushButton*>()) {
    if (button->isHidden()) continue;
    EXPECT_LE(button->sizeHint().width(), button->width()) << language << ": " << button->text().toStdString();
    EXPECT_LE(button->geometry().right(), button->parentWidget()->width()) << language << ": "
                                                                           << button->text().toStdString();
    EXPECT_FALSE(button->text().contains(QChar(0x2026))) << language << ": " << button->text().toStdString();
  }
}

TEST_F(LanguageMenu, EachLanguageRebuildsTheHomePageInItsTexts) {
  for (const auto& [item, number, row] : TranslatedLanguages()) {
    SCOPED_TRACE(item.toStdString());
    CHardDrivePage* before = Home();
    Choose(item);
    CHardDrivePage* home = Home();
    ASSERT_NE(home, before);
    ASSERT_NE(home->List(), nullptr);
    EXPECT_EQ(StoredSettings().value(QStringLiteral("nSelectLang")).toUInt(), number);
    EXPECT_EQ(frame_->windowTitle(), QStringLiteral("Quillmarsh Zida Zirir Adadidur"));
    // The page's texts are the pack's, read here straight from the pack.
    const auto* header = home->List()->model();
    for (int column = 0; column < 4; ++column) {
      const uint32_t id = std::array<uint32_t, 4>{283, 284, 285, 386}[column];
      EXPECT_EQ(header->headerData(column, Qt::Horizontal).toString(), PackText(row.resource, id));
      EXPECT_NE(PackText(row.resource, id), English(id)) << id;
    }
    QStringList buttons;
    for (auto* b : home->findChildren<QPushButton*>()) buttons << b->text();
    for (uint32_t id : {384u, 9001u, 9002u}) {
      EXPECT_TRUE(buttons.contains(PackText(row.resource, id))) << id << " " << buttons.join(u'|').toStdString();
    }
    bool described = false;
    for (auto* label : home->findChildren<QLabel*>()) described |= label->text() == PackText(row.resource, 507);
    EXPECT_TRUE(described);
    EXPECT_EQ(CurrentLanguageCode(), QString::fromLatin1(row.code));
    ExpectNothingCut(home, item.toStdString());
    CNavButtons nav(nullptr);
    ExpectNothingCut(&nav, item.toStdString());
    if (row.resource == 147) test::SaveScreenshot(*frame_, QStringLiteral("home_german"));
    if (row.resource == 146) test::SaveScreenshot(*frame_, QStringLiteral("home_chinese_simplified"));
  }
  Choose(QStringLiteral("English"));
  EXPECT_EQ(Home()->List()->model()->headerData(0, Qt::Horizontal).toString(), QStringLiteral("Drive"));
}

TEST_F(LanguageMenu, MalformedPackSaysSoAndChangesNothing) {
  TempDir dir;
  UseGermanPack(dir, "<string id=\"283\" value=\"Laufwerk\"></resource>");  // <string> never closed
  StoredSettings().setValue(QStringLiteral("nSelectLang"), 9);
  CHardDrivePage* before = Home();
  QString text;
  test::AnswerNextMessageBox(QMessageBox::Ok, &text);
  Choose(QStringLiteral("Deutsch"));
  EXPECT_EQ(text, QStringLiteral("Set locale failed."));
  EXPECT_EQ(Home(), before);
  EXPECT_EQ(StoredSettings().value(QStringLiteral("nSelectLang")).toUInt(), 9u);
  EXPECT_EQ(LoadStr(283), QStringLiteral("Drive"));
}

TEST_F(LanguageChoice, LongTranslationOnAFixedButtonIsElidedWithTheFullTextAsTooltip) {
  TempDir dir;
  const QString longNext = QStringLiteral("Weiter zum nächsten Schritt der Wiederherstellung");
  UseGermanPack(dir, "<string id=\"314\" value=\"" + longNext.toStdString() + "\"/></resource>");
  ASSERT_TRUE(LanguageSetup(7));
  CNavButtons nav(nullptr);
  QPushButton* next = nav.next();
  EXPECT_TRUE(next->text().endsWith(QChar(0x2026))) << next->text().toStdString();
  EXPECT_LE(next->sizeHint().width(), next->width());
  EXPECT_EQ(next->toolTip(), longNext + QStringLiteral("\n") + English(104));
  EXPECT_EQ(next->accessibleName(), longNext);
  // A text that fits is left whole, with its own tooltip.
  EXPECT_EQ(nav.back()->text(), QStringLiteral("Back"));
  EXPECT_EQ(nav.back()->toolTip(), English(103));
}

// With nothing stored, the system's language is used and nothing is written.
// The system language is read once per process, so this runs in a child
// started with a German environment.
TEST(Translations, GermanSystemWithNothingStoredStartsInGerman) {
  test::App();
  if (std::getenv("ZIDA_GERMAN_CHILD")) {
    ASSERT_FALSE(StoredSettings().contains(QStringLiteral("nSelectLang")));
    EXPECT_EQ(SystemDefaultLanguageNumber(), 1031u);
    EXPECT_TRUE(LanguageSetup(0));
    EXPECT_EQ(CurrentLanguageCode(), QStringLiteral("DE"));
    EXPECT_EQ(LoadStr(9010), QStringLiteral("Sprache"));
    EXPECT_FALSE(StoredSettings().contains(QStringLiteral("nSelectLang")));
    return;
  }
  QProcess child;
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  env.insert(QStringLiteral("ZIDA_GERMAN_CHILD"), QStringLiteral("1"));
  env.insert(QStringLiteral("LC_ALL"), QStringLiteral("de_DE.UTF-8"));
  env.insert(QStringLiteral("LANG"), QStringLiteral("de_DE.UTF-8"));
  env.remove(QStringLiteral("LANGUAGE"));
  child.setProcessEnvironment(env);
  child.setProcessChannelMode(QProcess::MergedChannels);
  child.start(QCoreApplication::applicationFilePath(),
              {QStringLiteral("--gtest_filter=Translations.GermanSystemWithNothingStoredStartsInGerman")});
  ASSERT_TRUE(child.waitForFinished(60000));
  const QString output = QString::fromUtf8(child.readAll());
  EXPECT_EQ(child.exitCode(), 0) << output.toStdString();
  EXPECT_TRUE(output.contains(QStringLiteral("[  PASSED  ] 1 test"))) << output.toStdString();
}

}  // namespace
}  // namespace zida::app
