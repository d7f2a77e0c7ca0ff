/*
 * Tests the table that turns a stored language number into a language id, resource number and
 * two-letter code, and the loading of language packs from a folder. The LanguagePacks fixture
 * writes full packs under TEXT and supplements under XML_TEXT in a temporary folder and points the
 * pack root there. Each test then switches language with LanguageSetup and looks strings up with
 * LoadStr. TearDown goes back to language 9 and the ":/lang" root, so later tests are not left in
 * a test language.
 */
#include "app/Resources.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QSettings>

#include "AppTestSupport.h"
#include "app/Config.h"
#include "fixtures/TestSupport.h"

namespace zida::app {
namespace {

using zida::test::TempDir;
using zida::test::WriteFile;

// Several numbers share one row: 3076, 1028 and 4 all give langId 1028, resource 150 and code
// "ZH". Numbers without a row of their own (1041, 1038, 0) get the English row, whose resource is
// 0.
TEST(LanguageTable, RowsByNumber) {
  struct Case {
    uint32_t number;
    uint16_t langId;
    uint32_t resource;
    const char* code;
  } cases[] = {
      {2052, 2052, 146, "CN"}, {3076, 1028, 150, "ZH"}, {1028, 1028, 150, "ZH"}, {4, 1028, 150, "ZH"},
      {1031, 1031, 147, "DE"}, {7, 1031, 147, "DE"},    {1033, 1033, 0, "EN"},   {2057, 1033, 0, "EN"},
      {1034, 1034, 148, "ES"}, {1036, 1036, 149, "FR"}, {1040, 1040, 151, "IT"}, {1043, 1043, 153, "NL"},
      {1045, 1045, 164, "PL"}, {1046, 1046, 154, "PT"}, {2070, 1046, 154, "PT"}, {1055, 1055, 155, "TR"},
      {1041, 1033, 0, "EN"},   {1038, 1033, 0, "EN"},   {0, 1033, 0, "EN"},
  };
  for (const auto& c : cases) {
    const LanguageRow row = LanguageForNumber(c.number);
    EXPECT_EQ(row.langId, c.langId) << c.number;
    EXPECT_EQ(row.resource, c.resource) << c.number;
    EXPECT_STREQ(row.code, c.code) << c.number;
  }
}

// The body goes in verbatim between the header and the closing tag. A body that leaves an element
// open therefore makes a malformed file.
std::string Pack(const std::string& body) {
  return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<resource CompactMode=\"1\" Language=\"Test\" LANGID=\"0\">\n" +
         body + "</resource>\n";
}

// Packs in a folder of the test's own: German (147) complete, Polish (164)
// with string 504 in its full pack only, Dutch (153) malformed, French (149)
// without its supplement.
class LanguagePacks : public ::testing::Test {
 protected:
  void SetUp() override {
    test::App();
    // Both folders must exist before WriteFile. The lookup test shows that XML_TEXT holds the
    // supplement read first and TEXT the full pack.
    QDir().mkpath(QString::fromStdString(dir_.File("TEXT")));
    QDir().mkpath(QString::fromStdString(dir_.File("XML_TEXT")));
    WriteFile(dir_.File("TEXT/147.xml"),
              Pack("<string id=\"236\" value=\"Name (de)\"/>\n<string id=\"504\" value=\"voll 504\"/>\n"
                   "<string id=\"507\" value=\"voll 507\"/>\n<menu id=\"1\"><menuitem caption=\"Datei\" id=\"7\"/></menu>\n"
                   "<dialog id=\"129\" caption=\"Vollsuche\"><control id=\"2\" caption=\"&amp;Abbrechen\"/></dialog>\n"));
    WriteFile(dir_.File("XML_TEXT/147.xml"), Pack("<string id=\"507\" value=\"Zusatz 507\"/>\n"));
    WriteFile(dir_.File("TEXT/164.xml"),
              Pack("<string id=\"236\" value=\"Nazwa\"/>\n<string id=\"504\" value=\"PL voll 504\"/>\n"));
    WriteFile(dir_.File("XML_TEXT/164.xml"),
              Pack("<string id=\"507\" value=\"PL 507\"/>\n<string id=\"508\" value=\"PL 508\"/>\n"));
    // The string element is left unterminated, so the Dutch full pack cannot be parsed even though
    // its supplement is well formed.
    WriteFile(dir_.File("TEXT/153.xml"), Pack("<string id=\"236\" value=\"Naam\"/>\n<string id=\"237\""));
    WriteFile(dir_.File("XML_TEXT/153.xml"), Pack(""));
    // French gets a full pack but no XML_TEXT file, which the refusal test uses as its "no
    // supplement" case.
    WriteFile(dir_.File("TEXT/149.xml"), Pack("<string id=\"236\" value=\"Nom\"/>\n"));
    // The root is switched only after every file is in place.
    SetLanguagePackRoot(QString::fromStdString(dir_.path()));
  }
  // In the lookup test, language 9 answers 236 with "Name", so restoring it here leaves the
  // built-in English strings in force.
  void TearDown() override {
    ASSERT_TRUE(LanguageSetup(9));
    SetLanguagePackRoot(QStringLiteral(":/lang"));
  }
  TempDir dir_;
};

// Languages 7, 21 and 9 select the German (147), Polish (164) and English rows in turn. A string
// missing from every layer comes back as an empty QString rather than a placeholder.
TEST_F(LanguagePacks, LookUpOrderSupplementThenPackThenBuiltIn) {
  struct Case {
    uint32_t language;
    uint32_t id;
    QString expected;
  } cases[] = {
      {7, 507, QStringLiteral("Zusatz 507")},  // the supplement first
      {7, 504, QStringLiteral("voll 504")},    // then the full pack
      {7, 236, QStringLiteral("Name (de)")},
      {7, 237, QStringLiteral("Size")},        // then the built-in English
      {21, 507, QStringLiteral("PL 507")},
      {21, 508, QStringLiteral("PL 508")},
      {21, 504, QStringLiteral("PL voll 504")},  // the Polish supplement lacks 504
      {21, 505, QString()},                    // nowhere: empty
      {21, 236, QStringLiteral("Nazwa")},
      {9, 236, QStringLiteral("Name")},
  };
  for (const auto& c : cases) {
    ASSERT_TRUE(LanguageSetup(c.language)) << c.language;
    EXPECT_EQ(LoadStr(c.id), c.expected) << c.language << " " << c.id;
  }
  ASSERT_TRUE(LanguageSetup(7));
  EXPECT_EQ(CurrentLanguageCode(), QStringLiteral("DE"));
  // Dialogs and menus come from the full pack. The "&amp;" in the control's caption is decoded to
  // "&" by the XML reader.
  const auto dialog = CurrentResManager()->Dialog(129);
  ASSERT_TRUE(dialog);
  EXPECT_EQ(dialog->caption, QStringLiteral("Vollsuche"));
  EXPECT_EQ(dialog->controls.at(2), QStringLiteral("&Abbrechen"));
  const auto menu = CurrentResManager()->Menu(1);
  ASSERT_TRUE(menu);
  ASSERT_EQ(menu->size(), 1);
  EXPECT_EQ((*menu)[0].id, 7u);
  // The edition's title is never translated.
  EXPECT_EQ(GetConfig().WindowTitle(), QStringLiteral("Quillmarsh Zida Zirir Adadidur"));
}

// Each failed setup still reports the requested language's code, yet LoadStr keeps answering from
// the German pack loaded first. Language 31 (TR) has no file in the folder at all.
TEST_F(LanguagePacks, BrokenOrMissingPackLeavesTheLanguageInForce) {
  ASSERT_TRUE(LanguageSetup(7));
  struct Case {
    uint32_t language;
    const char* code;
  } cases[] = {{19, "NL"}, {12, "FR"}, {31, "TR"}};  // malformed, no supplement, no pack at all
  for (const auto& c : cases) {
    EXPECT_FALSE(LanguageSetup(c.language)) << c.language;
    EXPECT_EQ(CurrentLanguageCode(), QString::fromLatin1(c.code));
    EXPECT_EQ(LoadStr(236), QStringLiteral("Name (de)")) << c.language;
  }
}

TEST_F(LanguagePacks, StoredChoiceAndGarbage) {
  // LanguageSetup(0) below reads the stored number instead of taking one directly.
  StoreLanguageNumber(3076);
  EXPECT_EQ(StoredLanguageNumber(), 3076u);
  // 3076 selects the traditional Chinese pack, which this folder lacks.
  EXPECT_FALSE(LanguageSetup(0));
  EXPECT_EQ(CurrentLanguageCode(), QStringLiteral("ZH"));
  StoreLanguageNumber(1031);
  // 1031 selects German, whose packs are complete here, so this setup succeeds where 3076 failed.
  EXPECT_TRUE(LanguageSetup(0));
  EXPECT_EQ(LoadStr(236), QStringLiteral("Name (de)"));

  // A settings file full of garbage: the system's language, no crash.
  QSettings settings(QSettings::IniFormat, QSettings::UserScope, QStringLiteral("TessikHDR"), QStringLiteral("zida"));
  const QString file = settings.fileName();
  // The explicit length makes sure the bytes after the embedded zero byte are written as well.
  WriteFile(file.toStdString(), std::string("\x01\xff[[[nSelectLang=\x80zz\n\0garbage", 30));
  // Unreadable settings fall back to the system's language number instead of failing.
  EXPECT_EQ(StoredLanguageNumber(), SystemDefaultLanguageNumber());
}

}  // namespace
}  // namespace zida::app
