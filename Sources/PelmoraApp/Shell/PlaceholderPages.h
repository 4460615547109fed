#pragma once

#include <QWidget>

#include <functional>
#include <optional>

#include "PelmoraApp/Controls/AppPlainButton.h"
#include "VostrandCore/Accounts/OTPAccount.h"

class QLabel;
class QVBoxLayout;

// Stand-ins for the pages that other parts of the application bring (the
// account editor, the settings page, onboarding, the code list and the tray
// panel): each does the least its owner expects of it, so that
// the window works end to end until the real page takes its place.
namespace pelmora {

class AppModel;

// A text button in the accent colour (a link), the placeholders' one control.
class LinkButton : public AppPlainButton {
  Q_OBJECT

 public:
  explicit LinkButton(const QString& text, QWidget* parent = nullptr);
  QSize sizeHint() const override;

 protected:
  void paintControl(QPainter& painter) override;
};

// A page of plain texts and link buttons, padded like the window's pages.
class PlaceholderPage : public QWidget {
  Q_OBJECT

 public:
  explicit PlaceholderPage(QWidget* parent = nullptr);

 protected:
  QLabel* addText(const QString& text, bool large = false);
  LinkButton* addLink(const QString& text, std::function<void()> action);
  void clear();
  void recolor(QLabel* label);
  void changeEvent(QEvent* event) override;
  virtual void build() = 0;

  QVBoxLayout* layout_;
};

class SettingsPlaceholder : public PlaceholderPage {
  Q_OBJECT

 public:
  SettingsPlaceholder(AppModel& model, std::function<void()> close, std::function<void()> openAgent, QWidget* parent);

 protected:
  void build() override;

 private:
  std::function<void()> close_;
  std::function<void()> openAgent_;
};

// Three steps: welcome, add an account, ready. The primary action moves from
// the welcome step on, asks for an account on the second step (which is left
// once an account exists or the user skips it) and finishes on the last.
class OnboardingPlaceholder : public PlaceholderPage {
  Q_OBJECT

 public:
  enum Step { welcome, addAccount, ready };

  OnboardingPlaceholder(AppModel& model, std::function<void()> addAccount, std::function<void()> finish,
                        QWidget* parent);
  Step step() const { return step_; }
  void primaryAction();

 protected:
  void build() override;

 private:
  void setStep(Step step);

  AppModel& model_;
  std::function<void()> addAccount_;
  std::function<void()> finish_;
  Step step_ = welcome;
};

class EditorPlaceholder : public PlaceholderPage {
  Q_OBJECT

 public:
  EditorPlaceholder(AppModel& model, std::optional<vostrand::OTPAccount> existing, std::function<void()> dismiss,
                    QWidget* parent);

 protected:
  void build() override;

 private:
  std::optional<vostrand::OTPAccount> existing_;
  std::function<void()> dismiss_;
};

}  // namespace pelmora
