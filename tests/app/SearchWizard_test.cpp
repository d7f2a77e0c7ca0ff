// The search wizard driven offscreen: its pages with their defaults and
// ranges, the criteria it hands over, and the name check.

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QCheckBox>
#include <QComboBox>
#include <QDateTimeEdit>
#include <QLineEdit>
#include <QRadioButton>
#include <QSpinBox>

#include "AppTestSupport.h"
#include "app/Resources.h"
#include "app/browser/SearchWizard.h"
#include "catalogue/FileNode.h"
#include "catalogue/FileProperties.h"

namespace zida::app {
namespace {

using test::App;

// Searches all descendants by object name. A missing widget counts as a non-fatal failure that
// carries the name, and the null pointer is still returned, so callers that dereference it rely on
// the name existing.
template <typename T>
T* Find(QWidget& parent, const char* name) {
  T* widget = parent.findChild<T*>(QLatin1String(name));
  EXPECT_NE(widget, nullptr) << name;
  return widget;
}

// Every control a user can reach carries an accessible name.
void ExpectAccessibleNames(QWidget& window) {
  // findChildren is recursive, so it also reaches the controls on wizard pages that are not
  // current.
  for (QWidget* w : window.findChildren<QWidget*>()) {
    // Counts as a control any button (push, check, radio), combo box, line edit or spin box;
    // QAbstractSpinBox also covers the QDateTimeEdit on the date page.
    const bool control = qobject_cast<QAbstractButton*>(w) || qobject_cast<QComboBox*>(w) ||
                         qobject_cast<QLineEdit*>(w) || qobject_cast<QAbstractSpinBox*>(w);
    // Line edits inside spin boxes and combo boxes belong to them.
    if (!control || qobject_cast<QAbstractSpinBox*>(w->parentWidget()) || qobject_cast<QComboBox*>(w->parentWidget()))
      continue;
    // isVisibleTo is measured against the wizard, and QWizard hides the pages that are not
    // current, so only the shown page's controls are checked.
    if (!w->isVisibleTo(&window)) continue;  // other pages are checked when shown
    // The message gives the class, the object name and any text property, so an unnamed control
    // can be located.
    EXPECT_FALSE(w->accessibleName().isEmpty()) << w->metaObject()->className() << " " << w->objectName().toStdString()
                                                << " " << w->property("text").toString().toStdString();
  }
}

// Root with two volumes, "1 NTFS" holding abc.txt and ABC.TXT.
struct HandTree {
  // Volumes are appended in this order. That is why Location index 1 maps to volumes[0] and index
  // 2 reads "2 FAT32", with index 0 being "(Anywhere)".
  HandTree() : root(BuildRootFileNode()) {
    for (const char16_t* name : {u"1 NTFS", u"2 FAT32"}) {
      auto volume = std::make_unique<CFileSystemNode>();
      volume->SetProperties(std::make_unique<CMyFileProperties>(name));
      // The raw pointer is kept before the unique_ptr is moved into the root, so tests can compare
      // Criteria().location against it.
      volumes.push_back(volume.get());
      root->AppendChild(std::move(volume));
    }
    // The two names differ only in case. A search that ignores case finds both, and a
    // case-sensitive one finds only "abc.txt".
    for (const char16_t* name : {u"abc.txt", u"ABC.TXT"}) {
      auto* node = new CFileNode;
      node->SetProperties(std::make_unique<CStoredFileProperties>(name));
      volumes[0]->AppendChild(node);
    }
  }
  // Owns the whole tree; the wizard receives only the raw pointer.
  std::unique_ptr<CFileSystemNode> root;
  // Non-owning pointers, in the order the volumes were appended.
  std::vector<CFileSystemNode*> volumes;
};

TEST(SearchWizard, PagesOfferTheirControlsWithDefaultsAndRanges) {
  // The application object has to exist before any widget is constructed.
  App();
  HandTree tree;
  CSearchWizard wizard(nullptr, tree.root.get());
  EXPECT_EQ(wizard.windowTitle(), QStringLiteral("Search files"));
  // Asserted, not expected, because the title loop below indexes the pages by these ids.
  ASSERT_EQ(wizard.pageIds().size(), 5);
  QStringList titles;
  for (int id : wizard.pageIds()) titles << wizard.page(id)->title();
  EXPECT_EQ(titles, (QStringList{"Name", "Type", "Date", "Size", "Other Parameters:"}));

  EXPECT_EQ(Find<QLineEdit>(wizard, "NamePattern")->maxLength(), 256);
  auto* location = Find<QComboBox>(wizard, "Location");
  // One "(Anywhere)" entry plus one entry per volume of the hand tree.
  ASSERT_EQ(location->count(), 3);
  EXPECT_EQ(location->itemText(0), QStringLiteral("(Anywhere)"));
  EXPECT_EQ(location->itemText(2), QStringLiteral("2 FAT32"));

  // Each page after the first is off, its controls with it, until its box is checked.
  for (const char* box : {"TypeOn", "DateOn", "SizeOn", "OtherOn"}) {
    auto* check = Find<QCheckBox>(wizard, box);
    EXPECT_FALSE(check->isChecked()) << box;
  }
  auto* type = Find<QComboBox>(wizard, "FileType");
  // isEnabledTo follows the enabled chain up to the wizard. The page is off, so the combo box
  // counts as disabled even though its own flag may be set.
  EXPECT_FALSE(type->isEnabledTo(&wizard));
  Find<QCheckBox>(wizard, "TypeOn")->setChecked(true);
  EXPECT_TRUE(type->isEnabledTo(&wizard));

  ASSERT_GT(type->count(), 10);
  EXPECT_EQ(type->itemText(0), QStringLiteral("(All Files)"));
  // Entries 0 and 1 both carry "*". Later entries carry pattern lists, so MatchContains finds the
  // first list that contains "*.jpg".
  EXPECT_EQ(type->itemData(0).toString(), QStringLiteral("*"));
  EXPECT_EQ(type->itemText(1), QStringLiteral("File"));
  EXPECT_EQ(type->itemData(1).toString(), QStringLiteral("*"));
  EXPECT_GE(type->findData(QStringLiteral("*.jpg"), Qt::UserRole, Qt::MatchContains), 2);

  auto* months = Find<QSpinBox>(wizard, "Months");
  auto* days = Find<QSpinBox>(wizard, "Days");
  auto* size = Find<QSpinBox>(wizard, "SizeKb");
  // Minimum, maximum and value are compared as one tuple, so a failure shows all three.
  EXPECT_EQ(std::tuple(months->minimum(), months->maximum(), months->value()), std::tuple(1, 120, 1));
  EXPECT_EQ(std::tuple(days->minimum(), days->maximum(), days->value()), std::tuple(1, 31, 1));
  // The spin box is in kilobytes. The value 5 set in the next test becomes 5 * 1024 = 5120 bytes.
  EXPECT_EQ(std::tuple(size->minimum(), size->maximum(), size->value()), std::tuple(0, 1000000000, 0));
  EXPECT_TRUE(Find<QRadioButton>(wizard, "LastMonths")->isChecked());
  EXPECT_EQ(Find<QDateTimeEdit>(wizard, "From")->timeSpec(), Qt::UTC);
  auto* kind = Find<QComboBox>(wizard, "DateKind");
  ASSERT_EQ(kind->count(), 3);
  EXPECT_EQ(kind->itemText(0), QStringLiteral("Modified"));
  EXPECT_EQ(kind->itemText(2), QStringLiteral("Accessed"));
  auto* mode = Find<QComboBox>(wizard, "SizeMode");
  EXPECT_EQ(mode->itemText(0), QStringLiteral("Smaller than"));
  EXPECT_EQ(mode->itemText(1), QStringLiteral("Bigger than"));

  // Only TypeOn is checked at this point. The enabled mask is therefore kSearchByType alone, type
  // is "*" from entry 0, and "(Anywhere)" gives a null location.
  const SearchCriteria c = wizard.Criteria();
  EXPECT_TRUE(c.namePattern.empty());
  EXPECT_FALSE(c.autoSelect);
  EXPECT_EQ(c.location, nullptr);
  EXPECT_EQ(c.enabled, uint32_t{kSearchByType});
  EXPECT_EQ(c.type, u"*");
  EXPECT_TRUE(c.includeEncrypted);

  // Every page, with its box on, in a picture.
  for (const char* box : {"DateOn", "SizeOn", "OtherOn"}) Find<QCheckBox>(wizard, box)->setChecked(true);
  // The name and type are filled in so the screenshots show populated fields.
  Find<QLineEdit>(wizard, "NamePattern")->setText(QStringLiteral("*.jpg"));
  type->setCurrentIndex(type->findData(QStringLiteral("*.jpg"), Qt::UserRole, Qt::MatchContains));
  wizard.show();
  // restart returns the shown wizard to its first page, so the loop starts at "Name".
  wizard.restart();
  for (int i = 0; i < 5; ++i) {
    // Lets the newly current page lay itself out before its visibility and names are checked.
    QApplication::processEvents();
    ExpectAccessibleNames(wizard);
    // Finish must be available on every page, not only on the last one.
    EXPECT_TRUE(wizard.button(QWizard::FinishButton)->isEnabled()) << "page " << i + 1;
    test::SaveScreenshot(wizard, QStringLiteral("search_wizard_%1").arg(i + 1));
    wizard.next();
  }
  wizard.hide();
}

TEST(SearchWizard, CriteriaFollowThePages) {
  App();
  HandTree tree;
  CSearchWizard wizard(nullptr, tree.root.get());
  Find<QLineEdit>(wizard, "NamePattern")->setText(QStringLiteral("abc"));
  Find<QCheckBox>(wizard, "AutoSelect")->setChecked(true);
  // Index 1 is the first volume, "1 NTFS".
  Find<QComboBox>(wizard, "Location")->setCurrentIndex(1);
  Find<QCheckBox>(wizard, "TypeOn")->setChecked(true);
  auto* type = Find<QComboBox>(wizard, "FileType");
  type->setCurrentIndex(type->findData(QStringLiteral("*.jpg"), Qt::UserRole, Qt::MatchContains));
  Find<QCheckBox>(wizard, "DateOn")->setChecked(true);
  // Index 1 of DateKind is the middle entry, between "Modified" and "Accessed"; the expectation
  // below pins it to kDateCreated.
  Find<QComboBox>(wizard, "DateKind")->setCurrentIndex(1);
  Find<QRadioButton>(wizard, "LastDays")->setChecked(true);
  Find<QSpinBox>(wizard, "Days")->setValue(3);
  Find<QCheckBox>(wizard, "SizeOn")->setChecked(true);
  Find<QComboBox>(wizard, "SizeMode")->setCurrentIndex(1);
  Find<QSpinBox>(wizard, "SizeKb")->setValue(5);

  SearchCriteria c = wizard.Criteria();
  EXPECT_EQ(c.namePattern, u"abc");
  EXPECT_TRUE(c.autoSelect);
  EXPECT_EQ(c.location, tree.volumes[0]);
  EXPECT_EQ(c.enabled, uint32_t{kSearchByType | kSearchByDate | kSearchBySize});
  EXPECT_NE(c.type.find(u"*.jpg"), std::u16string::npos);
  EXPECT_EQ(c.type.find(u"*.png"), std::u16string::npos);
  EXPECT_EQ(c.dateKind, uint32_t{kDateCreated});
  // "Last 3 days" gives a range exactly three days long that ends at the present moment.
  EXPECT_EQ(c.dates.to - c.dates.from, 3 * kFiletimeDay);
  EXPECT_LE(c.dates.to, CurrentFiletime());
  // The end must not be after the later clock read, and no more than 60 * 10000000 ticks before
  // it.
  EXPECT_GT(c.dates.to + 60 * 10000000ull, CurrentFiletime());
  EXPECT_EQ(c.sizeMode, uint32_t{kSizeBiggerThan});
  EXPECT_EQ(c.sizeBytes, 5u * 1024);

  Find<QRadioButton>(wizard, "LastMonths")->setChecked(true);
  Find<QSpinBox>(wizard, "Months")->setValue(2);
  c = wizard.Criteria();
  // Two months give 60 days, so each month is counted as 30 days.
  EXPECT_EQ(c.dates.to - c.dates.from, 60 * kFiletimeDay);

  // "from" later than "up to": the two change places; the times are taken as UTC.
  Find<QRadioButton>(wizard, "Between")->setChecked(true);
  Find<QDateTimeEdit>(wizard, "From")->setDateTime(QDateTime(QDate(2024, 5, 2), QTime(10, 0, 0), Qt::UTC));
  Find<QDateTimeEdit>(wizard, "UpTo")->setDateTime(QDateTime(QDate(2024, 5, 1), QTime(8, 30, 15), Qt::UTC));
  c = wizard.Criteria();
  // The From edit is set to a later moment than UpTo. Criteria therefore takes the earlier UpTo
  // value as the start and the later From value as the end.
  EXPECT_EQ(c.dates.from, FiletimeFromDateTime(2024, 5, 1, 8, 30, 15));
  EXPECT_EQ(c.dates.to, FiletimeFromDateTime(2024, 5, 2, 10, 0, 0));

  // Case sensitivity counts only with its page on.
  Find<QCheckBox>(wizard, "TypeOn")->setChecked(false);
  Find<QCheckBox>(wizard, "DateOn")->setChecked(false);
  Find<QCheckBox>(wizard, "SizeOn")->setChecked(false);
  Find<QCheckBox>(wizard, "AutoSelect")->setChecked(false);
  Find<QCheckBox>(wizard, "CaseSensitive")->setChecked(true);
  c = wizard.Criteria();
  // OtherOn is still off, so the checked CaseSensitive box is ignored. The pattern "abc" then
  // matches both abc.txt and ABC.TXT.
  EXPECT_EQ(RunSearch(c, *tree.root).files.size(), 2u);
  Find<QCheckBox>(wizard, "OtherOn")->setChecked(true);
  c = wizard.Criteria();
  // The other three page boxes were cleared above, which leaves only the "other" bit set.
  EXPECT_EQ(c.enabled, uint32_t{kSearchByOther});
  const SearchResult found = RunSearch(c, *tree.root);
  ASSERT_EQ(found.files.size(), 1u);
  EXPECT_EQ(std::u16string(found.files[0]->GetProperties()->GetName()), u"abc.txt");
}

TEST(SearchWizard, RunHandsOverTheCriteriaAndRefusesANameNoFileCanHave) {
  App();
  // name is typed into the pattern field, cancel picks Cancel over Finish, and message is the
  // expected box text; an empty message means no box is expected.
  struct Case {
    QString name;
    bool cancel;
    bool expectCriteria;
    QString message;
  } cases[] = {
      {QStringLiteral("*.doc"), false, true, {}},
      {QString(), false, true, {}},  // empty means every name
      {QStringLiteral("a:b"), false, false, QStringLiteral("No files found matching your criteria.")},
      {QStringLiteral("dir/x"), false, false, QStringLiteral("No files found matching your criteria.")},
      {QStringLiteral("*.doc"), true, false, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name.toStdString());
    QString message;
    // RunSearchWizard blocks in its modal loop, so the input is queued beforehand and runs once
    // the wizard opens.
    test::OnNextModal([&c](QWidget* modal) {
      auto* wizard = qobject_cast<CSearchWizard*>(modal);
      ASSERT_NE(wizard, nullptr);
      Find<QLineEdit>(*wizard, "NamePattern")->setText(c.name);
      wizard->button(c.cancel ? QWizard::CancelButton : QWizard::FinishButton)->click();
    });
    // The box is answered only when one is expected. Otherwise message stays empty and must still
    // equal the empty expectation.
    if (!c.message.isEmpty()) test::AnswerNextMessageBox(QMessageBox::Ok, &message);
    const std::optional<SearchCriteria> criteria = RunSearchWizard(nullptr);
    EXPECT_EQ(criteria.has_value(), c.expectCriteria);
    // The accepted pattern is handed over unchanged, including the empty one.
    if (criteria) EXPECT_EQ(criteria->namePattern, c.name.toStdU16String());
    EXPECT_EQ(message, c.message);
  }
}

}  // namespace
}  // namespace zida::app
