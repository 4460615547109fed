/*
 * Builds the camera scanner sheet as a frameless window-modal dialog. It has a title row with a
 * close button, an instruction, and a fixed-size panel that stacks the live preview under a
 * painted overlay. The overlay reads the model directly and repaints on its messageChanged and
 * guidanceChanged signals. It draws either the model's status text on an opaque fill, or the
 * viewfinder plus a glare hint over the picture. A non-spontaneous show starts the model with a
 * callback that forwards to onScan_, and a non-spontaneous hide stops it. Placement is redone on
 * showing and whenever the parent's window moves or resizes.
 */
#include "PelmoraApp/AccountEntry/CameraScanner.h"

#include <QEvent>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QPainter>
#include <QPainterPath>
#include <QShowEvent>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

#include "PelmoraApp/AccountEntry/CameraPreview.h"
#include "PelmoraApp/AccountEntry/CameraScannerModel.h"
#include "PelmoraApp/Controls/PaintedText.h"
#include "PelmoraApp/Controls/SheetDialog.h"
#include "PelmoraApp/Look/FontLoader.h"
#include "PelmoraApp/Look/Style.h"
#include "PelmoraApp/Look/Theme.h"
#include "PelmoraApp/Model/L10n.h"

namespace pelmora {

namespace {

// Width left for the instruction and the panel inside the dialog's padding: 445 - 2 * 26 = 393.
constexpr int kContentWidth = CameraScanner::kWidth - 2 * CameraScanner::kPadding;
// Below a main window's top bar, as the other sheets; over a sheet, at its top.
constexpr int kTopOffsetOverWindow = 52;

QColor white(double opacity) { return QColor::fromRgbF(1, 1, 1, float(opacity)); }
QColor black(double opacity) { return QColor::fromRgbF(0, 0, 0, float(opacity)); }

// Everything the panel draws over the live picture: the viewfinder and the hint
// while the camera runs, the status text on the panel colour otherwise, and
// the outline. Clicks pass through to the picture.
class CameraPanelOverlay : public QWidget {
 public:
  // Holds the model by reference, so the model must outlive this widget; the scanner's destructor
  // relies on this. Mouse events pass to the preview below, and either model signal schedules a
  // repaint.
  CameraPanelOverlay(CameraScannerModel& model, QWidget* parent) : QWidget(parent), model_(model) {
    setAttribute(Qt::WA_TransparentForMouseEvents);
    connect(&model_, &CameraScannerModel::messageChanged, this, qOverload<>(&QWidget::update));
    connect(&model_, &CameraScannerModel::guidanceChanged, this, qOverload<>(&QWidget::update));
  }

  // The model stores localisation keys, so both texts are translated here at read time.
  QString message() const { return model_.message() ? L10n::tr(*model_.message()) : QString(); }
  // The hint is empty whenever a status message is set, matching paintEvent, which draws the hint
  // only in its no-message branch.
  QString hint() const { return !model_.message() && model_.guidance() ? L10n::tr(*model_.guidance()) : QString(); }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const ThemeColors c = Theme::colorsFor(this);
    const QRectF bounds(rect());
    QPainterPath panel;
    panel.addRoundedRect(bounds, CameraScanner::kPanelRadius, CameraScanner::kPanelRadius);

    // A status message covers the whole rounded panel with the surface colour, hiding the preview
    // beneath it.
    if (model_.message()) {
      p.fillPath(panel, c.surface);
      p.setFont(Style::smallMono());
      p.setPen(c.text);
      p.drawText(bounds.adjusted(25, 25, -25, -25), Qt::AlignCenter | Qt::TextWordWrap, message());
    } else {
      const double side = CameraScanner::kViewfinderSide;
      // The viewfinder is a square centred in the panel: in the 393 x 290 panel with side 192, it
      // spans x 100.5 to 292.5 and y 49 to 241.
      const QRectF finder(bounds.center().x() - side / 2, bounds.center().y() - side / 2, side, side);
      p.setPen(QPen(white(0.75), 1.5));
      p.setBrush(Qt::NoBrush);
      p.drawRoundedRect(finder, 18, 18);
      if (const QString text = hint(); !text.isEmpty()) drawHint(p, bounds, text);
    }

    // The outline is drawn last so it sits above either branch. It is inset by half a pixel so the
    // 1 px line covers whole pixels, and its radius is reduced by 0.5 to follow the fill's edge.
    p.setPen(QPen(c.hairline, 1));
    p.setBrush(Qt::NoBrush);
    p.drawRoundedRect(bounds.adjusted(0.5, 0.5, -0.5, -0.5), CameraScanner::kPanelRadius - 0.5,
                      CameraScanner::kPanelRadius - 0.5);
  }

 private:
  // White on a translucent black capsule, centred 11 points above the bottom;
  // a hint too long for one line wraps inside the panel.
  void drawHint(QPainter& p, const QRectF& bounds, const QString& text) {
    const QFontMetricsF metrics(Style::micro());
    // Leaves a 16 pt margin on each side of the capsule plus its 12 pt inner padding on each side.
    // In the 393 pt panel, text wraps at 393 - 32 - 24 = 337.
    const double maxTextWidth = bounds.width() - 2 * 16 - 24;
    const QRectF textBounds =
        metrics.boundingRect(QRectF(0, 0, maxTextWidth, 1e6), Qt::AlignHCenter | Qt::TextWordWrap, text);
    // The capsule is the wrapped text rounded up, plus 24 in width and 16 in height: text
    // measuring 200 x 14 gives a 224 x 30 capsule.
    const QSizeF capsuleSize(std::ceil(textBounds.width()) + 24, std::ceil(textBounds.height()) + 16);
    const QRectF capsule(bounds.center().x() - capsuleSize.width() / 2,
                         bounds.bottom() - 11 - capsuleSize.height(), capsuleSize.width(), capsuleSize.height());
    // A radius of half the shorter side gives fully round ends for both one-line and wrapped
    // hints.
    const double radius = std::min(capsule.height(), capsule.width()) / 2;
    p.setPen(Qt::NoPen);
    p.setBrush(black(0.72));
    p.drawRoundedRect(capsule, radius, radius);
    p.setFont(Style::micro());
    p.setPen(Qt::white);
    // The text rect is inset by the same 12 and 8 that were added to the capsule, so the wrapped
    // text fits as measured.
    p.drawText(capsule.adjusted(12, 8, -12, -8), Qt::AlignCenter | Qt::TextWordWrap, text);
  }

  CameraScannerModel& model_;
};

}  // namespace

// Uses the default model, which picks the image-file source when the environment names pictures
// and the system camera otherwise.
CameraScanner::CameraScanner(std::function<void(const QString& payload)> onScan, const QString& localeCode,
                             QWidget* parent)
    : CameraScanner(CameraScannerModel::makeDefault(), std::move(onScan), localeCode, parent) {}

CameraScanner::CameraScanner(std::unique_ptr<CameraScannerModel> model,
                             std::function<void(const QString& payload)> onScan, const QString& localeCode,
                             QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::FramelessWindowHint),
      model_(std::move(model)),
      onScan_(std::move(onScan)),
      localeCode_(localeCode) {
  setObjectName(QStringLiteral("pelmora-camera-scanner"));
  setWindowModality(Qt::WindowModal);
  setSizeGripEnabled(false);
  // Sheet texts are translated into localeCode_ rather than through L10n::tr, so the sheet follows
  // the language it was given.
  const auto text = [this](const char* key) { return L10n::translate(localeCode_, QString::fromUtf8(key), {}); };

  auto* root = new QVBoxLayout(this);
  root->setContentsMargins(kPadding, kPadding, kPadding, kPadding);
  root->setSpacing(0);
  // SetFixedSize locks the dialog to its layout's size hint, so adjustSize in place() yields the
  // sheet's final size.
  root->setSizeConstraint(QLayout::SetFixedSize);

  auto* titleRow = new QHBoxLayout();
  titleRow->setContentsMargins(0, 0, 0, 0);
  auto* title = new PaintedText(text(L10n::key("Scan QR-code.")), FontLoader::monospaceFont(22), TextColor::primary, this);
  auto* close = new TextButton(text(L10n::key("Sluiten")), Style::smallMono(), TextColor::muted, this);
  close_ = close;
  titleRow->addWidget(title, 0, Qt::AlignVCenter);
  titleRow->addStretch(1);
  titleRow->addWidget(close, 0, Qt::AlignVCenter);
  root->addLayout(titleRow);

  root->addSpacing(7);
  auto* instruction =
      new PaintedText(text(L10n::key("Houd de QR-code voor de camera.")), Style::smallMono(), TextColor::muted, this);
  instruction->setWordWrap(true);
  instruction->setFixedWidth(kContentWidth);
  root->addWidget(instruction);
  root->addSpacing(20);

  panel_ = new QWidget(this);
  panel_->setFixedSize(kContentWidth, kPanelHeight);
  // Both children go into grid cell 0,0, so they occupy the same rectangle; raise() keeps the
  // overlay above the preview.
  auto* stack = new QGridLayout(panel_);
  stack->setContentsMargins(0, 0, 0, 0);
  preview_ = new CameraPreview(model_->videoSink(), kPanelRadius, panel_);
  overlay_ = new CameraPanelOverlay(*model_, panel_);
  stack->addWidget(preview_, 0, 0);
  stack->addWidget(overlay_, 0, 0);
  overlay_->raise();
  root->addWidget(panel_);

  connect(close, &QAbstractButton::clicked, this, &QDialog::reject);
  // Watching the parent's top-level window lets eventFilter re-centre the sheet when that window
  // moves or resizes.
  if (parent) parent->window()->installEventFilter(this);
  connect(&Theme::shared(), &Theme::colorsChanged, this, [this] {
    setPalette(Theme::palette(Theme::schemeFor(this)));
    update();
  });
  setPalette(Theme::palette(Theme::schemeFor(this)));
}

// Members are destroyed before the QDialog base deletes child widgets, so without this the
// overlay's model reference would briefly outlive model_.
CameraScanner::~CameraScanner() {
  // The panel reads the model; it goes first.
  delete panel_;
}

QAbstractButton* CameraScanner::closeButton() const { return close_; }

// The cast holds because overlay_ is only ever created as a CameraPanelOverlay in the constructor.
QString CameraScanner::shownMessage() const { return static_cast<CameraPanelOverlay*>(overlay_)->message(); }

QString CameraScanner::shownHint() const { return static_cast<CameraPanelOverlay*>(overlay_)->hint(); }

void CameraScanner::paintEvent(QPaintEvent*) {
  QPainter p(this);
  const ThemeColors c = Theme::colorsFor(this);
  p.fillRect(rect(), c.surface);
  p.setPen(QPen(c.hairline, 1));
  p.drawRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5));
}

void CameraScanner::setVisible(bool visible) {
  setVisibleAsSheet(*this, visible, [this] { place(); });
}

void CameraScanner::showEvent(QShowEvent* event) {
  QDialog::showEvent(event);
  // Spontaneous show and hide events come from the window system, for example minimising. Ignoring
  // them means the camera starts and stops only when the sheet itself is shown or hidden.
  if (event->spontaneous()) return;
  model_->start([this](const QString& payload) {
    if (onScan_) onScan_(payload);
  });
}

void CameraScanner::hideEvent(QHideEvent* event) {
  QDialog::hideEvent(event);
  if (!event->spontaneous()) model_->stop();
}

// Centres the sheet horizontally on the parent's window. For example, a window at x 100 and 1000
// wide places the 445-wide sheet at x 100 + (1000 - 445) / 2 = 377. Without a parent, the sheet is
// not moved.
void CameraScanner::place() {
  QWidget* parent = parentWidget();
  if (!parent) return;
  QWidget* window = parent->window();
  if (!isVisible()) settleLayout(this);
  adjustSize();
  const QRect frame = window->geometry();
  // A dialog window is another sheet, so this one goes at its very top. Over a main window it sits
  // 52 below the top, under the top bar.
  const int top = window->windowType() == Qt::Dialog ? 0 : kTopOffsetOverWindow;
  move(frame.x() + (frame.width() - width()) / 2, frame.y() + top);
}

bool CameraScanner::eventFilter(QObject* watched, QEvent* event) {
  if (isVisible() && parentWidget() && watched == parentWidget()->window() &&
      (event->type() == QEvent::Move || event->type() == QEvent::Resize)) {
    place();
  }
  // The base result is returned, so the watched window still receives its move and resize events.
  return QDialog::eventFilter(watched, event);
}

}  // namespace pelmora
