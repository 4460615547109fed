#pragma once

#include <QColor>
#include <QImage>
#include <QMargins>
#include <QPointer>
#include <QVBoxLayout>
#include <QWidget>

#include <optional>

#include "PelmoraApp/Look/ColorScheme.h"

namespace pelmora {

// A floating list panel below a control (the select's list, the action menu):
// the surface colour in a rounded rectangle with a hairline border and a soft
// shadow. It closes on a click outside it and on Escape. Where windows cannot
// be translucent (X11 without a compositing manager) it is a square opaque
// panel without a shadow instead. It stays inside the window it opens from:
// never wider than that window (a long row is cut short), and over it.
class PopupPanel : public QWidget {
  Q_OBJECT

 public:
  static constexpr double kCornerRadius = 11;
  static constexpr int kPadding = 6;
  static constexpr int kRowSpacing = 2;
  static constexpr double kShadowBlur = 12;
  static constexpr double kShadowOffsetY = 5;
  static constexpr int kGapBelowAnchor = 4;

  // `anchor` is the control the list belongs to: it gives the panel its scheme.
  PopupPanel(QWidget* anchor, int minimumWidth);

  // Whether top-level windows can be drawn translucent here.
  static bool translucencyAvailable();
  // Forces the answer (tests); none returns to detection.
  static void setTranslucencyOverride(std::optional<bool> available);

  // The rows go into this layout (6 points of padding, 2 between rows).
  QVBoxLayout* rows() const { return layout_; }
  // The panel itself, inside the window's shadow margins.
  QWidget* panel() const { return panel_; }
  bool isTranslucent() const { return translucent_; }
  QMargins shadowMargins() const;
  ColorScheme scheme() const { return scheme_; }
  // The window the list opens from: the anchor's, or for a list opened from
  // another list, the window that list opens from.
  QWidget* hostWindow() const;
  // Narrows the room for the list further (a submenu has only the room beside
  // its menu); the list is never narrower than its minimum width.
  void setWidthLimit(int width) { widthLimit_ = width; }

  // Shows the panel below the anchor, centred on it, or above it when the
  // screen has no room below.
  void popUp();

 signals:
  void closed();

 protected:
  void paintEvent(QPaintEvent* event) override;
  void hideEvent(QHideEvent* event) override;

 private:
  class Surface;

  QPointer<QWidget> anchor_;
  ColorScheme scheme_;
  bool translucent_;
  QWidget* panel_;
  QVBoxLayout* layout_;
  int minimumWidth_;
  std::optional<int> widthLimit_;
  QImage shadow_;
};

}  // namespace pelmora
