#include "PelmoraApp/Shell/PasswordSheet.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

#include <memory>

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
  content_->addSpacing(6);
  content_->addLayout(row);
  connect(cancel_, &QAbstractButton::clicked, this, &QDialog::reject);
  connect(confirm_, &QAbstractButton::clicked, this, &QDialog::accept);
}

QString PasswordSheet::title() const { return title_->text(); }
QString PasswordSheet::reason() const { return reason_->text(); }

QString PasswordSheet::takePassword() {
  QString password = field_->text();
  field_->clear();
  return password;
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

// The application's window that has the keyboard, or none.
QWidget* activeWindow() {
  // The tray panel is a pop-up: while it is open it has the keyboard, whatever window is active.
  QWidget* window = QApplication::activePopupWidget();
  if (!window) window = QApplication::activeWindow();
  // A sheet or alert stands for the window it belongs to.
  while (window && window->parentWidget()) window = window->parentWidget()->window();
  return window && window->isVisible() ? window : nullptr;
}

}  // namespace

QWidget* PasswordSheetPrompt::askingWindow() const {
  if (QWidget* window = activeWindow()) return window;
  return fallbackWindow_ ? fallbackWindow_() : nullptr;
}

void PasswordSheetPrompt::ask(const QString& reason, std::function<void(std::optional<QString>)> answer) {
  QWidget* window = activeWindow();
  if (!window && fallbackWindow_) {
    window = fallbackWindow_();
    // Asked while the user was elsewhere: the question must be seen to be answered.
    if (window) WidgetMainWindowPresenter::reveal(window);
  }
  auto* sheet = new PasswordSheet(reason, window);
  sheet_ = sheet;
  // Answered exactly once: by the sheet's outcome, or as cancelled when the
  // sheet goes away unanswered (its window was closed for good).
  auto pending = std::make_shared<std::function<void(std::optional<QString>)>>(std::move(answer));
  auto answerOnce = [pending](std::optional<QString> password) {
    if (!*pending) return;
    auto reply = std::move(*pending);
    *pending = nullptr;
    reply(std::move(password));
  };
  QObject::connect(sheet, &QDialog::finished, sheet, [sheet, answerOnce](int result) {
    std::optional<QString> password;
    if (result == QDialog::Accepted) password = sheet->takePassword();
    answerOnce(std::move(password));
    sheet->deleteLater();
  });
  QObject::connect(sheet, &QObject::destroyed, [answerOnce] { answerOnce(std::nullopt); });
  sheet->show();
  sheet->raise();
  sheet->activateWindow();
}

}  // namespace pelmora
