#pragma once

#include <QDialog>
#include <QPushButton>

class QLabel;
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

// A dialog that comes down over the main window like a sheet: undecorated, on
// the surface colour with a hairline edge, modal for that window, centred at
// the top of it and following it when it moves.
class SheetDialog : public QDialog {
  Q_OBJECT

 public:
  static constexpr int kTopOffset = 52;

  explicit SheetDialog(QWidget* window);

  // Closes the sheet from code (the state it shows was cleared).
  virtual void dismiss();

 protected:
  void paintEvent(QPaintEvent* event) override;
  void showEvent(QShowEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;
  void place();
  QVBoxLayout* content_;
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
