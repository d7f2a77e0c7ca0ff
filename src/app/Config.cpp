/*
 * Answers fixed product questions through a base class whose virtual methods an edition subclass
 * overrides. GetConfig hands out one edition instance typed as the base, so every caller gets the
 * edition's answers. The version is parsed once, at construction. Links are built from one site
 * root, and some of them pass through Tagged to add a query naming where they were opened from and
 * the product.
 */
#include "app/Config.h"

#include <QStringList>

#include "app/Resources.h"

namespace zida::app {

namespace {
const QString kSite = QStringLiteral("https://zida.quillmarsh.example");
const QString kEdition = QStringLiteral("zida");
}  // namespace

CDRConfig::CDRConfig() {
  // The product version comes from the build, "major.minor.build".
  const QStringList parts = QStringLiteral(ZIDA_VERSION).split(u'.');
  // A missing part, or one that does not parse as a number, yields 0; for example a version of
  // "4.2" gives 4, 2 and 0.
  auto part = [&](int i) -> uint16_t { return i < parts.size() ? static_cast<uint16_t>(parts[i].toUInt()) : 0; };
  major_ = part(0);
  minor_ = part(1);
  build_ = part(2);
}

QString CDRConfig::Tagged(const QString& base, const QString& product) {
  // The query begins with "?", so `base` must carry no query of its own; the result is base, then
  // "?from=app&product=", then the product.
  return base + QStringLiteral("?from=app&product=") + product;
}

QString CDRConfig::HomepageLink() const { return Tagged(kSite + QStringLiteral("/"), QStringLiteral("quillmarsh")); }
QString CDRConfig::HelpLink() const { return kSite + QStringLiteral("/help/"); }
QString CDRConfig::UpdateLink() const { return kSite + QStringLiteral("/update/"); }
QString CDRConfig::SupportLink() const { return Tagged(kSite + QStringLiteral("/support/"), QStringLiteral("quillmarsh")); }
QString CDRConfig::ReviewLink() const { return Tagged(kSite + QStringLiteral("/reviews/"), QStringLiteral("quillmarsh")); }
QString CDRConfig::SupportAddress() const { return QStringLiteral("support@quillmarsh.example"); }
QString CDRConfig::SupportName() const { return QStringLiteral("Quillmarsh support"); }
QString CDRConfig::VersionText() const { return QStringLiteral("%1.%2.%3").arg(major_).arg(minor_).arg(build_); }
QString CDRConfig::ProductTitle() const { return LoadStr(350); }
QString CDRConfig::ProductShortName() const { return QStringLiteral("Quillmarsh"); }
// This is a virtual call, so a subclass's ProductTitle also becomes the window title.
QString CDRConfig::WindowTitle() const { return ProductTitle(); }

QString HardDriveDRConfig::HomepageLink() const { return Tagged(kSite + QStringLiteral("/zida/"), kEdition); }
QString HardDriveDRConfig::HelpLink() const { return kSite + QStringLiteral("/zida/help/"); }
QString HardDriveDRConfig::UpdateLink() const { return kSite + QStringLiteral("/zida/update/"); }
QString HardDriveDRConfig::SupportLink() const { return Tagged(kSite + QStringLiteral("/support/"), kEdition); }
QString HardDriveDRConfig::ReviewLink() const { return Tagged(kSite + QStringLiteral("/reviews/"), kEdition); }
QString HardDriveDRConfig::ProductTitle() const { return QStringLiteral("Quillmarsh Zida Zirir Adadidur"); }

// A function-local static, so it is built on the first call and shared for the rest of the
// process; returning it as the base type still lets the edition's overrides answer.
const CDRConfig& GetConfig() {
  static const HardDriveDRConfig config;
  return config;
}

}  // namespace zida::app
