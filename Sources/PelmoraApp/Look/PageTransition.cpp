/*
 * Swaps two sibling pages with a slide and fade along Motion's section spring. run first ends any
 * swap running on either page. It then either settles both at once (reduced motion, identity, or
 * the same page) or drives a per-frame function that offsets and fades both around one home
 * position. The running animation is stored as a property on each page so a later run can find and
 * finish it. Both the immediate path and the finished path end in settle, which clears that
 * property and restores position, opacity and visibility.
 */
#include "PelmoraApp/Look/PageTransition.h"

#include <QGraphicsOpacityEffect>
#include <QVariant>

#include <algorithm>
#include <QWidget>

#include "PelmoraApp/Look/Motion.h"

namespace pelmora {

namespace {

const char* const kRunningProperty = "pelmoraPageTransition";

void setOpacity(QWidget* page, double opacity) {
  if (!page) return;
  if (opacity >= 1.0) {
    // Full opacity removes the effect altogether rather than keeping one that does nothing.
    page->setGraphicsEffect(nullptr);
    return;
  }
  auto* effect = qobject_cast<QGraphicsOpacityEffect*>(page->graphicsEffect());
  if (!effect) {
    effect = new QGraphicsOpacityEffect(page);
    page->setGraphicsEffect(effect);
  }
  effect->setOpacity(opacity);
}

// Puts a page at rest: in place, opaque, shown or hidden.
void settle(QWidget* page, const QPoint& home, bool visible) {
  if (!page) return;
  page->setProperty(kRunningProperty, QVariant());
  page->move(home);
  setOpacity(page, 1.0);
  page->setVisible(visible);
}

void stopRunning(QWidget* page) {
  if (!page) return;
  const QVariant running = page->property(kRunningProperty);
  if (auto* animation = qobject_cast<QVariantAnimation*>(running.value<QObject*>())) {
    // Jumping to the end before stopping hands the pages the end value, so they are left where a
    // completed swap would leave them.
    animation->setCurrentTime(animation->duration());
    animation->stop();
  }
}

}  // namespace

PageTransition PageTransition::make(bool forward, bool reduceMotion) {
  if (reduceMotion) return PageTransition{};
  const double direction = forward ? 1.0 : -1.0;
  // Forward: the incoming page starts 14 px right and 3 px down and glides home, while the
  // outgoing drifts 9 px left and 2 px up; backward mirrors the horizontal offsets.
  return PageTransition{Edge{QPointF(14 * direction, 3), true}, Edge{QPointF(-9 * direction, -2), true}};
}

QVariantAnimation* PageTransition::run(QObject* owner, QWidget* outgoing, QWidget* incoming, bool forward) {
  stopRunning(outgoing);
  stopRunning(incoming);
  const PageTransition transition = make(forward, Motion::shared().reduceMotion());
  // Home is the incoming page's position, else the outgoing's, since both pages fill the same
  // rectangle.
  const QPoint home = incoming ? incoming->pos() : (outgoing ? outgoing->pos() : QPoint());
  if (transition.isIdentity() || outgoing == incoming) {
    // When one page is both outgoing and incoming, it stays visible.
    settle(outgoing, home, outgoing == incoming);
    settle(incoming, home, true);
    return nullptr;
  }

  QPointer<QWidget> out(outgoing);
  QPointer<QWidget> in(incoming);
  if (in) {
    in->show();
    in->raise();
  }
  auto apply = [out, in, home, transition](double t) {
    // The spring may overshoot a little; the fade stays within 0…1.
    const double fade = std::clamp(t, 0.0, 1.0);
    if (in) {
      // At t = 0.5 going forward the incoming page sits at home + (7, 1.5), rounded to (7, 2), at
      // opacity 0.5.
      const QPointF shift = transition.insertion.offset * (1.0 - t);
      in->move(home + shift.toPoint());
      setOpacity(in, transition.insertion.fades ? fade : 1.0);
    }
    if (out) {
      const QPointF shift = transition.removal.offset * t;
      out->move(home + shift.toPoint());
      setOpacity(out, transition.removal.fades ? 1.0 - fade : 1.0);
    }
  };
  // Places the pages at their starting offsets before the first frame, so the incoming page does
  // not flash at home.
  apply(0.0);
  QVariantAnimation* animation = Motion::shared().animate(owner, Motion::section, 0.0, 1.0, apply);
  // No animation means motion turned out to be reduced; animate already applied 1, and settle then
  // hides the outgoing page.
  if (!animation) {
    settle(out, home, false);
    settle(in, home, true);
    return nullptr;
  }
  QObject* handle = animation;
  // Stored as a QObject* so stopRunning can get it back with qobject_cast.
  if (in) in->setProperty(kRunningProperty, QVariant::fromValue(handle));
  if (out) out->setProperty(kRunningProperty, QVariant::fromValue(handle));
  // Connected after Motion's own finished handler, so the final apply(1) runs before the pages are
  // settled.
  QObject::connect(animation, &QVariantAnimation::finished, animation, [out, in, home] {
    settle(out, home, false);
    settle(in, home, true);
  });
  return animation;
}

}  // namespace pelmora
