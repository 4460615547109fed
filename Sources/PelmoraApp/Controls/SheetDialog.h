#pragma once

#include <QDialog>
#include <QPointer>
#include <QPushButton>
#include <QWindow>

#include <functional>

class QLabel;
class QScrollArea;
class QVBoxLayout;

namespace pelmora {

// A button of the sheets and alerts: a capsule with a hairline outline. The
// destructive one writes its title in the accent colour.
class SheetButton : public QPushButton {
  Q_OBJECT

 public:
  SheetButton(const QString& text, bool destructive, QWidget* parent = nullptr);
  QSize sizeHint() const override;

 protected:
  void paintEvent(QPaintEvent* event) override;
  void enterEvent(QEnterEvent* event) override;
  void leaveEvent(QEvent* event) override;

 private:
  bool destructive_;
};

// Lays out a hidden window completely, nested layouts included (Qt settles
// those only once the window shows), so that its size is final before the
// window system first sees it.
void settleLayout(QWidget* window);

// Passes the keyboard on from a modal window that goes away while it has it
// (made before the window hides, acting when it is gone): to the modal window
// then on top of the one it stood on, or else to that window itself. A window
// manager does as much; without one the keys would reach nothing until the
// user clicks somewhere.
class KeyboardHandOver {
 public:
  explicit KeyboardHandOver(QWidget& leaving);
  ~KeyboardHandOver();
  KeyboardHandOver(const KeyboardHandOver&) = delete;
  KeyboardHandOver& operator=(const KeyboardHandOver&) = delete;

 private:
  QPointer<QWindow> below_;
};

// Shows or hides a dialog over a window as the sheets are: `prepare` sizes and
// places it before its window is made and mapped (a window manager takes a new
// window where it was mapped, and a move sent while it takes the window over
// can be lost, which leaves the dialog at the screen's corner), and on hiding,
// the keyboard is handed on (KeyboardHandOver). For a dialog's setVisible.
void setVisibleAsSheet(QDialog& dialog, bool visible, const std::function<void()>& prepare);

// A dialog that comes down over the main window like a sheet: undecorated, on
// the surface colour with a hairline edge, modal for that window, centred at
// the top of it and following it when it moves. It never reaches past the
// window: content taller than the window scrolls.
class SheetDialog : public QDialog {
  Q_OBJECT

 public:
  static constexpr int kTopOffset = 52;

  explicit SheetDialog(QWidget* window);

  // Closes the sheet from code (the state it shows was cleared).
  virtual void dismiss();
  void setVisible(bool visible) override;
  // The view that scrolls the content when the window is too short for it.
  QScrollArea* scrollArea() const { return scroll_; }

 protected:
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void showEvent(QShowEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;
  // Sizes the sheet to its content, within the window, and puts it in its place.
  void place();
  QVBoxLayout* content_;

 private:
  void standOnTopSheet();

  QScrollArea* scroll_;
  QWidget* page_;
  QWidget* edge_;
  QMetaObject::Connection standing_;
  QMetaObject::Connection standingHidden_;
};

// A question before a destructive action: its title over Cancel and the
// destructive button. Return cancels; the action takes a deliberate click (or
// Tab and Space). The destructive button emits `confirmed`; Cancel and Escape
// reject the dialog.
class DestructiveConfirmation : public SheetDialog {
  Q_OBJECT

 public:
  explicit DestructiveConfirmation(QWidget* window);

  QString title() const;
  // The question is plain text: names in it stay as they are.
  void setTexts(const QString& title, const QString& cancel, const QString& destructive);
  QPushButton* cancelButton() const { return cancel_; }
  QPushButton* destructiveButton() const { return destructive_; }

 signals:
  void confirmed();

 private:
  QLabel* title_;
  SheetButton* cancel_;
  SheetButton* destructive_;
};

}  // namespace pelmora
