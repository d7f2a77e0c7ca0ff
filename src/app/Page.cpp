/*
 * Shared page widgets and helpers: accessible names without mnemonic marks, translated text fitted
 * to fixed-size buttons, the head bar, the Back and Next pair, and the leave-with-results
 * question. In the head bar, the language menu and the refresh button report through signals, and
 * the other buttons open links read from the config.
 */
#include "app/Page.h"

#include <QDesktopServices>
#include <QFontMetrics>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QStyle>
#include <QToolButton>
#include <QUrl>
#include <algorithm>

#include "app/Config.h"
#include "app/Resources.h"

namespace zida::app {

void Name(QWidget* widget, const QString& name, const QString& description) {
  QString plain = name;
  // Strips the '&' that marks a mnemonic, so "&Next" is read out as "Next".
  plain.remove(u'&');
  widget->setAccessibleName(plain);
  if (!description.isEmpty()) widget->setAccessibleDescription(description);
}

QString FromU16(std::u16string_view text) {
  return QString::fromUtf16(text.data(), static_cast<qsizetype>(text.size()));
}

void FitButtonText(QPushButton* button, const QString& text, const QString& tip) {
  button->setText(text);
  button->setToolTip(tip);
  // Overflow is how much wider the button wants to be than it is. For example, a 103-pixel button
  // with a 130-pixel size hint overflows by 27, so the text gets its own advance minus 27 pixels
  // before it is elided.
  const int overflow = button->sizeHint().width() - button->width();
  if (overflow <= 0) return;
  const QFontMetrics metrics = button->fontMetrics();
  const int room = metrics.horizontalAdvance(text) - overflow;
  // Clamped at 0, so an overflow larger than the text's advance passes no negative width to
  // elidedText.
  button->setText(metrics.elidedText(text, Qt::ElideRight, std::max(room, 0)));
  button->setToolTip(tip.isEmpty() ? text : text + QStringLiteral("\n") + tip);
}

CHeadBar::CHeadBar(bool withRefresh, QWidget* parent) : QWidget(parent) {
  setObjectName(QStringLiteral("HeadBar"));
  setAutoFillBackground(true);
  QPalette palette = this->palette();
  palette.setColor(QPalette::Window, QColor(0x2b, 0x57, 0x9a));
  palette.setColor(QPalette::WindowText, Qt::white);
  // The palette's Window colour fills the bar only because autoFillBackground is set above.
  setPalette(palette);

  auto* layout = new QHBoxLayout(this);
  layout->setContentsMargins(12, 6, 12, 6);
  auto* name = new QLabel(GetConfig().ProductShortName(), this);
  QFont font = name->font();
  font.setPointSize(font.pointSize() + 4);
  font.setBold(true);
  name->setFont(font);
  Name(name, name->text());
  layout->addWidget(name);
  layout->addStretch(1);

  auto* language = new QToolButton(this);
  language->setText(CurrentLanguageCode());
  language->setToolTip(LoadStr(9010));
  Name(language, LoadStr(9010));
  language->setPopupMode(QToolButton::InstantPopup);
  auto* languageMenu = new QMenu(language);
  for (const LanguageMenuItem& item : LanguageMenuItems()) {
    QAction* action = languageMenu->addAction(FromU16(item.text));
    // The number is copied per item, so each action's lambda emits its own language.
    const uint32_t number = item.number;
    connect(action, &QAction::triggered, this, [this, number] { emit LanguageChosen(number); });
  }
  language->setMenu(languageMenu);
  layout->addWidget(language);

  // Each link is read from the config when it is clicked, not when the bar is built.
  auto open = [](QString link) { QDesktopServices::openUrl(QUrl(link)); };
  auto* rate = new QPushButton(LoadStr(9002), this);
  Name(rate, rate->text());
  connect(rate, &QPushButton::clicked, this, [open] { open(GetConfig().ReviewLink()); });
  layout->addWidget(rate);

  auto* more = new QToolButton(this);
  more->setText(LoadStr(9003));
  Name(more, more->text());
  more->setPopupMode(QToolButton::InstantPopup);
  auto* moreMenu = new QMenu(more);
  connect(moreMenu->addAction(LoadStr(9004)), &QAction::triggered, this, [open] { open(GetConfig().HelpLink()); });
  connect(moreMenu->addAction(LoadStr(9005)), &QAction::triggered, this, [open] { open(GetConfig().SupportLink()); });
  connect(moreMenu->addAction(LoadStr(9006)), &QAction::triggered, this, [open] { open(GetConfig().UpdateLink()); });
  connect(moreMenu->addAction(LoadStr(9007)), &QAction::triggered, this, [open] { open(GetConfig().HomepageLink()); });
  more->setMenu(moreMenu);
  layout->addWidget(more);

  if (withRefresh) {
    auto* refresh = new QToolButton(this);
    refresh->setIcon(style()->standardIcon(QStyle::SP_BrowserReload));
    refresh->setToolTip(LoadStr(385));
    Name(refresh, LoadStr(385));
    // The bar does not reload anything itself; the click is only passed on as RefreshClicked.
    connect(refresh, &QToolButton::clicked, this, &CHeadBar::RefreshClicked);
    layout->addWidget(refresh);
  }
}

CNavButtons::CNavButtons(QWidget* parent) : QWidget(parent) {
  auto* layout = new QHBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->addStretch(1);
  QFont font(QStringLiteral("Tahoma"), 11);
  auto make = [&](uint32_t text, uint32_t tip) {
    auto* button = new QPushButton(this);
    // The size is fixed before FitButtonText, which measures the overflow against this width.
    button->setFixedSize(103, 29);
    button->setFont(font);
    FitButtonText(button, LoadStr(text), LoadStr(tip));
    Name(button, LoadStr(text));
    layout->addWidget(button);
    return button;
  };
  back_ = make(315, 103);
  next_ = make(314, 104);
}

bool AskLeaveResults(QWidget* parent) {
  // No is the default button, so Enter keeps the user on the page; only Yes returns true.
  return QMessageBox::question(parent, GetConfig().ProductTitle(), LoadStr(190), QMessageBox::Yes | QMessageBox::No,
                               QMessageBox::No) == QMessageBox::Yes;
}

}  // namespace zida::app
