#pragma once

#include <QByteArray>
#include <QString>
#include <QVector>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>

namespace zida::app {

// A menu of a language pack: its items in order (id 0 for a pop-up heading).
struct MenuItemTemplate {
  QString caption;
  uint32_t id = 0;
};
using MenuTemplate = QVector<MenuItemTemplate>;

// What the windows take from a dialog of a language pack: its caption and the
// captions of its controls by id.
struct DialogTemplate {
  QString caption;
  std::map<uint32_t, QString> controls;
};

// Makes the program's built-in images and language packs reachable; once
// per process, before the first window.
void InitAppResources();

// Where the interface's texts come from.
class IResManager {
 public:
  virtual ~IResManager() = default;
  virtual std::optional<QString> String(uint32_t id) const = 0;
  virtual std::optional<MenuTemplate> Menu(uint32_t id) const = 0;
  virtual std::optional<DialogTemplate> Dialog(uint32_t id) const = 0;
};

// The built-in English texts; it has no menus or dialogs of its own.
class CBuiltInResManager : public IResManager {
 public:
  std::optional<QString> String(uint32_t id) const override;
  std::optional<MenuTemplate> Menu(uint32_t) const override { return std::nullopt; }
  std::optional<DialogTemplate> Dialog(uint32_t) const override { return std::nullopt; }
};

// Look-ups in one UTF-8 XML pack (root "resource"); fails where the pack has
// no such element.
class DirectXmlResManager : public IResManager {
 public:
  // False when the document is not well-formed or its root is not "resource".
  bool Load(const QByteArray& xml);

  std::optional<QString> String(uint32_t id) const override;
  std::optional<MenuTemplate> Menu(uint32_t id) const override;
  std::optional<DialogTemplate> Dialog(uint32_t id) const override;

 private:
  std::map<uint32_t, QString> strings_;
  std::map<uint32_t, MenuTemplate> menus_;
  std::map<uint32_t, DialogTemplate> dialogs_;
};

// A language: the edition's supplement first, then the full pack, then the
// built-in English texts.
class CombineXmlResManager : public IResManager {
 public:
  CombineXmlResManager(DirectXmlResManager full, DirectXmlResManager supplement)
      : full_(std::move(full)), supplement_(std::move(supplement)) {}

  std::optional<QString> String(uint32_t id) const override;
  std::optional<MenuTemplate> Menu(uint32_t id) const override;
  std::optional<DialogTemplate> Dialog(uint32_t id) const override;

 private:
  DirectXmlResManager full_;
  DirectXmlResManager supplement_;
  CBuiltInResManager builtIn_;
};

// The manager in force for the whole process; the built-in one until a
// language is loaded.
void InstallResManager(std::shared_ptr<const IResManager> manager);
std::shared_ptr<const IResManager> CurrentResManager();

// The text with that number in the language in force; English where the
// language lacks it; empty when nothing has it.
QString LoadStr(uint32_t id);

// A row of the language table.
struct LanguageRow {
  uint16_t langId = 1033;
  const char* localeName = "english";
  uint32_t resource = 0;  // 0: built-in English
  const char* code = "EN";
};
LanguageRow LanguageForNumber(uint32_t number);

// The language menu's items, in their order, with the number each stores.
struct LanguageMenuItem {
  const char16_t* text;
  uint32_t number;
};
const QVector<LanguageMenuItem>& LanguageMenuItems();

// The packs are read from "<root>/TEXT/<n>.xml" and "<root>/XML_TEXT/<n>.xml";
// the root is the program's resources unless a test sets another.
void SetLanguagePackRoot(const QString& root);

// Installs the pack with that resource number (0: built-in English). False,
// with the manager in force left as it was, when either document is missing
// or malformed.
bool LoadLanguageResources(uint16_t langId, const char* localeName, uint32_t resource);

// The language number of the system's own language, as the stored setting's
// default.
uint32_t SystemDefaultLanguageNumber();
// The stored choice; the system's language when nothing is stored.
uint32_t StoredLanguageNumber();
void StoreLanguageNumber(uint32_t number);

// Chooses and loads a language (0: the stored choice) and records its code
// whatever the result.
bool LanguageSetup(uint32_t number);
// The two-letter code of the language chosen last ("EN", "DE", ...).
QString CurrentLanguageCode();

}  // namespace zida::app
