/*
 * Works out the application's colour scheme from the appearance preference, the desktop setting
 * and the platform palette, and fades between schemes. update() recomputes the scheme when the
 * desktop scheme, the preference or the application palette changes. On a real change it animates
 * colors_ from the old set to the new one, and on each frame setColors() repaints every attached
 * window that has no scheme override. Overrides live in one process-wide table keyed by widget,
 * which the static schemeFor and colorsFor lookups consult by walking up a widget's parents.
 */
#include "PelmoraApp/Look/Theme.h"

#include <QApplication>
#include <QEvent>
#include <QGuiApplication>
#include <QHash>
#include <QVariantAnimation>
#include <QWidget>

#include "PelmoraApp/Look/DesktopSettings.h"
#include "PelmoraApp/Look/Motion.h"
#include "PelmoraApp/Model/Preferences.h"

namespace pelmora {

namespace {

// The widgets that draw in a fixed scheme. Every paint asks for its colours,
// so the walk up the parents looks in this small table (usually empty) rather
// than in each parent's properties.
QHash<const QWidget*, ColorScheme>& overrides() {
  // An entry leaves this table either when its override is cleared or when its widget is
  // destroyed, through the connection made in setSchemeOverride.
  static QHash<const QWidget*, ColorScheme> table;
  return table;
}

QColor rgb(double r, double g, double b) { return QColor::fromRgbF(float(r), float(g), float(b)); }

QColor mixColor(const QColor& a, const QColor& b, double t) {
  // All four channels, alpha included, move linearly. For example, red 0.2 towards 0.8 at t = 0.5
  // gives 0.2 + 0.6 * 0.5 = 0.5; t = 0 gives a and t = 1 gives b.
  const auto lerp = [t](float x, float y) { return float(x + (y - x) * t); };
  return QColor::fromRgbF(lerp(a.redF(), b.redF()), lerp(a.greenF(), b.greenF()), lerp(a.blueF(), b.blueF()),
                          lerp(a.alphaF(), b.alphaF()));
}

void repaintTree(QWidget* widget) {
  widget->update();
  // findChildren searches recursively by default, so every descendant is scheduled for a repaint,
  // not only the direct children.
  for (QWidget* child : widget->findChildren<QWidget*>()) child->update();
}

}  // namespace

ThemeColors ThemeColors::of(ColorScheme scheme) {
  return {Theme::accent(scheme), Theme::muted(scheme), Theme::surface(scheme), Theme::hairline(scheme),
          Theme::primaryText(scheme)};
}

ThemeColors ThemeColors::mix(const ThemeColors& from, const ThemeColors& to, double t) {
  return {mixColor(from.accent, to.accent, t), mixColor(from.muted, to.muted, t),
          mixColor(from.surface, to.surface, t), mixColor(from.hairline, to.hairline, t),
          mixColor(from.text, to.text, t)};
}

Theme& Theme::shared() {
  // The lambda runs once, on the first call. The instance is allocated on the heap with no parent
  // and is never deleted.
  static auto* instance = [] {
    auto* theme = new Theme(&DesktopSettings::shared());
    // followPreferences ends by calling setAppearance, which runs update(), so the shared theme
    // starts in the stored appearance.
    theme->followPreferences(&Preferences::standard());
    return theme;
  }();
  return *instance;
}

Theme::Theme(DesktopSettings* desktop, QObject* parent) : QObject(parent), desktop_(desktop) {
  if (desktop_) connect(desktop_, &DesktopSettings::colorSchemeChanged, this, &Theme::update);
  // The application-wide filter catches ApplicationPaletteChange (see eventFilter). resolve()
  // falls back on that palette when the desktop gives no scheme.
  if (qApp) qApp->installEventFilter(this);
  // The first scheme is set directly, with no fade. appearance_ still holds its default here.
  scheme_ = resolve(appearance_, desktop_ ? desktop_->colorScheme() : std::nullopt,
                    QGuiApplication::palette());
  colors_ = ThemeColors::of(scheme_);
}

Theme::~Theme() {
  if (qApp) qApp->removeEventFilter(this);
}

QColor Theme::accent(ColorScheme scheme) {
  return scheme == ColorScheme::dark ? rgb(0.91, 0.59, 0.39) : rgb(0.72, 0.29, 0.16);
}

QColor Theme::muted(ColorScheme scheme) {
  return scheme == ColorScheme::dark ? rgb(0.64, 0.61, 0.56) : rgb(0.47, 0.44, 0.41);
}

QColor Theme::surface(ColorScheme scheme) {
  return scheme == ColorScheme::dark ? rgb(0.14, 0.14, 0.13) : rgb(0.95, 0.92, 0.88);
}

QColor Theme::hairline(ColorScheme scheme) {
  return scheme == ColorScheme::dark ? QColor::fromRgbF(1, 1, 1, 0.12f) : QColor::fromRgbF(0, 0, 0, 0.12f);
}

QColor Theme::primaryText(ColorScheme scheme) {
  // The desktop convention for body text: near-black on light, near-white on dark.
  return scheme == ColorScheme::dark ? QColor::fromRgbF(1, 1, 1, 0.85f) : QColor::fromRgbF(0, 0, 0, 0.85f);
}

QColor Theme::withOpacity(QColor color, double opacity) {
  color.setAlphaF(float(color.alphaF() * opacity));
  return color;
}

QPalette Theme::palette(ColorScheme scheme) {
  const ThemeColors c = ThemeColors::of(scheme);
  // Palette roles want opaque text colours; blend the translucent ones onto the surface.
  const QColor text = mixColor(c.surface, QColor(c.text.red(), c.text.green(), c.text.blue()), c.text.alphaF());
  QPalette p;
  for (auto group : {QPalette::Active, QPalette::Inactive, QPalette::Disabled}) {
    p.setColor(group, QPalette::Window, c.surface);
    p.setColor(group, QPalette::Base, c.surface);
    p.setColor(group, QPalette::AlternateBase, c.surface);
    p.setColor(group, QPalette::Button, c.surface);
    p.setColor(group, QPalette::ToolTipBase, c.surface);
    // Only the Disabled group uses the muted colour for the text roles. Tooltip text stays primary
    // in every group.
    p.setColor(group, QPalette::WindowText, group == QPalette::Disabled ? c.muted : text);
    p.setColor(group, QPalette::Text, group == QPalette::Disabled ? c.muted : text);
    p.setColor(group, QPalette::ButtonText, group == QPalette::Disabled ? c.muted : text);
    p.setColor(group, QPalette::ToolTipText, text);
    p.setColor(group, QPalette::PlaceholderText, c.muted);
    p.setColor(group, QPalette::Highlight, c.accent);
    // Selected text is drawn in the surface colour on the accent.
    p.setColor(group, QPalette::HighlightedText, c.surface);
    p.setColor(group, QPalette::Link, c.accent);
    p.setColor(group, QPalette::LinkVisited, c.accent);
  }
  return p;
}

ColorScheme Theme::resolve(Appearance appearance, std::optional<ColorScheme> desktop,
                           const QPalette& platformPalette) {
  switch (appearance) {
    case Appearance::light: return ColorScheme::light;
    case Appearance::dark: return ColorScheme::dark;
    case Appearance::system: break;
  }
  if (desktop) return *desktop;
  // QColor lightness runs from 0 to 255. A window colour of #202020 has lightness 32, which is
  // below 128, so the scheme is dark.
  return platformPalette.color(QPalette::Window).lightness() < 128 ? ColorScheme::dark : ColorScheme::light;
}

void Theme::setAppearance(Appearance appearance) {
  appearance_ = appearance;
  update();
}

void Theme::followPreferences(Preferences* preferences) {
  // Drops every connection from the old store to this theme, so a second call does not leave two
  // handlers.
  if (preferences_) preferences_->disconnect(this);
  preferences_ = preferences;
  if (!preferences_) return;
  connect(preferences_, &Preferences::appearanceChanged, this,
          [this] { setAppearance(appearanceFromString(preferences_->appearance())); });
  // Applies the stored value now, not only on the next change.
  setAppearance(appearanceFromString(preferences_->appearance()));
}

void Theme::update() {
  const ColorScheme next =
      resolve(appearance_, desktop_ ? desktop_->colorScheme() : std::nullopt, QGuiApplication::palette());
  // No fade and no signal when the outcome is unchanged, for example when switching from "system"
  // to "dark" while the desktop is already dark.
  if (next == scheme_) return;
  scheme_ = next;
  // colors_ may be partway through a fade. Stopping the old animation and starting from colors_
  // makes the new fade begin from what is on screen.
  if (transition_) transition_->stop();
  const ThemeColors from = colors_;
  const ThemeColors to = ThemeColors::of(next);
  // from and to are captured by value. transition_ is a QPointer, so it becomes null if the
  // animation object is deleted.
  transition_ = Motion::shared().animate(this, Motion::colorScheme, 0.0, 1.0, [this, from, to](double t) {
    setColors(ThemeColors::mix(from, to, t));
  });
  // Emitted when the fade starts, while colors_ still holds the old colours. colorsChanged follows
  // on every frame.
  emit schemeChanged(next);
}

void Theme::setColors(const ThemeColors& colors) {
  colors_ = colors;
  // A QPointer becomes null when its window is destroyed, so closed windows are dropped here.
  windows_.removeAll(nullptr);
  for (const auto& window : windows_) {
    if (schemeOverride(window)) continue;
    // Every role jumps at once to the target scheme, except the Active and Inactive Window
    // colours, which follow the blend. The Disabled Window colour is already the target surface.
    QPalette p = palette(scheme_);
    for (auto group : {QPalette::Active, QPalette::Inactive}) {
      p.setColor(group, QPalette::Window, colors.surface);
    }
    window->setPalette(p);
    repaintTree(window);
  }
  emit colorsChanged();
}

void Theme::attachWindow(QWidget* window) {
  // Adding the same window twice does nothing. The palette is set at once, with no fade.
  if (!window || windows_.contains(window)) return;
  windows_.append(window);
  // A window with an override keeps the palette that setSchemeOverride gave it.
  if (!schemeOverride(window)) window->setPalette(palette(scheme_));
}

bool Theme::eventFilter(QObject* watched, QEvent* event) {
  if (watched == qApp && event->type() == QEvent::ApplicationPaletteChange) update();
  // The base class result is returned, so the palette change still reaches its other receivers.
  return QObject::eventFilter(watched, event);
}

void Theme::setSchemeOverride(QWidget* widget, std::optional<ColorScheme> scheme) {
  if (!widget) return;
  QHash<const QWidget*, ColorScheme>& table = overrides();
  if (scheme) {
    if (!table.contains(widget)) {
      // The destroyed connection is made only on the first insertion. Re-overriding a widget does
      // not stack connections, and a later widget at the same address cannot inherit a stale
      // entry.
      QObject::connect(widget, &QObject::destroyed, [widget] { overrides().remove(widget); });
    }
    table.insert(widget, *scheme);
    widget->setPalette(palette(*scheme));
  } else {
    table.remove(widget);
    // Clearing puts a default-constructed palette in place of the fixed one.
    widget->setPalette(QPalette());
  }
  repaintTree(widget);
}

std::optional<ColorScheme> Theme::schemeOverride(const QWidget* widget) {
  const QHash<const QWidget*, ColorScheme>& table = overrides();
  // Fast path: with no overrides, no parent walk is made on any paint.
  if (table.isEmpty()) return std::nullopt;
  // The walk starts at the widget itself, so the nearest override wins. A child fixed to light
  // inside a window fixed to dark draws light.
  for (const QWidget* w = widget; w; w = w->parentWidget()) {
    const auto found = table.constFind(w);
    if (found != table.constEnd()) return *found;
  }
  return std::nullopt;
}

ColorScheme Theme::schemeFor(const QWidget* widget) {
  if (auto fixed = schemeOverride(widget)) return *fixed;
  // This may be the call that creates the shared theme.
  return shared().scheme();
}

ThemeColors Theme::colorsFor(const QWidget* widget) {
  if (auto fixed = schemeOverride(widget)) return ThemeColors::of(*fixed);
  return shared().colors();
}

}  // namespace pelmora
