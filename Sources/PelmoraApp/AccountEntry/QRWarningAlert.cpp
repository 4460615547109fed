/*
 * A frameless, window-modal dialog over the editor's sheet: a fixed title, the warning text and an
 * OK button, painted on the theme's surface inside a one-pixel hairline border. setWarning() fills
 * the texts and places the dialog again when it is already visible, since a different message
 * changes its height. setVisible() leaves showing and hiding to setVisibleAsSheet, with place() as
 * its positioning step. OK, Return and Enter all call accept().
 */
#include "PelmoraApp/AccountEntry/QRWarningAlert.h"

#include <QHBoxLayout>
#include <QKeyEvent>
#include <QPainter>
#include <QVBoxLayout>

#include <optional>

#include "PelmoraApp/AccountEntry/EditorWidgets.h"
#include "PelmoraApp/Controls/SheetDialog.h"
#include "PelmoraApp/Look/FontLoader.h"
#include "PelmoraApp/Look/Style.h"
#include "PelmoraApp/Look/Theme.h"
#include "PelmoraApp/Model/L10n.h"

namespace pelmora {

namespace {
constexpr int kPadding = 24;
constexpr int kSpacing = 12;
}  // namespace

// SetFixedSize makes the dialog exactly as large as its contents; both texts are fixed to 320 − 2
// × 24 = 272 pixels, so only the message's wrapping sets the height.
QRWarningAlert::QRWarningAlert(QWidget* sheet) : QDialog(sheet, Qt::Dialog | Qt::FramelessWindowHint) {
  setObjectName(QStringLiteral("pelmora-qr-warning"));
  setWindowModality(Qt::WindowModal);
  auto* stack = new QVBoxLayout(this);
  stack->setContentsMargins(kPadding, kPadding, kPadding, kPadding);
  stack->setSpacing(kSpacing);
  stack->setSizeConstraint(QLayout::SetFixedSize);
  title_ = new PaintedText(QString(), FontLoader::monospaceFont(13, QFont::DemiBold), TextColor::primary, this);
  title_->setFixedWidth(kWidth - 2 * kPadding);
  message_ = new PaintedText(QString(), Style::smallMono(), TextColor::primary, this);
  wrapLines(message_);
  message_->setFixedWidth(kWidth - 2 * kPadding);
  stack->addWidget(title_);
  stack->addWidget(message_);
  auto* row = new QHBoxLayout();
  row->setContentsMargins(0, 6, 0, 0);
  row->addStretch(1);
  ok_ = new EditorTextButton(Style::smallMono(), TextColor::accent, this);
  row->addWidget(ok_);
  stack->addLayout(row);
  connect(ok_, &QAbstractButton::clicked, this, &QDialog::accept);
  setPalette(Theme::palette(Theme::schemeFor(this)));
  // The palette follows theme changes while the dialog exists.
  connect(&Theme::shared(), &Theme::colorsChanged, this, [this] {
    setPalette(Theme::palette(Theme::schemeFor(this)));
    update();
  });
  // Starts with the default message, so the texts are never empty.
  setWarning(std::nullopt);
}

void QRWarningAlert::setWarning(const std::optional<QString>& warning) {
  title_->setText(L10n::tr("QR-code niet herkend"));
  ok_->setTitle(L10n::tr("OK"));
  // Without a warning a generic message is shown; a given warning goes through L10n::tr.
  message_->setText(warning ? L10n::tr(*warning) : L10n::tr("Controleer de QR-code en probeer opnieuw."));
  if (isVisible()) place();
}

QString QRWarningAlert::title() const { return title_->text(); }
QString QRWarningAlert::message() const { return message_->text(); }

void QRWarningAlert::paintEvent(QPaintEvent*) {
  QPainter p(this);
  const ThemeColors c = Theme::colorsFor(this);
  p.fillRect(rect(), c.surface);
  p.setPen(QPen(c.hairline, 1));
  p.drawRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5));
}

void QRWarningAlert::setVisible(bool visible) {
  setVisibleAsSheet(*this, visible, [this] { place(); });
}

void QRWarningAlert::showEvent(QShowEvent* event) {
  QDialog::showEvent(event);
  // Takes focus so that Return reaches keyPressEvent.
  setFocus(Qt::OtherFocusReason);
}

void QRWarningAlert::keyPressEvent(QKeyEvent* event) {
  // Return and Enter accept, as OK does; every other key, Escape included, goes to QDialog's own
  // handling.
  if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
    event->accept();
    accept();
    return;
  }
  QDialog::keyPressEvent(event);
}

// Centres the dialog horizontally over the sheet's window, kTopOffset below its top: on a window
// at x 100 and 600 wide, a 320-wide dialog goes to x 100 + 140 = 240.
void QRWarningAlert::place() {
  QWidget* sheet = parentWidget() ? parentWidget()->window() : nullptr;
  // Without a parent window the dialog stays where it is.
  if (!sheet) return;
  // A hidden dialog has its layout settled first, so adjustSize() works from its current contents.
  if (!isVisible()) settleLayout(this);
  adjustSize();
  const QRect frame = sheet->geometry();
  move(frame.x() + (frame.width() - width()) / 2, frame.y() + kTopOffset);
}

}  // namespace pelmora
