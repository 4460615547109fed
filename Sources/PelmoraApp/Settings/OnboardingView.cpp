/*
 * Builds the three-step introduction: a header with the wordmark and a skip action, a progress bar
 * of three capsules, a step area holding the current step's column, a rule, and a bar of buttons.
 * The view keeps the step and the account count it last took from the model, and move() is the one
 * path that changes the step: it builds a fresh Column in the StepArea, hands the old and new
 * columns to PageTransition, and deletes the old one when the swap ends. The primary button,
 * Return and Enter all run primaryAction(), while the secondary and later buttons call move() or
 * the add-account callback. Model account changes arrive through takeAccountCount(), which can
 * advance from the second step to the last.
 */
#include "PelmoraApp/Settings/OnboardingView.h"

#include <QFontMetricsF>
#include <QHBoxLayout>
#include <QPainter>
#include <QShortcut>
#include <QTextLayout>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

#include "PelmoraApp/Look/PageTransition.h"
#include "PelmoraApp/Look/Style.h"
#include "PelmoraApp/Model/AppModel.h"
#include "PelmoraApp/Model/L10n.h"
#include "PelmoraApp/Model/Preferences.h"
#include "PelmoraApp/Settings/SettingsBlocks.h"

namespace pelmora {

namespace {

// Pixels added between wrapped lines of a SpacedText, on top of each line's own height.
constexpr int kLineSpacing = 4;
// Gap between eyebrow, heading and detail in a Column.
constexpr int kColumnSpacing = 18;

// A wrapping text with extra space between its lines.
class SpacedText : public LiveText {
 public:
  SpacedText(std::function<QString()> text, QFont font, TextColor color, QWidget* parent)
      : LiveText(std::move(text), font, color, parent), font_(std::move(font)), color_(color) {
    setWordWrap(true);
  }

  // Lays the text out at the asked width with a throwaway layout and rounds the total up, so the
  // parent layout reserves room for the wrapped lines and the extra spacing.
  int heightForWidth(int width) const override {
    QTextLayout layout;
    return int(std::ceil(lay(layout, width)));
  }

 protected:
  // Lays out again at the current width on each paint; sharing lay() with heightForWidth keeps the
  // painted line breaks the same as the measured ones.
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    painter.setPen(textColor(this, color_));
    QTextLayout layout;
    lay(layout, width());
    layout.draw(&painter, QPointF(0, 0));
  }

 private:
  double lay(QTextLayout& layout, int width) const {
    layout.setText(text());
    layout.setFont(font_);
    QTextOption option;
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    layout.setTextOption(option);
    double y = 0;
    layout.beginLayout();
    for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
      // At least 1 so a widget that has no width yet still lays its text out.
      line.setLineWidth(std::max(1, width));
      line.setPosition(QPointF(0, y));
      y += line.height() + kLineSpacing;
    }
    layout.endLayout();
    return std::max(0.0, y - kLineSpacing);
  }

  QFont font_;
  TextColor color_;
};

// "pelmora" and an accent full stop.
class Wordmark : public QWidget {
 public:
  explicit Wordmark(QWidget* parent) : QWidget(parent) {
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    // A new language can change the translated word, so the size is measured again and the mark is
    // redrawn.
    connect(&Preferences::standard(), &Preferences::languageChanged, this, [this] {
      updateGeometry();
      update();
    });
  }

  QSize sizeHint() const override {
    const QFontMetricsF metrics(wordFont());
    // The word plus the full stop, rounded up, with one spare pixel so rounding never clips the
    // stop; the height is the font's full height.
    return QSize(int(std::ceil(metrics.horizontalAdvance(L10n::tr("pelmora") + L10n::tr(".")))) + 1,
                 int(std::ceil(metrics.height())));
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    const QFontMetricsF metrics(wordFont());
    const QString word = L10n::tr("pelmora");
    painter.setFont(wordFont());
    painter.setPen(textColor(this, TextColor::primary));
    // Drawing at the ascent puts the baseline one ascent below the top, inside the height sizeHint
    // gives; the full stop starts where the word's advance ends.
    painter.drawText(QPointF(0, metrics.ascent()), word);
    painter.setPen(textColor(this, TextColor::accent));
    painter.drawText(QPointF(metrics.horizontalAdvance(word), metrics.ascent()), L10n::tr("."));
  }

  static QFont wordFont() { return SettingsBlocks::mono(15, QFont::Medium); }
};

// The rule between the step and the buttons.
class Rule : public QWidget {
 public:
  explicit Rule(QWidget* parent) : QWidget(parent) {
    setFixedHeight(1);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    painter.fillRect(rect(), Theme::colorsFor(this).hairline);
  }
};

// Holds the step's column (two while they swap), as tall as the one on screen.
class StepArea : public QWidget {
 public:
  explicit StepArea(QWidget* parent) : QWidget(parent) {
    QSizePolicy policy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
  }

  // Records which column sets the height, resizes every child at once, and asks the parent layout
  // to measure the area again.
  void setCurrent(QWidget* column) {
    current_ = column;
    fit();
    updateGeometry();
  }

  bool hasHeightForWidth() const override { return true; }
  // Only the current column decides the height, so while an old column is still swapping out the
  // area is as tall as the incoming one; with no column it is 0.
  int heightForWidth(int width) const override { return current_ ? current_->heightForWidth(width) : 0; }
  // Before the widget has a real width, it measures at 300 pixels.
  QSize sizeHint() const override { return QSize(0, heightForWidth(std::max(width(), 300))); }

 protected:
  void resizeEvent(QResizeEvent* event) override {
    QWidget::resizeEvent(event);
    fit();
  }

 private:
  // The columns are children without a layout, so each direct child, the leaving one included, is
  // sized by hand to the area's width and to the larger of the area's height and the height its
  // own content needs.
  void fit() {
    for (QWidget* column : findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
      column->resize(width(), std::max(height(), column->heightForWidth(width())));
    }
  }

  // QPointer turns a column that has been destroyed into null instead of a dangling pointer.
  QPointer<QWidget> current_;
};

}  // namespace

// ---------------------------------------------------------------------------

// One step: eyebrow, heading and detail, 18 points apart.
class OnboardingView::Column : public QWidget {
 public:
  // Zero margins and kColumnSpacing between the three texts; the trailing stretch keeps them at
  // the top when fit() makes the column taller than its content.
  Column(OnboardingView* view, Step step, QWidget* parent) : QWidget(parent), view_(view), step_(step) {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(kColumnSpacing);
    eyebrow_ = new LiveText([this] { return eyebrow(); }, Style::micro(), TextColor::accent, this);
    eyebrow_->setLetterSpacing(1);
    heading_ = new LiveText([this] { return heading(); }, SettingsBlocks::mono(29), TextColor::primary, this);
    heading_->setWordWrap(true);
    detail_ = new SpacedText([this] { return detail(); }, Style::smallMono(), TextColor::muted, this);
    layout->addWidget(eyebrow_);
    layout->addWidget(heading_);
    layout->addWidget(detail_);
    layout->addStretch(1);
  }

  // Recomputes all three texts; takeAccountCount uses it when the count changes and the step does
  // not, because the last step's heading and detail depend on the count.
  void refresh() {
    eyebrow_->refresh();
    heading_->refresh();
    detail_->refresh();
  }

  LiveText* eyebrowText() const { return eyebrow_; }
  LiveText* headingText() const { return heading_; }
  LiveText* detailText() const { return detail_; }

 private:
  // Reads the view's stored count, not the model, so the texts match the count the view last took.
  bool withAccount() const { return view_->accountCount() > 0; }

  QString eyebrow() const {
    switch (step_) {
      case Step::welcome: return L10n::tr("01 / 03  ·  WELKOM");
      case Step::addAccount: return L10n::tr("02 / 03  ·  EERSTE SLEUTEL");
      case Step::ready: return L10n::tr("03 / 03  ·  KLAAR");
    }
    // Returns an empty string only for a Step value outside the three enumerators.
    return {};
  }

  QString heading() const {
    switch (step_) {
      case Step::welcome: return L10n::tr("Altijd je code bij de hand.");
      case Step::addAccount: return L10n::tr("Voeg je eerste sleutel toe.");
      case Step::ready: return withAccount() ? L10n::tr("Je bent klaar.") : L10n::tr("Klaar om te beginnen.");
    }
    return {};
  }

  QString detail() const {
    switch (step_) {
      case Step::welcome:
        return L10n::tr("Je 2FA-sleutels blijven op deze Mac. Kopieer een code met één klik.");
      case Step::addAccount:
        return L10n::tr(
            "Scan een QR-code, kies een afbeelding of plak de link uit de beveiligingsinstellingen van je dienst.");
      case Step::ready:
        return withAccount()
                   ? L10n::tr("Klik op een code om hem te kopiëren. Agenttoegang blijft uit totdat je die zelf inschakelt.")
                   : L10n::tr("Via het plusje kun je op elk moment een 2FA-sleutel toevoegen.");
    }
    return {};
  }

  OnboardingView* view_;
  Step step_;
  LiveText* eyebrow_;
  LiveText* heading_;
  LiveText* detail_;
};

// Three capsules, the ones up to the step shown in the accent.
class OnboardingView::Progress : public QWidget {
 public:
  static constexpr int kHeight = 2;
  static constexpr int kGap = 6;

  explicit Progress(OnboardingView* view) : QWidget(view), view_(view) {
    setFixedHeight(kHeight);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    refresh();
  }

  void refresh() {
    // Step number counted from 1, out of 3, passed to the translated progress text.
    setAccessibleName(L10n::tr("onboarding.progress", int(view_->step()) + 1, 3));
    update();
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    const ThemeColors c = Theme::colorsFor(this);
    // Each capsule gets a third of the width left after the two gaps. Example: width 300 gives
    // (300 − 12) / 3 = 96, with capsules at x 0, 102 and 204. Capsules up to and including the
    // current step are filled with the accent, so the last step fills all three.
    const double each = (width() - 2.0 * kGap) / 3.0;
    for (int i = 0; i < 3; ++i) {
      painter.setBrush(i <= int(view_->step()) ? c.accent : c.hairline);
      // A radius of half the height gives the capsules round ends.
      painter.drawRoundedRect(QRectF(i * (each + kGap), 0, each, height()), height() / 2.0, height() / 2.0);
    }
  }

 private:
  OnboardingView* view_;
};

// The step's main action: a capsule in the accent, its title in the background colour.
class OnboardingView::PrimaryButton : public AppPlainButton {
 public:
  static constexpr int kHeight = 36;
  static constexpr int kPadding = 18;

  explicit PrimaryButton(OnboardingView* view) : AppPlainButton(view), view_(view) {
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    setCursor(Qt::PointingHandCursor);
  }

  // Label and width both follow primaryTitle(), so they change with the step; refreshButtons asks
  // for a new geometry after each move.
  QString accessibleLabel() const override { return view_->primaryTitle(); }
  QSize sizeHint() const override {
    const QFontMetricsF metrics(titleFont());
    // The title's advance rounded up, plus 18 pixels on each side; the height is a fixed 36.
    return QSize(int(std::ceil(metrics.horizontalAdvance(view_->primaryTitle()))) + 2 * kPadding, kHeight);
  }

 protected:
  QPainterPath hitShape() const override {
    QPainterPath path;
    // The same capsule that paintControl fills, returned as the button's shape.
    path.addRoundedRect(QRectF(rect()), height() / 2.0, height() / 2.0);
    return path;
  }

  void paintControl(QPainter& painter) override {
    const ThemeColors c = colors();
    // A pressed button is drawn at 80% opacity.
    if (isDown()) painter.setOpacity(0.8);
    painter.setPen(Qt::NoPen);
    painter.setBrush(c.accent);
    painter.drawRoundedRect(QRectF(rect()), height() / 2.0, height() / 2.0);
    painter.setFont(titleFont());
    // The title is drawn in the surface colour, the same colour the view fills its background
    // with.
    painter.setPen(c.surface);
    painter.drawText(QRectF(rect()), Qt::AlignCenter | Qt::TextSingleLine, view_->primaryTitle());
  }

 private:
  static QFont titleFont() { return SettingsBlocks::mono(12, QFont::Medium); }

  OnboardingView* view_;
};

// ---------------------------------------------------------------------------

OnboardingView::OnboardingView(AppModel& model, std::function<void()> addAccount, std::function<void()> finish,
                               QWidget* parent)
    : QWidget(parent),
      model_(model),
      addAccount_(std::move(addAccount)),
      finish_(std::move(finish)),
      accountCount_(int(model.accounts().size())) {
  setObjectName(QStringLiteral("pelmora-onboarding"));
  auto* outer = new QVBoxLayout(this);
  // Side margins only; the stretches at the top and at the bottom centre the content vertically.
  outer->setContentsMargins(kMargin, 0, kMargin, 0);
  outer->setSpacing(0);
  outer->addStretch(1);

  auto* header = new QHBoxLayout;
  header->setSpacing(0);
  header->addWidget(new Wordmark(this), 0, Qt::AlignBottom);
  header->addStretch(1);
  skip_ = SettingsBlocks::action(
      L10n::key("Overslaan"), [this] { if (finish_) finish_(); }, this, TextColor::muted);
  header->addWidget(skip_, 0, Qt::AlignBottom);
  outer->addLayout(header);
  outer->addSpacing(22);
  progress_ = new Progress(this);
  outer->addWidget(progress_);
  outer->addSpacing(44);

  stepArea_ = new StepArea(this);
  outer->addWidget(stepArea_);
  outer->addSpacing(40);
  outer->addWidget(new Rule(this));
  outer->addSpacing(20);

  auto* bar = new QHBoxLayout;
  bar->setSpacing(0);
  secondary_ = new LiveButton(
      [this] {
        // On the second step the secondary button goes back to the welcome step; elsewhere it
        // offers to add a key, and refreshButtons shows it on the last step only while there are
        // no accounts.
        return step_ == Step::addAccount ? L10n::tr("Terug") : L10n::tr("Sleutel toevoegen");
      },
      Style::smallMono(), TextColor::muted, this);
  connect(secondary_, &QAbstractButton::clicked, this, [this] {
    if (step_ == Step::addAccount) {
      move(Step::welcome);
    } else if (addAccount_) {
      addAccount_();
    }
  });
  bar->addWidget(secondary_, 0, Qt::AlignVCenter);
  bar->addStretch(1);
  // Jumps to the last step without adding an account; refreshButtons shows it only on the second
  // step.
  later_ = SettingsBlocks::action(L10n::key("Later"), [this] { move(Step::ready); }, this, TextColor::muted);
  bar->addWidget(later_, 0, Qt::AlignVCenter);
  bar->addSpacing(22);
  primary_ = new PrimaryButton(this);
  connect(primary_, &QAbstractButton::clicked, this, &OnboardingView::primaryAction);
  bar->addWidget(primary_, 0, Qt::AlignVCenter);
  outer->addLayout(bar);
  outer->addSpacing(28);
  outer->addStretch(1);

  // Return is the primary button's, as the window's default button.
  for (int key : {Qt::Key_Return, Qt::Key_Enter}) {
    auto* shortcut = new QShortcut(QKeySequence(key), this);
    // With a window context, Return and Enter reach primaryAction wherever the focus sits in the
    // window.
    shortcut->setContext(Qt::WindowShortcut);
    connect(shortcut, &QShortcut::activated, this, &OnboardingView::primaryAction);
  }
  // Every change in the model's accounts goes through takeAccountCount, which ignores changes that
  // leave the count the same.
  connect(&model_, &AppModel::accountsChanged, this, &OnboardingView::takeAccountCount);
  connect(&Preferences::standard(), &Preferences::languageChanged, this, [this] {
    progress_->refresh();
    refreshButtons();
  });
  // A theme change repaints the background that paintEvent fills.
  connect(&Theme::shared(), &Theme::colorsChanged, this, qOverload<>(&QWidget::update));

  // The first column appears without a transition; the step area must already exist because it is
  // the column's parent.
  column_ = new Column(this, step_, stepArea_);
  static_cast<StepArea*>(stepArea_)->setCurrent(column_);
  // Sets the starting visibility of the buttons for the welcome step.
  refreshButtons();
}

AppPlainButton* OnboardingView::primaryButton() const { return primary_; }
QWidget* OnboardingView::progressBar() const { return progress_; }
QWidget* OnboardingView::stepColumn() const { return column_; }
// column_ is a QPointer, so these return null when no column exists.
LiveText* OnboardingView::eyebrowText() const { return column_ ? column_->eyebrowText() : nullptr; }
LiveText* OnboardingView::headingText() const { return column_ ? column_->headingText() : nullptr; }
LiveText* OnboardingView::detailText() const { return column_ ? column_->detailText() : nullptr; }

QString OnboardingView::primaryTitle() const {
  switch (step_) {
    case Step::welcome: return L10n::tr("Ga verder ↗");
    case Step::addAccount: return L10n::tr("Sleutel toevoegen ↗");
    case Step::ready: return L10n::tr("Bekijk codes ↗");
  }
  return {};
}

// On the second step this only opens the editor through addAccount_; the move to the last step
// comes from takeAccountCount once an account arrives.
void OnboardingView::primaryAction() {
  switch (step_) {
    case Step::welcome: move(Step::addAccount); break;
    case Step::addAccount:
      if (addAccount_) addAccount_();
      break;
    case Step::ready:
      if (finish_) finish_();
      break;
  }
}

void OnboardingView::move(Step step) {
  // The step is stored before anything else so the progress bar, button titles and visibility all
  // read the new step.
  step_ = step;
  // Held as a QPointer so a column destroyed during the swap reads as null in the checks below.
  QPointer<QWidget> leaving = column_.data();
  column_ = new Column(this, step, stepArea_);
  static_cast<StepArea*>(stepArea_)->setCurrent(column_);
  // Every step comes in as a step forward, also when going back.
  QVariantAnimation* swap = PageTransition::run(this, leaving, column_, true);
  if (leaving) {
    // A null animation means nothing is running, so the old column is deleted at once; otherwise
    // it lives until the swap finishes.
    if (swap) {
      // The old column is the connection's context, so if it is destroyed first, the connection
      // goes with it.
      connect(swap, &QVariantAnimation::finished, leaving, &QObject::deleteLater);
    } else {
      leaving->deleteLater();
    }
  }
  progress_->refresh();
  refreshButtons();
}

void OnboardingView::takeAccountCount() {
  const int count = int(model_.accounts().size());
  // Example: on the second step with no accounts, adding one gives count 1, so the view moves to
  // the last step, and move() refreshes the buttons itself.
  if (count == accountCount_) return;
  accountCount_ = count;
  if (count >= 1 && step_ == Step::addAccount) {
    move(Step::ready);
    return;
  }
  // Any other change keeps the step and only updates the texts and buttons that depend on the
  // count; if the count drops to 0 on the last step, the add-key button comes back.
  if (column_) column_->refresh();
  refreshButtons();
}

void OnboardingView::refreshButtons() {
  // Visible per step: welcome shows skip and primary; add account shows back, later and primary;
  // ready shows primary, plus add key while there are no accounts.
  skip_->setVisible(step_ == Step::welcome);
  secondary_->refresh();
  secondary_->setVisible(step_ == Step::addAccount || (step_ == Step::ready && accountCount_ == 0));
  later_->setVisible(step_ == Step::addAccount);
  // The primary title's width changes with the step, so its size is measured again.
  primary_->updateGeometry();
  primary_->update();
  stepArea_->updateGeometry();
}

void OnboardingView::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  // The view paints its own background in the theme's surface colour.
  painter.fillRect(rect(), Theme::colorsFor(this).surface);
}

}  // namespace pelmora
