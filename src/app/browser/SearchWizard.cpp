/*
 * Builds a five-page wizard for choosing search criteria over a scanned tree, then turns its
 * controls into a SearchCriteria. The first page (name, auto-select, location) is always in force.
 * Each later page has a check box that enables its controls and, in Criteria(), decides whether
 * that group's bit is set in `enabled`. Volume nodes ride on the location combo as void* item data
 * and are cast back when criteria are read. RunSearchWizard runs the wizard modally and refuses a
 * name pattern that IsValidNamePattern rejects.
 */
#include "app/browser/SearchWizard.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDateTimeEdit>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QMimeDatabase>
#include <QRadioButton>
#include <QSpinBox>
#include <QVBoxLayout>
#include <QWizardPage>
#include <algorithm>

#include "app/Config.h"
#include "app/Page.h"
#include "app/Resources.h"
#include "app/browser/FileListModel.h"
#include "catalogue/FileNode.h"
#include "search/NameMatcher.h"

namespace zida::app {

namespace {

// Upper bounds for the spin boxes. kMaxSizeKb (1,000,000,000) still fits in the int a QSpinBox
// holds, whose limit is about 2,147,000,000.
constexpr int kMaxMonths = 120;
constexpr int kMaxDays = 31;
constexpr int kMaxSizeKb = 1000000000;
// Role under which each volume item carries its node pointer. The leading "all" item has none, so
// reading this role for it yields a null pointer, and Criteria() then sets a null location.
constexpr int kNodeRole = Qt::UserRole + 1;

// Prefers the properties' name when it has a nonzero length. Otherwise a file system node falls
// back to its volume label, and any other node gets an empty string.
QString VolumeName(const CFileNode* node) {
  const IFileProperties* p = node->GetProperties();
  if (p && p->GetNameLength()) return DisplayName(p);
  if (node->IsFileSystemNode()) return SafeText(static_cast<const CFileSystemNode*>(node)->GetVolumeLabel());
  return {};
}

// A page with the box that switches it on above its controls; the controls
// follow the box.
QWizardPage* MakePage(const QString& title, QCheckBox* enable, QWidget* body) {
  auto* page = new QWizardPage;
  page->setTitle(title);
  // Any page can start the search.
  page->setFinalPage(true);
  auto* layout = new QVBoxLayout(page);
  // With no box, as on the first page, the body is never disabled.
  if (enable) {
    layout->addWidget(enable);
    // The body starts disabled because a new box is unchecked, and the connection keeps the two in
    // step from then on.
    body->setEnabled(false);
    QObject::connect(enable, &QCheckBox::toggled, body, &QWidget::setEnabled);
  }
  layout->addWidget(body);
  layout->addStretch(1);
  return page;
}

QCheckBox* MakeCheck(const QString& text, const char* objectName, QWidget* parent = nullptr) {
  auto* box = new QCheckBox(text, parent);
  box->setObjectName(QLatin1String(objectName));
  Name(box, text);
  return box;
}

// Expects a time already in UTC and keeps whole seconds only; milliseconds are dropped.
uint64_t ToFiletime(const QDateTime& utc) {
  const QDate d = utc.date();
  const QTime t = utc.time();
  return FiletimeFromDateTime(d.year(), d.month(), d.day(), t.hour(), t.minute(), t.second());
}

}  // namespace

// Built once, on the first call, and shared afterwards. MIME types without suffixes are skipped.
// Each remaining type becomes one entry, so suffixes "jpg" and "jpeg" give "*.jpg;*.jpeg". Ties on
// the locale-aware name are broken by the extension string, so the order is the same on every run.
const QVector<SearchFileType>& SearchFileTypes() {
  static const QVector<SearchFileType> types = [] {
    QVector<SearchFileType> known;
    for (const QMimeType& mime : QMimeDatabase().allMimeTypes()) {
      const QStringList suffixes = mime.suffixes();
      if (suffixes.isEmpty()) continue;
      QStringList items;
      for (const QString& suffix : suffixes) items << QStringLiteral("*.") + suffix;
      QString name = mime.comment();
      // A MIME type without a comment still gets a name, so it is not left blank in the list.
      if (name.isEmpty()) name = LoadStr(206);
      known.push_back({name, items.join(u';')});
    }
    std::sort(known.begin(), known.end(), [](const SearchFileType& a, const SearchFileType& b) {
      const int order = QString::localeAwareCompare(a.name, b.name);
      return order != 0 ? order < 0 : a.extensions < b.extensions;
    });
    // The two leading entries both match everything ("*") and stay ahead of the sorted types.
    QVector<SearchFileType> all{{LoadStr(204), QStringLiteral("*")}, {LoadStr(205), QStringLiteral("*")}};
    all += known;
    return all;
  }();
  return types;
}

CSearchWizard::CSearchWizard(QWidget* parent, CFileSystemNode* root) : QWizard(parent) {
  setObjectName(QStringLiteral("SearchWizard"));
  setWindowTitle(LoadStr(200));
  Name(this, LoadStr(200));
  setWizardStyle(QWizard::ClassicStyle);
  setOptions(QWizard::HaveFinishButtonOnEarlyPages | QWizard::NoBackButtonOnStartPage);
  setButtonText(QWizard::BackButton, LoadStr(315));
  setButtonText(QWizard::NextButton, LoadStr(314));
  setButtonText(QWizard::FinishButton, LoadStr(200));
  setButtonText(QWizard::CancelButton, LoadStr(9023));
  // Gives each button the same text through Name as it shows as its caption.
  for (auto [which, text] : {std::pair{QWizard::BackButton, 315u}, {QWizard::NextButton, 314u},
                             {QWizard::FinishButton, 200u}, {QWizard::CancelButton, 9023u}}) {
    Name(button(which), LoadStr(text));
  }

  // Name and location.
  {
    auto* body = new QWidget;
    auto* grid = new QGridLayout(body);
    grid->setContentsMargins(0, 0, 0, 0);
    auto* nameLabel = new QLabel(LoadStr(9080), body);
    name_ = new QLineEdit(body);
    name_->setObjectName(QStringLiteral("NamePattern"));
    // The field cannot hold more characters than the matcher accepts.
    name_->setMaxLength(static_cast<int>(NameMatcher::kMaxPatternLength));
    nameLabel->setBuddy(name_);
    Name(nameLabel, nameLabel->text());
    Name(name_, LoadStr(9080));
    autoSelect_ = MakeCheck(LoadStr(9081), "AutoSelect", body);
    auto* locationLabel = new QLabel(LoadStr(9082), body);
    location_ = new QComboBox(body);
    location_->setObjectName(QStringLiteral("Location"));
    // This first item has no node data, which stands for the whole tree.
    location_->addItem(LoadStr(324));
    if (root) {
      for (CFileNode* volume = root->GetFirstChild(); volume; volume = volume->GetNextSibling()) {
        location_->addItem(VolumeName(volume));
        // count() - 1 is the index of the item just added.
        location_->setItemData(location_->count() - 1, QVariant::fromValue(static_cast<void*>(volume)), kNodeRole);
      }
    }
    locationLabel->setBuddy(location_);
    Name(locationLabel, locationLabel->text());
    Name(location_, LoadStr(9082));
    grid->addWidget(nameLabel, 0, 0, 1, 2);
    grid->addWidget(name_, 1, 0, 1, 2);
    grid->addWidget(autoSelect_, 2, 0, 1, 2);
    grid->addWidget(locationLabel, 3, 0);
    grid->addWidget(location_, 3, 1);
    grid->setColumnStretch(1, 1);
    addPage(MakePage(LoadStr(236), nullptr, body));
  }

  // Type.
  {
    auto* body = new QWidget;
    auto* layout = new QVBoxLayout(body);
    layout->setContentsMargins(0, 0, 0, 0);
    type_ = new QComboBox(body);
    type_->setObjectName(QStringLiteral("FileType"));
    // Long type names must not widen the window.
    type_->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
    type_->setMinimumContentsLength(30);
    for (const SearchFileType& t : SearchFileTypes()) {
      // Match-all entries show only their name, and the others show "name (extensions)". The item
      // data is the extension string that Criteria() copies into the type field.
      type_->addItem(t.extensions == QLatin1String("*") ? t.name : QStringLiteral("%1 (%2)").arg(t.name, t.extensions),
                     t.extensions);
    }
    Name(type_, LoadStr(9083));
    layout->addWidget(type_);
    typeOn_ = MakeCheck(LoadStr(9083), "TypeOn");
    addPage(MakePage(LoadStr(9083), typeOn_, body));
  }

  // Date.
  {
    auto* body = new QWidget;
    auto* grid = new QGridLayout(body);
    grid->setContentsMargins(0, 0, 0, 0);
    dateKind_ = new QComboBox(body);
    dateKind_->setObjectName(QStringLiteral("DateKind"));
    // The item data holds the kDate* constant, read back with toUInt().
    dateKind_->addItem(LoadStr(197), uint32_t{kDateModified});
    dateKind_->addItem(LoadStr(198), uint32_t{kDateCreated});
    dateKind_->addItem(LoadStr(199), uint32_t{kDateAccessed});
    Name(dateKind_, LoadStr(9084));
    auto radio = [body](const QString& text, const char* objectName) {
      auto* r = new QRadioButton(text, body);
      r->setObjectName(QLatin1String(objectName));
      return r;
    };
    auto spin = [body](int maximum, const char* objectName) {
      auto* s = new QSpinBox(body);
      s->setObjectName(QLatin1String(objectName));
      s->setRange(1, maximum);
      s->setValue(1);
      return s;
    };
    lastMonths_ = radio(LoadStr(9086), "LastMonths");
    // Both "last" radios share one text, and the unit labels beside them tell them apart. That is
    // why their accessible names below join in the unit.
    lastDays_ = radio(LoadStr(9086), "LastDays");
    between_ = radio(LoadStr(9089), "Between");
    // The three radios share a parent, so exactly one stays checked. "Last months" is the default.
    lastMonths_->setChecked(true);
    months_ = spin(kMaxMonths, "Months");
    days_ = spin(kMaxDays, "Days");
    auto dateEdit = [body](const QDateTime& value, const char* objectName) {
      auto* e = new QDateTimeEdit(body);
      e->setObjectName(QLatin1String(objectName));
      e->setTimeSpec(Qt::UTC);  // times are shown and compared in UTC
      e->setDisplayFormat(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
      e->setCalendarPopup(true);
      e->setDateTime(value);
      return e;
    };
    // The default range runs from one month ago up to now.
    const QDateTime now = QDateTime::currentDateTimeUtc();
    from_ = dateEdit(now.addMonths(-1), "From");
    to_ = dateEdit(now, "UpTo");
    auto* monthsUnit = new QLabel(LoadStr(9087), body);
    auto* daysUnit = new QLabel(LoadStr(9088), body);
    auto* upTo = new QLabel(LoadStr(9090), body);
    Name(lastMonths_, LoadStr(9086) + u' ' + LoadStr(9087));
    Name(lastDays_, LoadStr(9086) + u' ' + LoadStr(9088));
    Name(between_, LoadStr(9089) + u' ' + LoadStr(9090));
    Name(months_, LoadStr(9087));
    Name(days_, LoadStr(9088));
    Name(from_, LoadStr(9089));
    Name(to_, LoadStr(9090));
    Name(monthsUnit, monthsUnit->text());
    Name(daysUnit, daysUnit->text());
    Name(upTo, upTo->text());
    grid->addWidget(dateKind_, 0, 0, 1, 3);
    grid->addWidget(lastMonths_, 1, 0);
    grid->addWidget(months_, 1, 1);
    grid->addWidget(monthsUnit, 1, 2);
    grid->addWidget(lastDays_, 2, 0);
    grid->addWidget(days_, 2, 1);
    grid->addWidget(daysUnit, 2, 2);
    grid->addWidget(between_, 3, 0);
    grid->addWidget(from_, 3, 1, 1, 2);
    grid->addWidget(upTo, 4, 0, Qt::AlignRight);
    grid->addWidget(to_, 4, 1, 1, 2);
    grid->setColumnStretch(2, 1);
    // Only the controls of the chosen kind of range can be changed.
    auto follow = [this] {
      months_->setEnabled(lastMonths_->isChecked());
      days_->setEnabled(lastDays_->isChecked());
      from_->setEnabled(between_->isChecked());
      to_->setEnabled(between_->isChecked());
    };
    for (QRadioButton* r : {lastMonths_, lastDays_, between_}) connect(r, &QRadioButton::toggled, this, follow);
    follow();
    dateOn_ = MakeCheck(LoadStr(9084), "DateOn");
    addPage(MakePage(LoadStr(9084), dateOn_, body));
  }

  // Size.
  {
    auto* body = new QWidget;
    auto* row = new QHBoxLayout(body);
    row->setContentsMargins(0, 0, 0, 0);
    sizeMode_ = new QComboBox(body);
    sizeMode_->setObjectName(QStringLiteral("SizeMode"));
    sizeMode_->addItem(LoadStr(202), uint32_t{kSizeSmallerThan});
    sizeMode_->addItem(LoadStr(203), uint32_t{kSizeBiggerThan});
    Name(sizeMode_, LoadStr(237));
    sizeKb_ = new QSpinBox(body);
    sizeKb_->setObjectName(QStringLiteral("SizeKb"));
    // The value is in KB, and SizeCriterionBytes converts it to bytes when criteria are read.
    sizeKb_->setRange(0, kMaxSizeKb);
    sizeKb_->setSuffix(QStringLiteral(" KB"));
    Name(sizeKb_, LoadStr(237));
    row->addWidget(sizeMode_);
    row->addWidget(sizeKb_, 1);
    sizeOn_ = MakeCheck(LoadStr(237), "SizeOn");
    addPage(MakePage(LoadStr(237), sizeOn_, body));
  }

  // Other parameters.
  {
    auto* body = new QWidget;
    auto* layout = new QVBoxLayout(body);
    layout->setContentsMargins(0, 0, 0, 0);
    caseSensitive_ = MakeCheck(LoadStr(9091), "CaseSensitive", body);
    layout->addWidget(caseSensitive_);
    otherOn_ = MakeCheck(LoadStr(9085), "OtherOn");
    addPage(MakePage(LoadStr(9085), otherOn_, body));
  }
  resize(520, 360);
}

// Name, auto-select and location are filled in every time. Type, date, size and case sensitivity
// are set only when their page's box is checked; otherwise those fields keep their defaults and
// their bits stay clear.
SearchCriteria CSearchWizard::Criteria() const {
  SearchCriteria c;
  c.namePattern = name_->text().toStdU16String();
  c.autoSelect = autoSelect_->isChecked();
  c.location = static_cast<CFileNode*>(location_->currentData(kNodeRole).value<void*>());
  if (typeOn_->isChecked()) {
    c.enabled |= kSearchByType;
    c.type = type_->currentData().toString().toStdU16String();
  }
  if (dateOn_->isChecked()) {
    c.enabled |= kSearchByDate;
    c.dateKind = dateKind_->currentData().toUInt();
    // Read once, so a relative range is measured from a single moment.
    const uint64_t now = CurrentFiletime();
    if (lastMonths_->isChecked()) {
      c.dates = LastMonths(static_cast<uint32_t>(months_->value()), now);
    } else if (lastDays_->isChecked()) {
      c.dates = LastDays(static_cast<uint32_t>(days_->value()), now);
    } else {
      // Both edits use the UTC time spec, so toUTC() leaves their values unchanged before they are
      // turned into FILETIME values.
      c.dates = BetweenTimes(ToFiletime(from_->dateTime().toUTC()), ToFiletime(to_->dateTime().toUTC()));
    }
  }
  if (sizeOn_->isChecked()) {
    c.enabled |= kSearchBySize;
    c.sizeMode = sizeMode_->currentData().toUInt();
    c.sizeBytes = SizeCriterionBytes(static_cast<uint64_t>(sizeKb_->value()));
  }
  // Case sensitivity counts only while the "other" page is switched on; otherwise the box's state
  // is ignored.
  if (otherOn_->isChecked()) {
    c.enabled |= kSearchByOther;
    c.caseSensitive = caseSensitive_->isChecked();
  }
  return c;
}

std::optional<SearchCriteria> RunSearchWizard(QWidget* parent, CFileSystemNode* root) {
  CSearchWizard wizard(parent, root);
  // Cancel or close yields nullopt and leaves the criteria unread.
  if (wizard.exec() != QDialog::Accepted) return std::nullopt;
  SearchCriteria criteria = wizard.Criteria();
  // An empty pattern is validated as "*", but the criteria keep the empty string.
  const std::u16string_view pattern =
      criteria.namePattern.empty() ? std::u16string_view(u"*") : std::u16string_view(criteria.namePattern);
  if (!IsValidNamePattern(pattern)) {
    // A rejected pattern shows a message and discards every choice made in the wizard, not only
    // the name.
    QMessageBox::information(parent, GetConfig().ProductTitle(), LoadStr(201));
    return std::nullopt;
  }
  return criteria;
}

}  // namespace zida::app
