#include "PelmoraApp/Shell/PasswordSheet.h"

#include <QApplication>
#include <QFontMetrics>
#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>
#include <QWindow>

#include <algorithm>
#include <memory>

#include "PelmoraApp/Controls/ActivityIndicator.h"
#include "PelmoraApp/Controls/AppTextField.h"
#include "PelmoraApp/Controls/PaintedText.h"
#include "PelmoraApp/Look/FontLoader.h"
#include "PelmoraApp/Look/Style.h"
#include "PelmoraApp/Model/L10n.h"
#include "PelmoraApp/Shell/WidgetMainWindowPresenter.h"

namespace pelmora {

namespace {

QLabel* plainLabel(const QString& text, const QFont& font, QWidget* parent) {
  auto* label = new QLabel(parent);
  label->setTextFormat(Qt::PlainText);
  label->setWordWrap(true);
  label->setTextInteractionFlags(Qt::NoTextInteraction);
  label->setFont(font);
  label->setFixedWidth(PasswordSheet::kTextWidth);
  label->setText(text);
  return label;
}

}  // namespace

// ---------------------------------------------------------------------------
// PasswordSheet

PasswordSheet::PasswordSheet(const QString& reason, QWidget* window) : SheetDialog(window) {
  setObjectName(QStringLiteral("pelmora-password-sheet"));
  // Over a pop-up (the tray panel) the sheet is a pop-up itself: the keyboard
  // goes to the topmost pop-up, never to a window beside it. A click outside
  // it closes it, which cancels.
  if (window && window->windowType() == Qt::Popup) setWindowFlags(Qt::Popup | Qt::FramelessWindowHint);
  content_->setSpacing(12);
  title_ = plainLabel(L10n::tr("Bevestig dat jij het bent"), FontLoader::monospaceFont(13, QFont::DemiBold), this);
  reason_ = plainLabel(reason, Style::smallMono(), this);
  content_->addWidget(title_);
  content_->addWidget(reason_);

  field_ = new AppTextField(AppTextField::Kind::masked, [] { return L10n::tr("Wachtwoord van je gebruikersaccount"); },
                              this);
  field_->setObjectName(QStringLiteral("owner-password"));
  field_->setFixedWidth(kTextWidth);
  content_->addSpacing(6);
  content_->addWidget(field_);
  auto* rule = new Hairline(this);
  rule->setFixedWidth(kTextWidth);
  content_->addWidget(rule);

  // How the check goes. The line keeps its height when empty, so that the
  // sheet does not move under the pointer when it speaks.
  auto* statusRow = new QHBoxLayout();
  statusRow->setSpacing(8);
  activity_ = new ActivityIndicator(this);
  activity_->hide();
  status_ = new PaintedText(QString(), Style::micro(), TextColor::muted, this);
  status_->setWordWrap(true);
  status_->setMinimumHeight(std::max(ActivityIndicator::kSize, QFontMetrics(Style::micro()).height()));
  statusRow->addWidget(activity_, 0, Qt::AlignTop);
  statusRow->addWidget(status_, 1);
  auto* statusLine = new QWidget(this);
  statusLine->setFixedWidth(kTextWidth);
  statusRow->setContentsMargins(0, 0, 0, 0);
  statusLine->setLayout(statusRow);
  content_->addWidget(statusLine);

  auto* row = new QHBoxLayout();
  row->addStretch(1);
  cancel_ = new SheetButton(L10n::tr("Annuleer"), false, this);
  confirm_ = new SheetButton(L10n::tr("Bevestig"), false, this);
  // Return in the field confirms; Escape rejects the sheet.
  cancel_->setAutoDefault(false);
  confirm_->setAutoDefault(true);
  confirm_->setDefault(true);
  row->addWidget(cancel_);
  row->addWidget(confirm_);
  content_->addLayout(row);
  connect(cancel_, &QAbstractButton::clicked, this, &QDialog::reject);
  connect(confirm_, &QAbstractButton::clicked, this, [this] {
    if (!checking_) emit passwordConfirmed();
  });
}

QString PasswordSheet::title() const { return title_->text(); }
QString PasswordSheet::reason() const { return reason_->text(); }

QString PasswordSheet::status() const { return status_->text(); }

QString PasswordSheet::password() const { return field_->text(); }

void PasswordSheet::showChecking() {
  checking_ = true;
  field_->setReadOnly(true);
  confirm_->setEnabled(false);
  activity_->show();
  status_->setColor(TextColor::muted);
  status_->setText(L10n::tr("Controleren…"));
}

void PasswordSheet::showWrongPassword() {
  checking_ = false;
  field_->clear();
  field_->setReadOnly(false);
  confirm_->setEnabled(true);
  activity_->hide();
  status_->setColor(TextColor::accent);
  status_->setText(L10n::tr("Onjuist wachtwoord. Probeer het opnieuw."));
  field_->setFocus(Qt::OtherFocusReason);
}

void PasswordSheet::showEvent(QShowEvent* event) {
  SheetDialog::showEvent(event);
  field_->setFocus(Qt::OtherFocusReason);
}

// ---------------------------------------------------------------------------
// PasswordSheetPrompt

PasswordSheetPrompt::PasswordSheetPrompt(std::function<QWidget*()> fallbackWindow)
    : fallbackWindow_(std::move(fallbackWindow)) {}

namespace {

// The widget whose window `handle` is, among the application's windows.
QWidget* widgetOf(const QWindow* handle) {
  if (!handle) return nullptr;
  for (QWidget* widget : QApplication::topLevelWidgets()) {
    if (widget->windowHandle() == handle) return widget;
  }
  return nullptr;
}

// The window that `window` stands for: itself, or the window a sheet or alert
// belongs to, or the window a pop-up list, menu or card opened from (its
// transient parent). The tray panel is a pop-up of its own, opened from no
// window: it stands for itself.
QWidget* owningWindow(QWidget* window) {
  while (window) {
    if (QWidget* parent = window->parentWidget()) {
      window = parent->window();
    } else if (QWidget* opener = window->windowType() == Qt::Popup && window->windowHandle()
                                     ? widgetOf(window->windowHandle()->transientParent())
                                     : nullptr) {
      window = opener;
    } else {
      break;
    }
  }
  return window;
}

// The application's window that has the keyboard, or none.
QWidget* activeWindow() {
  // A pop-up has the keyboard while it is open, whatever window is active.
  QWidget* window = QApplication::activePopupWidget();
  if (!window) window = QApplication::activeWindow();
  window = owningWindow(window);
  return window && window->isVisible() ? window : nullptr;
}

}  // namespace

QWidget* PasswordSheetPrompt::askingWindow() const {
  if (QWidget* window = activeWindow()) return window;
  return fallbackWindow_ ? fallbackWindow_() : nullptr;
}

void PasswordSheetPrompt::ask(const QString& reason, Check check, std::function<void()> cancelled) {
  QWidget* window = activeWindow();
  if (!window && fallbackWindow_) {
    window = fallbackWindow_();
    // Asked while the user was elsewhere: the question must be seen to be answered.
    if (window) WidgetMainWindowPresenter::reveal(window);
  }
  auto* sheet = new PasswordSheet(reason, window);
  sheet_ = sheet;
  // The question ends once: with the verdict that closes it, or as cancelled
  // when the owner cancels or the sheet goes away unanswered (its window, or
  // the pop-up it was shown over, closed for good). Without that last answer
  // the model would wait for this sheet for ever.
  auto open = std::make_shared<bool>(true);
  auto cancelOnce = [open, cancelled = std::move(cancelled)] {
    if (!*open) return;
    *open = false;
    if (cancelled) cancelled();
  };
  QPointer<PasswordSheet> guard(sheet);
  QObject::connect(sheet, &PasswordSheet::passwordConfirmed, sheet, [guard, open, check] {
    if (!guard || !*open) return;
    QString password = guard->password();
    guard->showChecking();
    check(std::move(password), [guard, open](Verdict verdict) {
      if (!guard || !*open) return;
      if (verdict == Verdict::retry) {
        guard->showWrongPassword();
        return;
      }
      *open = false;
      guard->passwordField()->clear();
      guard->done(verdict == Verdict::accepted ? QDialog::Accepted : QDialog::Rejected);
    });
  });
  QObject::connect(sheet, &QDialog::finished, sheet, [sheet, cancelOnce] {
    sheet->passwordField()->clear();
    cancelOnce();
    sheet->deleteLater();
  });
  QObject::connect(sheet, &QObject::destroyed, [cancelOnce] { cancelOnce(); });
  sheet->show();
  sheet->raise();
  sheet->activateWindow();
}

}  // namespace pelmora
