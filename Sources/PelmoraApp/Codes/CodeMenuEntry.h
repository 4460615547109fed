#pragma once

#include <QString>

#include <functional>
#include <vector>

namespace pelmora {

// One entry of a code card's options menu.
struct CodeMenuEntry {
  enum Kind { command, submenu, divider };

  Kind kind = command;
  QString title;   // shown as it is (already translated, or a user's label name)
  QString symbol;  // a Symbols name; empty for none
  bool enabled = true;
  bool destructive = false;
  std::function<void()> action;
  std::vector<CodeMenuEntry> children;  // the entries of a submenu

  static CodeMenuEntry make(QString title, QString symbol, std::function<void()> action, bool enabled = true) {
    CodeMenuEntry entry;
    entry.title = std::move(title);
    entry.symbol = std::move(symbol);
    entry.action = std::move(action);
    entry.enabled = enabled;
    return entry;
  }
  static CodeMenuEntry separator() {
    CodeMenuEntry entry;
    entry.kind = divider;
    return entry;
  }
};

}  // namespace pelmora
