#pragma once

#include <QString>
#include <cstdint>

namespace zida::app {

// Fixed answers about the product line: names, version, links, support contact.
class CDRConfig {
 public:
  CDRConfig();
  virtual ~CDRConfig() = default;

  virtual QString HomepageLink() const;
  virtual QString HelpLink() const;
  virtual QString UpdateLink() const;
  virtual QString SupportLink() const;
  virtual QString ReviewLink() const;
  virtual QString SupportAddress() const;
  virtual QString SupportName() const;
  virtual QString VersionText() const;
  // Follows the language (string 350) for the product line.
  virtual QString ProductTitle() const;
  virtual QString ProductShortName() const;
  virtual QString WindowTitle() const;

  uint16_t major() const { return major_; }
  uint16_t minor() const { return minor_; }
  uint16_t build() const { return build_; }

 protected:
  // Links carry where they were opened from, so the pages can tell.
  static QString Tagged(const QString& base, const QString& product);

 private:
  uint16_t major_ = 0, minor_ = 0, build_ = 0;
};

// This edition: its own pages and a title that is never translated.
class HardDriveDRConfig : public CDRConfig {
 public:
  QString HomepageLink() const override;
  QString HelpLink() const override;
  QString UpdateLink() const override;
  QString SupportLink() const override;
  QString ReviewLink() const override;
  QString ProductTitle() const override;
};

// The process's configuration, made on first use.
const CDRConfig& GetConfig();

}  // namespace zida::app
