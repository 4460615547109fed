#pragma once

#include <QDialog>
#include <QPushButton>

class QLabel;

namespace pelmora {

// A button of the confirmation: a capsule with a hairline outline; the
// destructive one writes its title in the accent colour.
class ConfirmationButton : public QPushButton {
  Q_OBJECT

 public:
  ConfirmationButton(const QString& text, bool destructive, QWidget* parent = nullptr);
  QSize sizeHint() const override;

 protected:
  void paintEvent(QPaintEvent* event) override;
  void enterEvent(QEnterEvent* event) override;
  void leaveEvent(QEvent* event) override;

 private:
  bool destructive_;
};

// The agents page's question before a destructive step ("revoke this
// agent?"): a title, a cancel button and the destructive action. It comes down
// over the main window like a sheet, modal for that window. Return and Escape
// cancel; the action takes a deliberate click. `confirmed` is emitted for the
// action, before the dialog closes; `finished` follows every way of closing.
class AgentConfirmation : public QDialog {
  Q_OBJECT

 public:
  static constexpr int kTopOffset = 52;
  static constexpr int kTextWidth = 300;

  // `title` and `action` are string-table keys.
  AgentConfirmation(const QString& title, const QString& action, QWidget* window);

  QString title() const;
  QPushButton* actionButton() const { return action_; }
  QPushButton* cancelButton() const { return cancel_; }

 signals:
  void confirmed();

 protected:
  void paintEvent(QPaintEvent* event) override;
  void showEvent(QShowEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void place();

  QLabel* title_;
  ConfirmationButton* cancel_;
  ConfirmationButton* action_;
};

}  // namespace pelmora
