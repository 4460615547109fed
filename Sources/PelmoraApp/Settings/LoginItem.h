#pragma once

#include <QString>
#include <QStringList>

#include <optional>
#include <stdexcept>

namespace pelmora {

// A failed change of the login item; what() is the system's description.
class LoginItemError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Starting Pelmora when the user logs in: an XDG autostart entry that the
// desktop's session reads at login ($XDG_CONFIG_HOME/autostart/pelmora.desktop)
// and that starts the running program.
class LoginItem {
 public:
  // What the desktop can report of the entry: absent or switched off
  // (notRegistered), present and starting an existing program (enabled), or
  // present but naming no program that can be started (notFound).
  enum class Status { notRegistered, enabled, notFound };

  // The entry at its standard place for the running program.
  static LoginItem standard();
  // $XDG_CONFIG_HOME/autostart/pelmora.desktop, read from the environment now.
  static QString standardEntryPath();

  LoginItem(QString entryPath, QString program);

  const QString& entryPath() const { return entryPath_; }
  const QString& program() const { return program_; }

  Status status() const;
  // Writes the entry for the program (replacing whatever entry was there).
  // Throws LoginItemError.
  void registerItem() const;
  // Removes the entry; an entry that is not there is not an error. Throws LoginItemError.
  void unregisterItem() const;

  // The text of the entry that starts `program`.
  static QString entryText(const QString& program);
  // An Exec value that runs `arguments` as they are: each argument quoted, "%"
  // doubled, then the value escaped as a desktop entry string.
  static QString execValue(const QStringList& arguments);
  // The arguments of an Exec value as written in the file (escapes and quoting
  // undone, field codes left out); none when its quoting is broken.
  static std::optional<QStringList> execArguments(const QString& value);

 private:
  QString entryPath_;
  QString program_;
};

}  // namespace pelmora
