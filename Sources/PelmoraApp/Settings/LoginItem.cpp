#include "PelmoraApp/Settings/LoginItem.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QSaveFile>
#include <QStandardPaths>

#include <filesystem>
#include <system_error>

namespace pelmora {

namespace {

constexpr char kGroup[] = "Desktop Entry";

std::filesystem::path fsPath(const QString& path) { return std::filesystem::path(path.toStdString()); }

// A desktop entry string value with its escapes undone. A backslash before
// any other character is kept for the next level (the quoting of Exec).
QString unescapeString(const QString& raw) {
  QString value;
  for (qsizetype i = 0; i < raw.size(); ++i) {
    if (raw[i] != u'\\' || i + 1 >= raw.size()) {
      value.append(raw[i]);
      continue;
    }
    const QChar next = raw[++i];
    switch (next.unicode()) {
      case 's': value.append(u' '); break;
      case 'n': value.append(u'\n'); break;
      case 't': value.append(u'\t'); break;
      case 'r': value.append(u'\r'); break;
      case '\\': value.append(u'\\'); break;
      default:
        value.append(u'\\');
        value.append(next);
    }
  }
  return value;
}

// The keys of the main group of a desktop entry file, their values as written
// (escapes not undone); none when the file has no such group.
std::optional<QHash<QString, QString>> readMainGroup(const QString& text) {
  std::optional<QHash<QString, QString>> group;
  bool inMain = false;
  for (QString line : text.split(u'\n')) {
    if (line.endsWith(u'\r')) line.chop(1);
    const QString trimmed = line.trimmed();
    if (trimmed.isEmpty() || trimmed.startsWith(u'#')) continue;
    if (trimmed.startsWith(u'[')) {
      inMain = trimmed == QStringLiteral("[%1]").arg(QLatin1String(kGroup));
      if (inMain && !group) group.emplace();
      continue;
    }
    if (!inMain) continue;
    const qsizetype equals = line.indexOf(u'=');
    if (equals <= 0) continue;
    const QString key = line.left(equals).trimmed();
    QString value = line.mid(equals + 1);
    while (!value.isEmpty() && (value.front() == u' ' || value.front() == u'\t')) value.remove(0, 1);
    // The first occurrence of a key counts.
    if (!group->contains(key)) group->insert(key, value);
  }
  return group;
}

QString escapeString(const QString& text) {
  QString out;
  for (const QChar c : text) {
    switch (c.unicode()) {
      case '\\': out.append(QLatin1String("\\\\")); break;
      case '\n': out.append(QLatin1String("\\n")); break;
      case '\t': out.append(QLatin1String("\\t")); break;
      case '\r': out.append(QLatin1String("\\r")); break;
      default: out.append(c);
    }
  }
  return out;
}

bool isFieldCode(const QString& argument) {
  return argument.size() == 2 && argument[0] == u'%' && QStringLiteral("fFuUdDnNickvm").contains(argument[1]);
}

}  // namespace

LoginItem LoginItem::standard() { return LoginItem(standardEntryPath(), QCoreApplication::applicationFilePath()); }

QString LoginItem::standardEntryPath() {
  return QDir(QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation))
      .filePath(QStringLiteral("autostart/pelmora.desktop"));
}

LoginItem::LoginItem(QString entryPath, QString program) : entryPath_(std::move(entryPath)), program_(std::move(program)) {}

QString LoginItem::execValue(const QStringList& arguments) {
  QStringList quoted;
  for (const QString& argument : arguments) {
    // Quoting every argument is always allowed and never wrong; inside the
    // quotes " ` $ and \ take a backslash, and "%" is doubled so that it is not
    // read as a field code.
    QString q = QStringLiteral("\"");
    for (const QChar c : argument) {
      if (c == u'"' || c == u'`' || c == u'$' || c == u'\\') q.append(u'\\');
      q.append(c);
      if (c == u'%') q.append(u'%');
    }
    q.append(u'"');
    quoted.append(q);
  }
  // The string escapes apply on top of the quoting (a literal backslash in a
  // quoted argument is four in the file).
  return escapeString(quoted.join(u' '));
}

std::optional<QStringList> LoginItem::execArguments(const QString& fileValue) {
  // The string escapes were applied last, so they are undone first.
  const QString value = unescapeString(fileValue);
  QStringList arguments;
  QString current;
  bool started = false;
  bool quoted = false;
  for (qsizetype i = 0; i < value.size(); ++i) {
    const QChar c = value[i];
    if (quoted) {
      if (c == u'"') {
        quoted = false;
      } else if (c == u'\\' && i + 1 < value.size() && QStringLiteral("\"`$\\").contains(value[i + 1])) {
        current.append(value[++i]);
      } else {
        current.append(c);
      }
      continue;
    }
    if (c == u' ' || c == u'\t' || c == u'\n') {
      if (started) arguments.append(current);
      current.clear();
      started = false;
    } else if (c == u'"') {
      quoted = true;
      started = true;
    } else if (c == u'\\' && i + 1 < value.size()) {
      current.append(value[++i]);
      started = true;
    } else {
      current.append(c);
      started = true;
    }
  }
  if (quoted) return std::nullopt;
  if (started) arguments.append(current);
  QStringList out;
  for (const QString& argument : arguments) {
    if (isFieldCode(argument)) continue;
    QString plain = argument;
    plain.replace(QLatin1String("%%"), QLatin1String("%"));
    out.append(plain);
  }
  return out;
}

QString LoginItem::entryText(const QString& program) {
  return QStringLiteral(
             "[Desktop Entry]\n"
             "Type=Application\n"
             "Name=Pelmora\n"
             "Exec=%1\n"
             "Terminal=false\n"
             "X-GNOME-Autostart-enabled=true\n")
      .arg(execValue({program}));
}

LoginItem::Status LoginItem::status() const {
  QFile file(entryPath_);
  if (!QFileInfo(entryPath_).isFile() || !file.open(QIODevice::ReadOnly)) return Status::notRegistered;
  const auto group = readMainGroup(QString::fromUtf8(file.readAll()));
  // An entry the desktop cannot read, or one switched off in the desktop's own
  // settings, starts nothing at login.
  if (!group) return Status::notRegistered;
  if (group->value(QStringLiteral("Hidden")).trimmed() == QLatin1String("true")) return Status::notRegistered;
  if (group->value(QStringLiteral("X-GNOME-Autostart-enabled")).trimmed() == QLatin1String("false")) {
    return Status::notRegistered;
  }
  const auto arguments = execArguments(group->value(QStringLiteral("Exec")));
  if (!arguments || arguments->isEmpty() || arguments->front().isEmpty()) return Status::notFound;
  QString path = arguments->front();
  if (!QFileInfo(path).isAbsolute()) path = QStandardPaths::findExecutable(path);
  const QFileInfo program(path);
  return !path.isEmpty() && program.isFile() && program.isExecutable() ? Status::enabled : Status::notFound;
}

void LoginItem::registerItem() const {
  std::error_code error;
  std::filesystem::create_directories(fsPath(QFileInfo(entryPath_).absolutePath()), error);
  if (error) throw LoginItemError(error.message());
  QSaveFile file(entryPath_);
  if (!file.open(QIODevice::WriteOnly)) throw LoginItemError(file.errorString().toStdString());
  file.write(entryText(program_).toUtf8());
  if (!file.commit()) throw LoginItemError(file.errorString().toStdString());
}

void LoginItem::unregisterItem() const {
  std::error_code error;
  std::filesystem::remove(fsPath(entryPath_), error);
  if (error) throw LoginItemError(error.message());
}

}  // namespace pelmora
