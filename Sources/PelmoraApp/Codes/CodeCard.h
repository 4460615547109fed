#pragma once

#include <QColor>
#include <QEasingCurve>
#include <QString>
#include <QWidget>

#include <cmath>
#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

#include "PelmoraApp/Codes/CodeMenuEntry.h"
#include "PelmoraApp/Look/FrameClock.h"
#include "PelmoraApp/Model/KeyLabel.h"
#include "VostrandCore/Accounts/OTPAccount.h"
#include "VostrandCore/Foundation/Date.h"
#include "VostrandCore/Foundation/UUID.h"

class QPainter;

namespace pelmora {

class AppPlainButton;
class CodeOptionsMenu;

// The tile of one account in the main window's code list: service and name,
// label chip, agent mark, options menu, the current code in two groups (a
// click copies it), the countdown and a 2-point bar. It keeps no state of its
// own but the pointer over the code; everything else is set from outside, and
// every user action leaves through one of its actions. The codes page keeps a
// card per visible account and sets a new time on it every second.
class CodeCard : public QWidget {
  Q_OBJECT

 public:
  // What the user can do with the card; the codes page binds them to the model.
  struct Actions {
    std::function<void()> copy;
    std::function<void()> edit;
    std::function<void()> remove;
    std::function<void()> moveUp;
    std::function<void()> moveDown;
    std::function<void(std::optional<vostrand::UUID>)> setLabel;  // none clears the label
    std::function<void()> manageLabels;
    std::function<void(bool)> setAgentAccess;
  };

  static constexpr double kPaddingV = 14;
  static constexpr double kHeadingGap = 8;
  static constexpr double kBarGap = 8;
  static constexpr double kBarHeight = 2;
  static constexpr double kMinimumSpacer = 10;
  static constexpr double kCodeSpacer = 8;
  static constexpr double kSpacing = 8;  // between the heading's and the code row's items
  static constexpr int kCodeFontSize = 27;
  static constexpr int kHeadingFontSize = 14;
  static constexpr double kCodeMinimumScale = 0.75;
  static constexpr double kDropHighlightOpacity = 0.08;

  explicit CodeCard(const vostrand::OTPAccount& account, QWidget* parent = nullptr);
  ~CodeCard() override;

  // The height of every card (they all hold one line of each kind).
  static int cardHeight();

  // ---- Inputs ----
  void setAccount(const vostrand::OTPAccount& account);
  void setLabel(const std::optional<KeyLabel>& label);
  void setLabels(const std::vector<KeyLabel>& labels);
  void setNow(vostrand::Date now);
  void setCopied(bool copied);
  void setReordering(bool canReorder, bool canMoveUp, bool canMoveDown);
  void setActions(Actions actions);
  // The drop highlight of the codes page's drag and drop.
  void setDropTarget(bool target);
  // At rest in the list the card covers its rectangle with the window's
  // surface, so that a frame of its bar, countdown or code redraws the card
  // alone and not the window, page and list behind it. While cards slide over
  // one another (a reorder) they let each other show through instead.
  void setSeeThrough(bool seeThrough);
  bool seeThrough() const { return !testAttribute(Qt::WA_OpaquePaintEvent); }
  // What lies behind `part` (the card or one of its own parts) at rest: the
  // surface and the drop highlight; nothing while the card is see-through.
  void paintBackdrop(QPainter& painter, const QWidget* part) const;
  // Texts again after a change of language.
  void retranslate();

  const vostrand::OTPAccount& account() const { return account_; }
  const std::optional<KeyLabel>& label() const { return label_; }
  vostrand::Date now() const { return now_; }
  bool copied() const { return copied_; }
  bool canReorder() const { return canReorder_; }
  bool isDropTarget() const { return dropTarget_; }
  bool hoveringCode() const { return hoveringCode_; }

  // ---- What is drawn, at the current time ----
  std::int64_t remaining() const { return remaining_; }
  std::int64_t period() const;
  QString displayCode() const { return displayCode_; }
  // How far the code has turned from the primary colour to the accent (0 ... 1)
  // and its opacity, as drawn now.
  double drawnCodeAccent() const { return drawnAccent_; }
  double drawnCodeOpacity() const { return drawnCodeOpacity_; }
  QString headingText() const;  // plain text of the heading
  QColor accent() const;
  QColor codeColor() const;        // target colour of the code
  double codeOpacity() const;      // target opacity of the code
  QColor countdownColor() const;
  QString countdownText() const;
  // Target and drawn width of the bar's fill.
  double barFillWidth() const;
  double drawnBarFillWidth() const;
  QRectF barRect() const;
  QRect codeRect() const;

  // The options menu as it would open now.
  std::vector<CodeMenuEntry> menuEntries() const;

  // Parts, for the page and for tests.
  AppPlainButton* codeButton() const;
  AppPlainButton* optionsButton() const;
  CodeOptionsMenu* optionsMenu() const { return menu_; }
  QWidget* copiedMark() const;
  QWidget* countdown() const;
  QWidget* labelChip() const;
  QWidget* agentMark() const;

 signals:
  // The pointer pressed on the card and moved far enough to start a drag.
  void dragStarted();

 protected:
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  class CodeButton;
  class OptionsButton;
  class Heading;
  class Chip;
  class Mark;
  class TextView;
  friend class CodeButton;
  friend class Heading;
  friend class Chip;

  // Runs `step` from 0 to 1 over `ms` in place of what `movement` was running;
  // at once with motion off.
  void animate(FrameClock::Movement& movement, int ms, QEasingCurve curve, std::function<void(double)> step);
  void recompute(bool animateCode);
  void setDrawnFill(double share, double ratio);
  double paintedBarFillWidth() const;
  void setHoveringCode(bool hovering);
  void layoutParts();
  void updateTexts();
  void applyCodeLook(int durationMs, bool easeInOut);
  void showCopiedMark(bool shown, int durationMs);
  void openMenu();
  void watchForDrag(QWidget* widget);

  // Inputs.
  vostrand::OTPAccount account_;
  std::optional<KeyLabel> label_;
  std::vector<KeyLabel> labels_;
  vostrand::Date now_;
  bool copied_ = false;
  bool canReorder_ = false;
  bool canMoveUp_ = false;
  bool canMoveDown_ = false;
  Actions actions_;
  bool dropTarget_ = false;
  bool hoveringCode_ = false;

  // Derived.
  std::int64_t remaining_ = 0;
  QString displayCode_;
  double codeCounter_ = std::nan("");  // the period whose code displayCode_ shows

  // Drawn (moving towards the derived values while an animation runs).
  double drawnAccent_ = 0;
  double drawnCodeOpacity_ = 1;
  double drawnFill_ = 1;  // share of the bar
  double drawnHighlight_ = 0;
  double copiedMarkProgress_ = 0;  // 0 hidden ... 1 shown
  FrameClock::Movement codeAnimation_;
  FrameClock::Movement fillAnimation_;
  FrameClock::Movement highlightAnimation_;
  FrameClock::Movement markAnimation_;

  // Parts.
  Heading* heading_;
  Chip* chip_;
  Mark* agentMark_;
  OptionsButton* options_;
  CodeButton* code_;
  Mark* copiedMark_;
  TextView* countdown_;
  CodeOptionsMenu* menu_;

  // Drag detection.
  QPoint pressPosition_;
  bool pressed_ = false;
};

}  // namespace pelmora
