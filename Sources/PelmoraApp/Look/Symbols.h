#pragma once

#include <QColor>
#include <QIcon>
#include <QPixmap>
#include <QPointF>
#include <QString>
#include <QStringList>

class QPainter;

namespace pelmora {

// The interface's symbols, named as the design names them ("checkmark",
// "chevron.up.chevron.down", ...), drawn from SVG icons of one open set
// (Resources/Icons). A symbol is sized like a glyph of a font size in
// logical pixels and tinted with one colour.
namespace Symbols {

enum class Weight { light, regular, medium, semibold, bold };

// Every symbol name the table knows.
QStringList names();
// The Qt resource path of the icon standing for a symbol; empty when unknown.
QString resourcePath(const QString& name);

// The side of the square a symbol occupies at a font size.
double boxSide(double pointSize);

// Draws the symbol centred on `center`, in `color` (its alpha included) and at
// the painter's opacity. An unknown name draws nothing.
void paint(QPainter& painter, const QPointF& center, const QString& name, double pointSize, Weight weight,
           const QColor& color);

// The symbol as a pixmap of boxSide × boxSide logical pixels.
QPixmap pixmap(const QString& name, double pointSize, Weight weight, const QColor& color,
               double devicePixelRatio = 1.0);
QIcon icon(const QString& name, double pointSize, Weight weight, const QColor& color);

}  // namespace Symbols

}  // namespace pelmora
