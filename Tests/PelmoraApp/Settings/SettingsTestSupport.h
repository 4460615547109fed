#pragma once

// The settings inside the main window on the test services' X display (see
// WindowTestSupport.h), with an autostart folder of each test's own and helpers
// that choose in the application's controls as a person does: by clicking.

#include <QPointer>

#include <filesystem>

#include "PelmoraApp/Controls/AppSegmentedControl.h"
#include "PelmoraApp/Controls/AppSelect.h"
#include "PelmoraApp/Controls/PopupPanel.h"
#include "PelmoraApp/Settings/SettingsOverview.h"
#include "PelmoraApp/Settings/SettingsPage.h"
#include "PelmoraApp/Shell/WindowTestSupport.h"
#include "Support/TemporaryDirectory.h"

namespace pelmora::settingstest {

using windowtest::WindowTest;
using SettingsSection = SettingsPage::SettingsSection;
using pelmora::testing::drainEvents;
using pelmora::testing::waitUntil;
using uitest::click;

class SettingsTest : public WindowTest {
 protected:
  void SetUp() override {
    WindowTest::SetUp();
    if (IsSkipped()) return;
    configBefore = qgetenv("XDG_CONFIG_HOME");
    qputenv("XDG_CONFIG_HOME", QByteArray::fromStdString(config.path().string()));
  }

  void TearDown() override {
    WindowTest::TearDown();
    if (configBefore.isNull()) {
      qunsetenv("XDG_CONFIG_HOME");
    } else {
      qputenv("XDG_CONFIG_HOME", configBefore);
    }
  }

  std::filesystem::path autostartEntry() const { return config.path() / "autostart" / "pelmora.desktop"; }

  // The window on its settings section, active: a pop-up list closes when the
  // application stops being active, which a window nobody activated can do at
  // any moment on a display without a window manager.
  SettingsPage& settings() {
    if (!window) showWindow();
    EXPECT_TRUE(windowtest::activate(*window));
    root().showSection(pelmora::Section::settings);
    drainEvents();
    return *page();
  }

  SettingsPage* page() { return qobject_cast<SettingsPage*>(root().page(pelmora::Section::settings)); }

  template <typename Page>
  Page* sectionPage() {
    return page() ? qobject_cast<Page*>(page()->sectionPage()) : nullptr;
  }

  SettingsOverview* overview() { return sectionPage<SettingsOverview>(); }

  // Opens the select and clicks the row with this (shown) title. The window is
  // made active first: a list closed just before still holds Qt's focus until
  // the server's focus change arrives, and that change would close the new list.
  static void choose(AppSelect* select, const QString& title) {
    ASSERT_NE(select, nullptr);
    ASSERT_TRUE(windowtest::activate(*select->window()));
    click(select->field());
    ASSERT_TRUE(select->isExpanded());
    ASSERT_NE(select->list(), nullptr);
    for (AppPlainButton* row : select->list()->panel()->findChildren<AppPlainButton*>()) {
      if (row->accessibleLabel() == title) {
        click(row);
        return;
      }
    }
    ADD_FAILURE() << "no row " << title.toStdString();
    select->setExpanded(false);
  }

  static void choose(AppSegmentedControl* control, const QString& title) {
    ASSERT_NE(control, nullptr);
    for (AppPlainButton* segment : control->segments()) {
      if (segment->accessibleLabel() == title) {
        click(segment);
        return;
      }
    }
    ADD_FAILURE() << "no segment " << title.toStdString();
  }

  // The titles of a select's rows as its list shows them.
  static QStringList rowTitles(AppSelect* select) {
    QStringList titles;
    EXPECT_TRUE(windowtest::activate(*select->window()));
    select->setExpanded(true);
    drainEvents();
    if (!select->list()) {
      ADD_FAILURE() << "the list did not stay open";
      return titles;
    }
    for (AppPlainButton* row : select->list()->panel()->findChildren<AppPlainButton*>()) titles << row->accessibleLabel();
    select->setExpanded(false);
    drainEvents();
    return titles;
  }

  pelmora::testing::TemporaryDirectory config;
  QByteArray configBefore;
};

}  // namespace pelmora::settingstest
