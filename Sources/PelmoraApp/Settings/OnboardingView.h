#pragma once

#include <QPointer>
#include <QString>
#include <QWidget>

#include <functional>

class QHBoxLayout;

namespace pelmora {

class AppModel;
class AppPlainButton;
class LiveButton;
class LiveText;

// The three-step introduction that fills the main window the first time
// Pelmora starts without any account: a welcome, an invitation to add the
// first key, and a last step that leads to the codes. Adding an account and
// ending the introduction are the window's (the two callbacks); when an account
// arrives while the second step is shown, the view moves on by itself.
class OnboardingView : public QWidget {
  Q_OBJECT

 public:
  enum class Step { welcome, addAccount, ready };

  static constexpr int kMargin = 28;

  // `addAccount` opens the account editor for a new account; `finish` ends the
  // introduction for good.
  OnboardingView(AppModel& model, std::function<void()> addAccount, std::function<void()> finish,
                 QWidget* parent = nullptr);

  Step step() const { return step_; }
  // The number of the model's accounts as the view last took it.
  int accountCount() const { return accountCount_; }
  // The primary button's title for the step shown.
  QString primaryTitle() const;
  // What the primary button (and Return) does on the step shown.
  void primaryAction();

  // ---- Parts, for tests ----
  LiveButton* skipButton() const { return skip_; }
  AppPlainButton* primaryButton() const;
  LiveButton* secondaryButton() const { return secondary_; }
  LiveButton* laterButton() const { return later_; }
  QWidget* progressBar() const;
  // The step's column (eyebrow, heading, detail) on screen.
  QWidget* stepColumn() const;
  LiveText* eyebrowText() const;
  LiveText* headingText() const;
  LiveText* detailText() const;

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  class Column;
  class Progress;
  class PrimaryButton;

  // Every change of step goes through here (with the section spring, or at
  // once under Reduce Motion).
  void move(Step step);
  void takeAccountCount();
  void refreshButtons();

  AppModel& model_;
  std::function<void()> addAccount_;
  std::function<void()> finish_;
  Step step_ = Step::welcome;
  int accountCount_ = 0;

  LiveButton* skip_ = nullptr;
  Progress* progress_ = nullptr;
  QWidget* stepArea_ = nullptr;
  QPointer<Column> column_;
  LiveButton* secondary_ = nullptr;
  LiveButton* later_ = nullptr;
  PrimaryButton* primary_ = nullptr;
};

}  // namespace pelmora
