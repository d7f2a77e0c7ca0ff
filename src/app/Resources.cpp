/*
 * Holds the interface text, menus and dialog captions. Lookups go through one global IResManager,
 * swapped under a mutex and by default the built-in text. A language number selects a table row;
 * LoadLanguageResources then parses two XML packs, installs a manager that searches the supplement
 * first, then the full pack, then the built-in text, and sets the default QLocale. The chosen
 * number is kept in a user INI file.
 */
#include "app/Resources.h"

#include <QFile>
#include <QLocale>
#include <QSettings>
#include <QXmlStreamReader>
#include <mutex>

#include "core/Strings.h"

// The images and packs built into the program (a static library needs the
// call); outside the namespace because the macro names a global function.
static void InitZidaResources() { Q_INIT_RESOURCE(zida); }

namespace zida::app {

// The static local runs the registration once, even with calls from several threads.
void InitAppResources() {
  static const bool done = (InitZidaResources(), true);
  (void)done;
}

namespace {

// Guards gManager only. CurrentResManager fills it lazily with the built-in manager.
std::mutex gManagerMutex;
std::shared_ptr<const IResManager> gManager;
QString gPackRoot = QStringLiteral(":/lang");
QString gLanguageCode = QStringLiteral("EN");

// A missing or non-numeric id attribute gives nullopt.
std::optional<uint32_t> IdOf(const QXmlStreamAttributes& attributes) {
  bool ok = false;
  const uint32_t id = attributes.value(QLatin1String("id")).toUInt(&ok);
  if (!ok) return std::nullopt;
  return id;
}

// An unopenable file, or one over 4 << 20 = 4194304 bytes, gives nullopt.
std::optional<QByteArray> ReadPack(const QString& path) {
  QFile file(path);
  // Packs are small; anything larger is not one of ours.
  constexpr qint64 kLargestPack = 4 << 20;
  if (!file.open(QIODevice::ReadOnly) || file.size() > kLargestPack) return std::nullopt;
  return file.readAll();
}

}  // namespace

// Empty built-in text counts as absent, so callers fall through.
std::optional<QString> CBuiltInResManager::String(uint32_t id) const {
  const std::u16string_view text = BuiltInText(id);
  if (text.empty()) return std::nullopt;
  return QString::fromUtf16(text.data(), static_cast<qsizetype>(text.size()));
}

// Parses into locals and replaces the members only on success, so a failed load keeps the earlier
// content. The root must be "resource". Entries without an id are dropped. For a repeated string,
// menu or dialog id the first entry wins; for a repeated control id the last caption wins.
bool DirectXmlResManager::Load(const QByteArray& xml) {
  std::map<uint32_t, QString> strings;
  std::map<uint32_t, MenuTemplate> menus;
  std::map<uint32_t, DialogTemplate> dialogs;
  QXmlStreamReader reader(xml);
  if (!reader.readNextStartElement() || reader.name() != u"resource") return false;
  // Children of the root: string, menu, dialog; anything else is skipped.
  while (reader.readNextStartElement()) {
    const auto id = IdOf(reader.attributes());
    if (reader.name() == u"string") {
      if (id) strings.emplace(*id, reader.attributes().value(QLatin1String("value")).toString());
      reader.skipCurrentElement();
    } else if (reader.name() == u"menu") {
      MenuTemplate items;
      // Items may nest (pop-ups); they are taken in document order.
      int depth = 1;
      // depth starts at 1 for the menu element and reaches 0 at its end tag, so menuitems at any
      // depth are gathered. An item without an id gets 0.
      while (depth > 0 && !reader.atEnd()) {
        const auto token = reader.readNext();
        if (token == QXmlStreamReader::StartElement) {
          ++depth;
          if (reader.name() == u"menuitem") {
            items.push_back({reader.attributes().value(QLatin1String("caption")).toString(), IdOf(reader.attributes()).value_or(0)});
          }
        } else if (token == QXmlStreamReader::EndElement) {
          --depth;
        }
      }
      if (id) menus.emplace(*id, std::move(items));
    } else if (reader.name() == u"dialog") {
      DialogTemplate dialog;
      dialog.caption = reader.attributes().value(QLatin1String("caption")).toString();
      // Only direct children named control are read; anything inside them is skipped.
      while (reader.readNextStartElement()) {
        if (reader.name() == u"control") {
          if (const auto controlId = IdOf(reader.attributes())) {
            dialog.controls[*controlId] = reader.attributes().value(QLatin1String("caption")).toString();
          }
        }
        reader.skipCurrentElement();
      }
      if (id) dialogs.emplace(*id, std::move(dialog));
    } else {
      reader.skipCurrentElement();
    }
  }
  // Malformed XML fails here, after the loop.
  if (reader.hasError()) return false;
  strings_ = std::move(strings);
  menus_ = std::move(menus);
  dialogs_ = std::move(dialogs);
  return true;
}

std::optional<QString> DirectXmlResManager::String(uint32_t id) const {
  const auto it = strings_.find(id);
  if (it == strings_.end()) return std::nullopt;
  return it->second;
}

std::optional<MenuTemplate> DirectXmlResManager::Menu(uint32_t id) const {
  const auto it = menus_.find(id);
  if (it == menus_.end()) return std::nullopt;
  return it->second;
}

std::optional<DialogTemplate> DirectXmlResManager::Dialog(uint32_t id) const {
  const auto it = dialogs_.find(id);
  if (it == dialogs_.end()) return std::nullopt;
  return it->second;
}

// The lookup order is supplement, full pack, built-in text; Menu and Dialog below search in the
// same order.
std::optional<QString> CombineXmlResManager::String(uint32_t id) const {
  if (auto text = supplement_.String(id)) return text;
  if (auto text = full_.String(id)) return text;
  return builtIn_.String(id);
}

std::optional<MenuTemplate> CombineXmlResManager::Menu(uint32_t id) const {
  if (auto menu = supplement_.Menu(id)) return menu;
  if (auto menu = full_.Menu(id)) return menu;
  return builtIn_.Menu(id);
}

std::optional<DialogTemplate> CombineXmlResManager::Dialog(uint32_t id) const {
  if (auto dialog = supplement_.Dialog(id)) return dialog;
  if (auto dialog = full_.Dialog(id)) return dialog;
  return builtIn_.Dialog(id);
}

void InstallResManager(std::shared_ptr<const IResManager> manager) {
  std::lock_guard lock(gManagerMutex);
  gManager = std::move(manager);
}

// Returns a shared copy, so the caller's manager stays alive even if another one is installed
// meanwhile.
std::shared_ptr<const IResManager> CurrentResManager() {
  std::lock_guard lock(gManagerMutex);
  if (!gManager) gManager = std::make_shared<CBuiltInResManager>();
  return gManager;
}

// An id missing from the current manager is retried in a fresh built-in manager; missing
// everywhere gives an empty string.
QString LoadStr(uint32_t id) {
  if (auto text = CurrentResManager()->String(id)) return *text;
  return CBuiltInResManager().String(id).value_or(QString());
}

// The low ten bits choose the row. 2052 & 0x3FF = 4, and 2052 lies in 2048..3071, giving "chs".
// 1028 & 0x3FF is also 4, but 1028 lies outside that range, giving "cht". Any other value, such as
// 9, gets the English row with resource 0.
LanguageRow LanguageForNumber(uint32_t number) {
  switch (number & 0x3FF) {
    case 4:
      if (number >= 2048 && number < 3072) return {2052, "chs", 146, "CN"};
      return {1028, "cht", 150, "ZH"};
    case 7: return {1031, "german", 147, "DE"};
    case 10: return {1034, "spanish", 148, "ES"};
    case 12: return {1036, "french", 149, "FR"};
    case 16: return {1040, "italian", 151, "IT"};
    case 19: return {1043, "dutch", 153, "NL"};
    case 21: return {1045, "polish", 164, "PL"};
    case 22: return {1046, "portuguese", 154, "PT"};
    case 31: return {1055, "turkey", 155, "TR"};
    default: return {1033, "english", 0, "EN"};
  }
}

// These numbers go to LanguageForNumber: 9 gives English, and 2052 and 1028 give the two Chinese
// rows.
const QVector<LanguageMenuItem>& LanguageMenuItems() {
  static const QVector<LanguageMenuItem> items = {
      {u"English", 9},      {u"Español", 10},   {u"Português", 22}, {u"Italiano", 16},
      {u"Deutsch", 7},      {u"Français", 12},  {u"Nederlands", 19}, {u"Türkçe", 31},
      {u"简体中文", 2052}, {u"繁体中文", 1028}, {u"Polski", 21},
  };
  return items;
}

// Affects only later LoadLanguageResources calls. The default ":/lang" is inside the built-in
// resources.
void SetLanguagePackRoot(const QString& root) { gPackRoot = root; }

namespace {

QLocale LocaleForLangId(uint16_t langId) {
  switch (langId) {
    case 2052: return QLocale(QLocale::Chinese, QLocale::SimplifiedHanScript, QLocale::China);
    case 1028: return QLocale(QLocale::Chinese, QLocale::TraditionalHanScript, QLocale::Taiwan);
    case 1031: return QLocale(QLocale::German, QLocale::Germany);
    case 1034: return QLocale(QLocale::Spanish, QLocale::Spain);
    case 1036: return QLocale(QLocale::French, QLocale::France);
    case 1040: return QLocale(QLocale::Italian, QLocale::Italy);
    case 1043: return QLocale(QLocale::Dutch, QLocale::Netherlands);
    case 1045: return QLocale(QLocale::Polish, QLocale::Poland);
    case 1046: return QLocale(QLocale::Portuguese, QLocale::Brazil);
    case 1055: return QLocale(QLocale::Turkish, QLocale::Turkey);
    default: return QLocale(QLocale::English, QLocale::UnitedStates);
  }
}

}  // namespace

// Resource 0 installs only the built-in text. Otherwise both root/TEXT/<resource>.xml and
// root/XML_TEXT/<resource>.xml must read and parse; for example, 147 gives ":/lang/TEXT/147.xml".
// Either failure returns false before anything is installed or the locale changes.
bool LoadLanguageResources(uint16_t langId, const char* localeName, uint32_t resource) {
  std::shared_ptr<const IResManager> manager;
  if (resource != 0) {
    const auto full = ReadPack(QStringLiteral("%1/TEXT/%2.xml").arg(gPackRoot).arg(resource));
    const auto supplement = ReadPack(QStringLiteral("%1/XML_TEXT/%2.xml").arg(gPackRoot).arg(resource));
    DirectXmlResManager fullPack, supplementPack;
    if (!full || !fullPack.Load(*full)) return false;
    if (!supplement || !supplementPack.Load(*supplement)) return false;
    manager = std::make_shared<CombineXmlResManager>(std::move(fullPack), std::move(supplementPack));
  } else {
    manager = std::make_shared<CBuiltInResManager>();
  }
  InstallResManager(std::move(manager));
  // Dates and numbers follow the interface language. The table's locale
  // names ("german") are no Linux locale names, so the language number
  // chooses the locale.
  QLocale::setDefault(LocaleForLangId(langId));
  (void)localeName;
  return true;
}

// Japanese yields 1041, and 1041 & 0x3FF = 17 has no row in LanguageForNumber, so it gets the
// English row.
uint32_t SystemDefaultLanguageNumber() {
  const QLocale system = QLocale::system();
  switch (system.language()) {
    case QLocale::Chinese:
      return system.script() == QLocale::TraditionalHanScript ? 1028 : 2052;
    case QLocale::German: return 1031;
    case QLocale::Spanish: return 1034;
    case QLocale::French: return 1036;
    case QLocale::Italian: return 1040;
    case QLocale::Japanese: return 1041;
    case QLocale::Dutch: return 1043;
    case QLocale::Polish: return 1045;
    case QLocale::Portuguese: return 1046;
    case QLocale::Turkish: return 1055;
    default: return 1033;
  }
}

namespace {
// An INI file in the user's scope; each call opens a new handle.
QSettings Settings() {
  return QSettings(QSettings::IniFormat, QSettings::UserScope, QStringLiteral("TessikHDR"), QStringLiteral("zida"));
}
}  // namespace

uint32_t StoredLanguageNumber() {
  const QVariant value = Settings().value(QStringLiteral("nSelectLang"));
  bool ok = false;
  const uint32_t number = value.toUInt(&ok);
  // A garbled value counts as no value.
  return ok ? number : SystemDefaultLanguageNumber();
}

// sync() writes the value out right away instead of at destruction.
void StoreLanguageNumber(uint32_t number) {
  QSettings settings = Settings();
  settings.setValue(QStringLiteral("nSelectLang"), number);
  settings.sync();
}

bool LanguageSetup(uint32_t number) {
  // Zero means use the stored choice, cut to its low 16 bits.
  if (number == 0) number = StoredLanguageNumber() & 0xFFFF;
  const LanguageRow row = LanguageForNumber(number);
  const bool loaded = LoadLanguageResources(row.langId, row.localeName, row.resource);
  gLanguageCode = QString::fromLatin1(row.code);
  return loaded;
}

QString CurrentLanguageCode() { return gLanguageCode; }

}  // namespace zida::app
