#pragma once

#include <QFont>
#include <QLabel>
#include <QString>
#include <QWidget>

#include <functional>
#include <vector>

#include "PelmoraApp/Controls/PaintedText.h"

class QVBoxLayout;

// The small views every route of the agents page is made of: the back link,
// the title, section captions, action links, numbered step headings, rules,
// state dots and texts on a shared baseline.
namespace pelmora::AgentParts {

// 25 points, the page title.
QFont titleFont();
// 14 points, medium: step titles and agent names in lists.
QFont nameFont();

// The link that heads a route ("← Agenten"): the key translated, in the accent.
TextButton* backLink(const QString& key, std::function<void()> action, QWidget* parent);
// A link that runs an action ("Koppel ↗"): the key translated, in the accent.
TextButton* actionLink(const QString& key, std::function<void()> action, QWidget* parent);
// A caption in capitals ("JOUW AGENTS"): the key translated, small, muted, spaced.
PaintedText* sectionTitle(const QString& key, QWidget* parent);
// One line of text in one of the theme's colours, cut short with an ellipsis
// where the column is too narrow.
PaintedText* text(const QString& text, const QFont& font, TextColor color, QWidget* parent);

// Adds a widget to a column: one of fixed width stays at the leading edge,
// the others take the column's width.
void addToColumn(QVBoxLayout* column, QWidget* widget);

// `content` in a box with space above and below it: hiding the box hides the
// space with it.
QWidget* padded(QWidget* content, int top, int bottom, QWidget* parent);

// Puts `widgets` into `layout` in this order; the layout holds nothing else
// afterwards (the widgets it held before stay alive).
void arrange(QVBoxLayout* layout, const std::vector<QWidget*>& widgets);
// Takes a widget out of the page at once and deletes it later (it may be the
// sender of the signal being handled).
void retire(QWidget* widget);

}  // namespace pelmora::AgentParts

namespace pelmora {

// Two texts on one baseline: the first at the leading edge, the second `gap`
// points after it or, when `spread`, at the trailing edge (the first is then
// cut short where the two would meet).
class BaselineRow : public QWidget {
 public:
  struct Part {
    QString text;
    QFont font;
    TextColor color;
  };

  BaselineRow(Part first, Part second, double gap, bool spread, QWidget* parent = nullptr);

  const QString& firstText() const { return first_.text; }
  const QString& secondText() const { return second_.text; }
  void setTexts(const QString& first, const QString& second);

  QSize sizeHint() const override;
  QSize minimumSizeHint() const override;

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  double ascent() const;
  double descent() const;

  Part first_;
  Part second_;
  double gap_;
  bool spread_;
};

// A filled circle in the accent or the muted colour; assistive technologies skip it.
class StateDot : public QWidget {
 public:
  StateDot(double diameter, TextColor color, QWidget* parent = nullptr);
  void setColor(TextColor color);
  TextColor color() const { return color_; }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  double diameter_;
  TextColor color_;
};

// Plain text in one of the theme's colours on as many lines as it needs: the
// lines break between words, and inside a word that is wider than the column
// (a long generated name is never cut off or drawn past the edge).
class WrappedText : public QWidget {
 public:
  WrappedText(QString text, QFont font, TextColor color, QWidget* parent = nullptr);

  void setText(const QString& text);
  const QString& text() const { return text_; }

  QSize sizeHint() const override;
  QSize minimumSizeHint() const override;
  bool hasHeightForWidth() const override { return true; }
  int heightForWidth(int width) const override;

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  QString text_;
  QFont font_;
  TextColor color_;
};

// Plain text the user can select and copy (a fingerprint, an identifier),
// in one of the theme's colours.
class SelectableText : public QLabel {
 public:
  SelectableText(const QString& text, const QFont& font, TextColor color, QWidget* parent = nullptr);

 protected:
  void changeEvent(QEvent* event) override;
  void paintEvent(QPaintEvent* event) override;

 private:
  void applyColor();

  TextColor color_;
};

}  // namespace pelmora
