/*
 * Maps design symbol names to bundled SVG icons and draws them tinted and weighted. resourcePath
 * looks a name up in the table. rendererFor loads the SVG source once per path, puts the colour in
 * for currentColor and the weight's width in for the 2-unit stroke, and caches one renderer per
 * path, weight and opaque colour. paint draws through that renderer into a boxSide square centred
 * on a point. pixmap and icon render into transparent pixmaps.
 */
#include "PelmoraApp/Look/Symbols.h"

#include <QFile>
#include <QHash>
#include <QPainter>
#include <QSvgRenderer>

#include <cmath>
#include <memory>
#include <utility>

// The icon resources live in this static library; register them before use.
static void registerIconResources() {
  // Resources of a static library are found only after Q_INIT_RESOURCE; the static local makes it
  // run once.
  static const bool registered = [] {
    Q_INIT_RESOURCE(Icons);
    return true;
  }();
  (void)registered;
}

namespace pelmora::Symbols {

namespace {

// Design name → icon file. Where the set has no exact counterpart an
// equivalent glyph stands in (a key for key.horizontal, a lock for lock.fill).
const std::pair<const char*, const char*> kTable[] = {
    {"arrow.down", "arrow-down"},
    {"arrow.right", "arrow-right"},
    {"arrow.up", "arrow-up"},
    {"arrow.up.arrow.down", "arrow-up-down"},
    {"brain", "brain"},
    {"calendar", "calendar"},
    {"calendar.badge.clock", "calendar-clock"},
    {"camera", "camera"},
    {"checkmark", "check"},
    {"checkmark.shield", "shield-check"},
    {"chevron.down", "chevron-down"},
    {"chevron.right", "chevron-right"},
    {"chevron.up.chevron.down", "chevrons-up-down"},
    {"ellipsis", "ellipsis"},
    {"exclamationmark.shield", "shield-alert"},
    {"gearshape", "settings"},
    {"info.circle", "info"},
    {"key.horizontal", "key-round"},
    {"lock.fill", "lock"},
    {"lock.open", "lock-open"},
    {"magnifyingglass", "search"},
    {"pencil", "pencil"},
    {"photo.on.rectangle", "image"},
    {"plus", "plus"},
    {"trash", "trash-2"},
    {"xmark", "x"},
};

// The set is drawn with 2-unit strokes on a 24-unit grid; heavier weights
// thicken the stroke as a heavier font weight would.
double strokeWidth(Weight weight) {
  switch (weight) {
    case Weight::light: return 1.5;
    case Weight::regular: return 2.0;
    case Weight::medium: return 2.25;
    case Weight::semibold: return 2.5;
    case Weight::bold: return 2.85;
  }
  // Unreachable for the listed weights; keeps a return path.
  return 2.0;
}

QByteArray sourceOf(const QString& path) {
  // Failures are cached too: an unreadable path stores an empty array and is not read again.
  static QHash<QString, QByteArray> cache;
  auto it = cache.find(path);
  if (it != cache.end()) return *it;
  registerIconResources();
  QFile file(path);
  QByteArray data;
  if (file.open(QIODevice::ReadOnly)) data = file.readAll();
  cache.insert(path, data);
  return data;
}

// One renderer per symbol, weight and opaque colour.
QSvgRenderer* rendererFor(const QString& name, Weight weight, const QColor& color) {
  static QHash<QString, std::shared_ptr<QSvgRenderer>> cache;
  const QString path = resourcePath(name);
  if (path.isEmpty()) return nullptr;
  // Alpha is left out of the key, so colours differing only in alpha share a renderer; paint
  // applies the alpha separately.
  const QString colorName = QColor(color.red(), color.green(), color.blue()).name(QColor::HexRgb);
  const QString key = path + QLatin1Char('|') + QString::number(int(weight)) + QLatin1Char('|') + colorName;
  auto it = cache.find(key);
  if (it != cache.end()) return it->get();
  QByteArray svg = sourceOf(path);
  if (svg.isEmpty()) return nullptr;
  // A plain text replacement: only attributes spelled exactly stroke-width="2" take the weight's
  // width; bold, for instance, makes them stroke-width="2.85".
  svg.replace("currentColor", colorName.toLatin1());
  svg.replace("stroke-width=\"2\"", "stroke-width=\"" + QByteArray::number(strokeWidth(weight)) + "\"");
  auto renderer = std::make_shared<QSvgRenderer>(svg);
  // An invalid renderer is not cached, so it is built again on the next call.
  if (!renderer->isValid()) return nullptr;
  cache.insert(key, renderer);
  return renderer.get();
}

}  // namespace

QStringList names() {
  QStringList list;
  for (const auto& [name, file] : kTable) list << QString::fromLatin1(name);
  return list;
}

QString resourcePath(const QString& name) {
  for (const auto& [symbol, file] : kTable) {
    // Linear search over the table; "trash", for instance, gives ":/icons/trash-2.svg".
    if (name == QLatin1String(symbol)) return QStringLiteral(":/icons/%1.svg").arg(QLatin1String(file));
  }
  return {};
}

// The size 13 gives 19.5, rounded half away from zero to 20.
double boxSide(double pointSize) { return std::round(pointSize * 1.5); }

void paint(QPainter& painter, const QPointF& center, const QString& name, double pointSize, Weight weight,
           const QColor& color) {
  QSvgRenderer* renderer = rendererFor(name, weight, color);
  if (!renderer) return;
  const double side = boxSide(pointSize);
  painter.save();
  painter.setRenderHint(QPainter::Antialiasing);
  // Multiplies with the painter's current opacity, so a translucent colour inside a faded widget
  // fades further; save and restore hand the painter back unchanged.
  painter.setOpacity(painter.opacity() * color.alphaF());
  renderer->render(&painter, QRectF(center.x() - side / 2, center.y() - side / 2, side, side));
  painter.restore();
}

QPixmap pixmap(const QString& name, double pointSize, Weight weight, const QColor& color, double devicePixelRatio) {
  const double side = boxSide(pointSize);
  // Physical size rounded up; a side of 20 at ratio 1.25 gives 25 pixels.
  const int pixels = int(std::ceil(side * devicePixelRatio));
  QPixmap result(pixels, pixels);
  result.setDevicePixelRatio(devicePixelRatio);
  result.fill(Qt::transparent);
  QPainter painter(&result);
  // Centred at half the logical side, because the painter works in logical pixels once the device
  // pixel ratio is set.
  paint(painter, QPointF(side / 2, side / 2), name, pointSize, weight, color);
  return result;
}

QIcon icon(const QString& name, double pointSize, Weight weight, const QColor& color) {
  QIcon result;
  // Pixmaps at ratios 1 and 2 give the icon a sharp source on both standard and high-density
  // screens.
  for (double ratio : {1.0, 2.0}) result.addPixmap(pixmap(name, pointSize, weight, color, ratio));
  return result;
}

}  // namespace pelmora::Symbols
