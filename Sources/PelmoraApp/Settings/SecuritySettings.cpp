/*
 * Builds the security settings column from top to bottom: a header, an owner-verification row that
 * only reports its state, a select for how long one verification stays valid, a row with the time
 * left and a lock action, and a select for when a copied code is cleared. Each select is bound to
 * a getter that reads the stored preference with a fallback, and to a setter that writes through
 * the model or through Preferences. The open-window row follows the model's clock and window
 * signals, so it needs no timer of its own. Preference and language signals make the selects
 * measure and paint again.
 */
#include "PelmoraApp/Settings/SecuritySettings.h"

#include <QHBoxLayout>
#include <QPainter>

#include <climits>
#include <cmath>

#include "PelmoraApp/Controls/AppSelect.h"
#include "PelmoraApp/Look/Style.h"
#include "PelmoraApp/Look/Symbols.h"
#include "PelmoraApp/Model/AppModel.h"
#include "PelmoraApp/Model/L10n.h"
#include "PelmoraApp/Model/Preferences.h"
#include "PelmoraApp/Settings/SettingsPage.h"

namespace pelmora {

namespace {

// A choice whose value is a number of seconds and whose title is the key's UTF-8 text.
AppSelectOption option(int seconds, const char* title) { return {QVariant(seconds), QString::fromUtf8(title), true}; }

const QList<AppSelectOption>& verificationWindowOptions() {
  // Built once, on the first call; the values are 0, 60, 300 and 900 seconds, and 300 is the
  // fallback used by the binding below.
  static const QList<AppSelectOption> options{
      option(0, L10n::key("Elke actie")),
      option(60, L10n::key("1 minuut")),
      option(300, L10n::key("5 minuten")),
      option(900, L10n::key("15 minuten")),
  };
  return options;
}

const QList<AppSelectOption>& clipboardOptions() {
  // The values are 10, 30 and 60 seconds, plus -1; 30 is the fallback used when nothing is stored.
  static const QList<AppSelectOption> options{
      option(10, L10n::key("Na 10 seconden")),
      option(30, L10n::key("Na 30 seconden")),
      option(60, L10n::key("Na 60 seconden")),
      option(-1, L10n::key("Nooit")),
  };
  return options;
}

// The stored whole number under `key`, or `fallback` when none is stored; a
// value of another kind reads as the fallback too, so that it matches no choice
// only when it is a number that none offers.
int storedInteger(const char* key, int fallback) {
  const QVariant value = Preferences::standard().object(QString::fromLatin1(key));
  // Examples: a stored Double 60.0 reads as 60, while 60.5, a LongLong past INT_MAX, or a string
  // each read as the fallback.
  switch (value.typeId()) {
    case QMetaType::Int:
    case QMetaType::LongLong:
    case QMetaType::UInt:
    case QMetaType::ULongLong: {
      const qlonglong number = value.toLongLong();
      return number >= INT_MIN && number <= INT_MAX ? int(number) : fallback;
    }
    case QMetaType::Double: {
      const double number = value.toDouble();
      // NaN fails the floor comparison and infinities fail the range checks, so both give the
      // fallback.
      return number == std::floor(number) && number >= INT_MIN && number <= INT_MAX ? int(number) : fallback;
    }
    default: return fallback;
  }
}

// A symbol at a fixed size in one of the theme's colours.
class SymbolMark : public QWidget {
 public:
  SymbolMark(QString symbol, double pointSize, TextColor color, QWidget* parent)
      : QWidget(parent), symbol_(std::move(symbol)), pointSize_(pointSize), color_(color) {
    // A fixed square, the symbol box rounded up to whole pixels.
    const int side = int(std::ceil(Symbols::boxSide(pointSize_)));
    setFixedSize(side, side);
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    Symbols::paint(painter, QRectF(rect()).center(), symbol_, pointSize_, Symbols::Weight::medium,
                   textColor(this, color_));
  }

 private:
  QString symbol_;
  double pointSize_;
  TextColor color_;
};

// The filled 6-point circle before the time left.
class Dot : public QWidget {
 public:
  explicit Dot(QWidget* parent) : QWidget(parent) { setFixedSize(6, 6); }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(Theme::colorsFor(this).accent);
    painter.drawEllipse(QRectF(rect()));
  }
};

// Makes a select measure its size again and repaint, both itself and its field, after the stored
// value or the language changes.
void refreshSelect(AppSelect* select) {
  select->updateGeometry();
  select->update();
  select->field()->update();
}

}  // namespace

QString SecuritySettings::remainingTime(std::int64_t seconds) {
  // Integer minutes, then seconds padded to two digits; for example 65 gives "1:05" and 0 gives
  // "0:00".
  return QStringLiteral("%1:%2").arg(seconds / 60).arg(seconds % 60, 2, 10, QLatin1Char('0'));
}

SecuritySettings::SecuritySettings(SettingsPage& page, QWidget* parent) : SettingsColumn(parent), page_(page) {
  AppModel& model = page.model();
  // The back action returns to the settings overview; 29 is the gap below the title.
  addHeader(L10n::key("← Instellingen"), [&page] { page.navigate(SettingsPage::SettingsSection::overview); },
            L10n::key("Beveiliging."), 29);

  // false keeps the heading at its own width, aligned left, instead of stretching it across the
  // column.
  add(SettingsBlocks::sectionHeading(L10n::key("TOEGANG"), this), false);
  addSpacing(14);
  // The owner verification cannot be switched off; the row only says so.
  auto* info = new QWidget(this);
  {
    auto* row = new QHBoxLayout(info);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(6);
    row->addWidget(
        new LiveText([] { return L10n::tr("Mac-verificatie"); }, Style::smallMono(), TextColor::primary, info));
    row->addStretch(1);
    row->addWidget(new SymbolMark(QStringLiteral("checkmark.shield"), 12, TextColor::accent, info));
    row->addWidget(new LiveText([] { return L10n::tr("Aan"); }, Style::smallMono(), TextColor::muted, info));
  }
  add(info);
  addSpacing(8);
  add(SettingsBlocks::caption(
      L10n::key("Beschermt het verwijderen van sleutels, het koppelen van agents en hun rechten."), this));

  addSpacing(10);
  verificationWindow_ = new AppSelect(
      Binding<QVariant>{[] { return QVariant(storedInteger(PreferenceKey::verificationWindow, 300)); },
                        [&model](const QVariant& value) { model.setVerificationWindow(value.toInt()); }},
      QString::fromUtf8(L10n::key("Ontgrendel voor")), verificationWindowOptions(), true, this);
  add(verificationWindow_);
  addSpacing(10);
  add(SettingsBlocks::caption(L10n::key("Na één verificatie kun je binnen deze tijd meerdere wijzigingen doen."),
                              this));

  openWindowRow_ = new QWidget(this);
  {
    auto* row = new QHBoxLayout(openWindowRow_);
    // 12 pixels above the row; refreshOpenWindow decides whether the row is shown.
    row->setContentsMargins(0, 12, 0, 0);
    row->setSpacing(8);
    row->addWidget(new Dot(openWindowRow_), 0, Qt::AlignVCenter);
    openWindowText_ = new LiveText(
        [&model] { return L10n::tr("security.unlocked.time", remainingTime(model.sensitiveSessionRemainingSeconds())); },
        Style::smallMono(), TextColor::muted, openWindowRow_);
    row->addWidget(openWindowText_, 1);
    lockButton_ = SettingsBlocks::action(L10n::key("Vergrendel nu ↗"), [&model] { model.revokeSensitiveSession(); },
                                             openWindowRow_);
    row->addWidget(lockButton_);
  }
  add(openWindowRow_);

  addSpacing(18);
  add(SettingsBlocks::rule(this));
  addSpacing(22);
  add(SettingsBlocks::sectionHeading(L10n::key("KLEMBORD"), this), false);
  addSpacing(10);
  clipboard_ = new AppSelect(
      Binding<QVariant>{[] { return QVariant(storedInteger(PreferenceKey::clipboardTimeout, 30)); },
                        [](const QVariant& value) { Preferences::standard().setClipboardTimeout(value.toLongLong()); }},
      QString::fromUtf8(L10n::key("Wis gekopieerde code")), clipboardOptions(), true, this);
  add(clipboard_);
  addSpacing(10);
  add(SettingsBlocks::caption(L10n::key("De code wordt gewist als deze nog op je klembord staat."), this));
  addSpacing(18);
  add(SettingsBlocks::rule(this));

  // The time left counts down with the model's clock; nothing here keeps a timer.
  connect(&model, &AppModel::nowChanged, this, &SecuritySettings::refreshOpenWindow);
  // A window that opens or closes changes the row even when the clock has not ticked.
  connect(&model, &AppModel::sensitiveActionWindowChanged, this, &SecuritySettings::refreshOpenWindow);
  Preferences& preferences = Preferences::standard();
  // A new window length can also change the time left, so the row is checked again.
  connect(&preferences, &Preferences::verificationWindowChanged, this, [this] {
    refreshSelect(verificationWindow_);
    refreshOpenWindow();
  });
  connect(&preferences, &Preferences::clipboardTimeoutChanged, this, [this] { refreshSelect(clipboard_); });
  connect(&preferences, &Preferences::languageChanged, this, [this] {
    refreshSelect(verificationWindow_);
    refreshSelect(clipboard_);
  });
  refreshOpenWindow();
}

void SecuritySettings::refreshOpenWindow() {
  // The row shows only with at least one second left; the text is recomputed only while it is
  // shown.
  const bool open = page_.model().sensitiveSessionRemainingSeconds() >= 1;
  if (open) openWindowText_->refresh();
  openWindowRow_->setVisible(open);
}

}  // namespace pelmora
