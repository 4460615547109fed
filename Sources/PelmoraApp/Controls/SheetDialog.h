#pragma once

#include <QDialog>
#include <QPushButton>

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

}  // namespace pelmora
