#include "PelmoraApp/Settings/LoginItem.h"

#include <glib.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QStandardPaths>

#include <filesystem>
#include <memory>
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

struct KeyFileDeleter {
  void operator()(GKeyFile* file) const { g_key_file_free(file); }
};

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
  if (!QFileInfo(entryPath_).isFile()) return Status::notRegistered;
  // Read by GLib's key-file reader, as the desktop's session reads it: the last
  // of a repeated key counts, a repeated group continues the first, "1" is
  // true, and a file with a line the reader refuses starts nothing.
  const std::unique_ptr<GKeyFile, KeyFileDeleter> file(g_key_file_new());
  if (!g_key_file_load_from_file(file.get(), QFile::encodeName(entryPath_).constData(), G_KEY_FILE_NONE, nullptr) ||
      !g_key_file_has_group(file.get(), kGroup)) {
    return Status::notRegistered;
  }
  // A flag that is present counts as true only where the reader sees "true".
  const auto flag = [&file](const char* key) -> std::optional<bool> {
    if (!g_key_file_has_key(file.get(), kGroup, key, nullptr)) return std::nullopt;
    return g_key_file_get_boolean(file.get(), kGroup, key, nullptr) != FALSE;
  };
  // Hidden (taken away by the user) or switched off in the desktop's settings.
  if (flag("Hidden") == true || flag("X-GNOME-Autostart-enabled") == false) return Status::notRegistered;

  // As written in the file: execArguments undoes the escapes and the quoting.
  const std::unique_ptr<gchar, decltype(&g_free)> exec(g_key_file_get_value(file.get(), kGroup, "Exec", nullptr),
                                                      &g_free);
  if (!exec) return Status::notFound;
  const auto arguments = execArguments(QString::fromUtf8(exec.get()));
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
