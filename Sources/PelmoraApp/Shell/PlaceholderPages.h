#pragma once

#include <QWidget>

#include <functional>
#include <optional>

#include "PelmoraApp/Controls/AppPlainButton.h"
#include "VostrandCore/Accounts/OTPAccount.h"

class QLabel;
class QVBoxLayout;

// Stand-ins for the pages that other parts of the application bring (the
// account editor): it does the least its owner expects of it, so that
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
