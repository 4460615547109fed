#pragma once

#include <QList>
#include <QString>

#include <functional>

#include "PelmoraApp/Settings/SettingsBlocks.h"

namespace pelmora {

class AppToggle;
class SettingsPage;

// The settings overview: the way back to the codes, the rows that lead to the
// agents and to each section with what each holds now, feedback, and the
// launch-at-login switch with its failure text.
class SettingsOverview : public SettingsColumn {
  Q_OBJECT

 public:
  SettingsOverview(SettingsPage& page, std::function<void()> close, std::function<void()> openAgent,
                   QWidget* parent = nullptr);

  const QList<SettingsMenuRow*>& rows() const { return rows_; }
  // The row of a title key ("Agenten", "Beveiliging", …), or null.
  SettingsMenuRow* row(const QString& titleKey) const;
  AppToggle* loginSwitch() const { return loginSwitch_; }
  // The failure text under the switch (shown only while there is one).
  LiveText* loginError() const { return loginError_; }

 private:
  SettingsMenuRow* addRow(const char* titleKey, std::function<QString()> detail, std::function<void()> action);

  SettingsPage& page_;
  QList<SettingsMenuRow*> rows_;
  AppToggle* loginSwitch_ = nullptr;
  QWidget* loginErrorBox_ = nullptr;
  LiveText* loginError_ = nullptr;
};

}  // namespace pelmora
