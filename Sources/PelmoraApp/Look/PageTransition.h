#pragma once

#include <QObject>
#include <QPointF>
#include <QPointer>
#include <QVariantAnimation>

class QWidget;

namespace pelmora {

// The one page change of the application: the main window's sections and the
// sub-pages of the agents and settings pages swap with it.
struct PageTransition {
  // How a page comes in or goes out: moved by `offset` (from it when coming
  // in, to it when going out) while fading.
  struct Edge {
    QPointF offset;
    bool fades = false;
  };

  Edge insertion;
  Edge removal;

  // No movement and no fade.
  bool isIdentity() const { return !insertion.fades && !removal.fades && insertion.offset.isNull() &&
                                   removal.offset.isNull(); }

  // `forward` as the caller defines it (the window: the new section comes
  // later in the section order). With Reduce Motion the identity.
  static PageTransition make(bool forward, bool reduceMotion);

  // Swaps `outgoing` for `incoming`, two pages that share one parent and fill
  // the same rectangle, along the section spring: both are shown while it
  // runs, then `outgoing` is hidden. Either may be null. With the identity (or
  // motion off) the swap lands at once and no animation is returned. The
  // animation belongs to `owner`; starting another swap on the same pages
  // first ends the one running.
  static QVariantAnimation* run(QObject* owner, QWidget* outgoing, QWidget* incoming, bool forward);
};

}  // namespace pelmora
