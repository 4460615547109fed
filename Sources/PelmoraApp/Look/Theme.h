#pragma once

#include <QColor>
#include <QList>
#include <QObject>
#include <QPalette>
#include <QPointer>

#include <optional>

#include "PelmoraApp/Look/ColorScheme.h"

class QVariantAnimation;
class QWidget;

namespace pelmora {

class DesktopSettings;
class Preferences;

// The colours every view draws with, in one scheme (or blended between the
// two while the scheme changes).
struct ThemeColors {
  QColor accent;    // the tint of the window, highlights, unlabelled accounts
  QColor muted;     // secondary texts and symbols
  QColor surface;   // window, panel, menus, pop-up lists, sheets
  QColor hairline;  // rules, outlines, tracks, hover fills (translucent)
  QColor text;      // primary text

  static ThemeColors of(ColorScheme scheme);
  static ThemeColors mix(const ThemeColors& from, const ThemeColors& to, double t);
};

// The application's colour scheme: the "appearance" preference over the
// desktop's own scheme, the four colour pairs, and the palette of windows.
class Theme : public QObject {
  Q_OBJECT

 public:
  // The instance that follows the desktop (created on first use).
  static Theme& shared();
  explicit Theme(DesktopSettings* desktop = nullptr, QObject* parent = nullptr);
  ~Theme() override;

  static QColor accent(ColorScheme scheme);
  static QColor muted(ColorScheme scheme);
  static QColor surface(ColorScheme scheme);
  static QColor hairline(ColorScheme scheme);
  static QColor primaryText(ColorScheme scheme);
  // The colour with its alpha multiplied by `opacity`.
  static QColor withOpacity(QColor color, double opacity);
  // A palette for ordinary Qt widgets: window = surface, text = primary text,
  // highlight = accent.
  static QPalette palette(ColorScheme scheme);

  // "system": the desktop's scheme where it can be read (the settings portal),
  // else the lightness of the platform palette's window colour.
  static ColorScheme resolve(Appearance appearance, std::optional<ColorScheme> desktop,
                             const QPalette& platformPalette);

  Appearance appearance() const { return appearance_; }
  void setAppearance(Appearance appearance);
  // Takes the appearance from the "appearance" preference of `preferences`,
  // now and whenever it changes (the shared theme follows the standard store).
  void followPreferences(Preferences* preferences);
  // The scheme in effect.
  ColorScheme scheme() const { return scheme_; }
  // The colours in effect; between the two schemes while a change runs.
  ThemeColors colors() const { return colors_; }

  // Draws a widget and everything inside it in a fixed scheme whatever the
  // appearance (the nearest ancestor's override wins). Also sets its palette.
  static void setSchemeOverride(QWidget* widget, std::optional<ColorScheme> scheme);
  static std::optional<ColorScheme> schemeOverride(const QWidget* widget);
  // The scheme and colours a widget draws in.
  static ColorScheme schemeFor(const QWidget* widget);
  static ThemeColors colorsFor(const QWidget* widget);

  // Keeps a top-level window's palette in the scheme in effect.
  void attachWindow(QWidget* window);

 signals:
  void schemeChanged(pelmora::ColorScheme scheme);
  // Every change of colours, also each frame of a scheme change.
  void colorsChanged();

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void update();
  void setColors(const ThemeColors& colors);

  QPointer<DesktopSettings> desktop_;
  QPointer<Preferences> preferences_;
  Appearance appearance_ = Appearance::system;
  ColorScheme scheme_ = ColorScheme::light;
  ThemeColors colors_;
  QPointer<QVariantAnimation> transition_;
  QList<QPointer<QWidget>> windows_;
};

}  // namespace pelmora
