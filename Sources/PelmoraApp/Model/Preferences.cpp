/*
 * Keeps preferences as a variant map in memory and mirrors it to a JSON file. The constructor
 * loads the file once. A file that cannot be opened, read or parsed is renamed aside, and if even
 * that fails, writing to disk stops for the life of the object. Each setObject or removeObject
 * changes the map under the mutex, rewrites the whole file, then emits changed and any per-key
 * signal. Typed getters read through object() and coerce the stored variant, falling back to
 * defaults. standard() returns the installed instance, or otherwise one process-wide instance at
 * defaultFilePath().
 */
#include "PelmoraApp/Model/Preferences.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonValue>
#include <QMutexLocker>
#include <QSaveFile>
#include <QStandardPaths>

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>

#include <atomic>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <limits>

namespace pelmora {
namespace {

// Data values are kept as {"$data": "<Base64>"} so that they read back as data.
constexpr char dataMember[] = "$data";

// JSON null and undefined become an invalid QVariant. An object made of exactly one string member
// "$data" becomes bytes, and every other object becomes a map, converted member by member.
QVariant fromJSON(const QJsonValue& value) {
  switch (value.type()) {
    case QJsonValue::Bool: return value.toBool();
    case QJsonValue::Double: {
      const QVariant v = value.toVariant();  // qlonglong for an integer, double otherwise
      return v;
    }
    case QJsonValue::String: return value.toString();
    case QJsonValue::Array: {
      QVariantList list;
      for (const QJsonValue& element : value.toArray()) list.append(fromJSON(element));
      return list;
    }
    case QJsonValue::Object: {
      const QJsonObject object = value.toObject();
      if (object.size() == 1 && object.contains(QLatin1String(dataMember)) &&
          object.value(QLatin1String(dataMember)).isString()) {
        return QByteArray::fromBase64(object.value(QLatin1String(dataMember)).toString().toLatin1());
      }
      QVariantMap map;
      for (auto it = object.begin(); it != object.end(); ++it) map.insert(it.key(), fromJSON(it.value()));
      return map;
    }
    default: return {};
  }
}

// Bytes are wrapped in a "$data" object so that fromJSON turns them back into QByteArray. Every
// integer width is written through toLongLong.
QJsonValue toJSON(const QVariant& value) {
  switch (value.typeId()) {
    case QMetaType::QByteArray:
      return QJsonObject{{QLatin1String(dataMember), QString::fromLatin1(value.toByteArray().toBase64())}};
    case QMetaType::Bool: return value.toBool();
    case QMetaType::Int:
    case QMetaType::LongLong:
    case QMetaType::UInt:
    case QMetaType::ULongLong: return QJsonValue(value.toLongLong());
    case QMetaType::Double:
    case QMetaType::Float: return value.toDouble();
    case QMetaType::QString: return value.toString();
    case QMetaType::QStringList: return QJsonArray::fromStringList(value.toStringList());
    case QMetaType::QVariantList: {
      QJsonArray array;
      for (const QVariant& element : value.toList()) array.append(toJSON(element));
      return array;
    }
    case QMetaType::QVariantMap: {
      QJsonObject object;
      const QVariantMap map = value.toMap();
      for (auto it = map.begin(); it != map.end(); ++it) object.insert(it.key(), toJSON(it.value()));
      return object;
    }
    // Every other type goes through Qt's generic variant conversion.
    default: return QJsonValue::fromVariant(value);
  }
}

// The values of a file's content; none when it holds no preferences. Nothing but
// white space is an empty store.
std::optional<QVariantMap> readJSON(const QByteArray& bytes) {
  QVariantMap map;
  if (bytes.trimmed().isEmpty()) return map;
  QJsonParseError error{};
  const QJsonDocument document = QJsonDocument::fromJson(bytes, &error);
  // A top-level array or scalar is treated like broken syntax, and either one makes load set the
  // file aside.
  if (error.error != QJsonParseError::NoError || !document.isObject()) return std::nullopt;
  const QJsonObject object = document.object();
  for (auto it = object.begin(); it != object.end(); ++it) map.insert(it.key(), fromJSON(it.value()));
  return map;
}

QByteArray writeJSON(const QVariantMap& map) {
  QJsonObject object;
  for (auto it = map.begin(); it != map.end(); ++it) object.insert(it.key(), toJSON(it.value()));
  // Indented output. QJsonObject keeps its keys sorted, so equal maps give identical files.
  return QJsonDocument(object).toJson(QJsonDocument::Indented);
}

QString systemText(int error) { return QString::fromLocal8Bit(std::strerror(error)); }

// Renames without replacing anything at `to`; errno when it fails.
int moveWithoutReplacing(const QString& from, const QString& to) {
  const QByteArray source = QFile::encodeName(from);
  const QByteArray target = QFile::encodeName(to);
  // RENAME_NOREPLACE makes the check and the rename one step, so a file appearing at `to` is never
  // overwritten.
  if (::renameat2(AT_FDCWD, source.constData(), AT_FDCWD, target.constData(), RENAME_NOREPLACE) == 0) return 0;
  // EINVAL and ENOSYS mean the kernel or file system lacks the flag. Any other error, EEXIST
  // included, is returned as it is.
  if (errno != EINVAL && errno != ENOSYS) return errno;
  // A file system without RENAME_NOREPLACE: check, then rename.
  struct stat info {};
  // lstat, so even a dangling symbolic link at the target counts as taken.
  if (::lstat(target.constData(), &info) == 0) return EEXIST;
  return ::rename(source.constData(), target.constData()) == 0 ? 0 : errno;
}

// Only the integer variant types count; bool and double do not.
bool isInteger(const QVariant& value) {
  switch (value.typeId()) {
    case QMetaType::Int:
    case QMetaType::LongLong:
    case QMetaType::UInt:
    case QMetaType::ULongLong: return true;
    default: return false;
  }
}

// A number read from the start of a text, as the platform's integer reading of a
// text does: optional white space and sign, then digits; 0 when there are none.
std::int64_t leadingInteger(const QString& text) {
  qsizetype i = 0;
  while (i < text.size() && text[i].isSpace()) ++i;
  bool negative = false;
  // Only a minus sign makes the result negative; a plus is skipped.
  if (i < text.size() && (text[i] == u'-' || text[i] == u'+')) negative = text[i++] == u'-';
  std::int64_t value = 0;
  for (; i < text.size() && text[i] >= u'0' && text[i] <= u'9'; ++i) {
    const int digit = text[i].unicode() - '0';
    // Stops before value * 10 + digit can pass the int64 maximum, and saturates instead. For
    // example, "  -42abc" gives -42, while "-9223372036854775808" reaches 922337203685477580
    // before its last digit and returns the minimum.
    if (value > (std::numeric_limits<std::int64_t>::max() - digit) / 10) {
      return negative ? std::numeric_limits<std::int64_t>::min() : std::numeric_limits<std::int64_t>::max();
    }
    value = value * 10 + digit;
  }
  return negative ? -value : value;
}

// Atomic so that standard() can read it from any thread while installStandard changes it.
std::atomic<Preferences*> installed{nullptr};

}  // namespace

Preferences::Preferences(const QString& filePath, QObject* parent)
    : QObject(parent), filePath_(QFileInfo(filePath).absoluteFilePath()) {
  load();
}

Preferences::~Preferences() = default;

void Preferences::load() {
  QFile file(filePath_);
  // A missing file is an empty store; writeFile creates it on the first write.
  if (!file.exists()) return;
  ReadFailure failure;
  if (file.open(QIODevice::ReadOnly)) {
    const QByteArray bytes = file.readAll();
    if (file.error() != QFileDevice::NoError) {
      failure.systemError = file.errorString();
    } else if (auto values = readJSON(bytes)) {
      values_ = std::move(*values);
      return;
    }
  } else {
    failure.systemError = file.errorString();
  }
  file.close();

  // Moved, not copied: a file that cannot be read can still be renamed, and the
  // kept file is the very one that was there.
  constexpr int maximumKept = 100;
  // Starting at EEXIST enters the loop. Each name already taken moves on:
  // preferences.json.unreadable, then preferences.json.unreadable-2, and so on up to -100.
  int error = EEXIST;
  for (int n = 1; n <= maximumKept && error == EEXIST; ++n) {
    const QString name = filePath_ + QStringLiteral(".unreadable") + (n > 1 ? QStringLiteral("-%1").arg(n) : QString());
    error = moveWithoutReplacing(filePath_, name);
    if (error == 0) failure.keptAs = name;
  }
  // When the move failed, or all 100 names were taken, the unreadable file is still in place.
  // Writing is turned off so that no write replaces it.
  if (error != 0) {
    failure.keepAsideError = systemText(error);
    writesToFile_ = false;
  }
  // Kept so that the owner can report what happened and where the old file went.
  readFailure_ = std::move(failure);
}

// Runs with the mutex held by store. Answers the failure text, or none when the file was replaced.
std::optional<QString> Preferences::writeFile() const {
  // Created with its folder on the first write; a folder that cannot be made
  // shows as the file's own failure below.
  QDir().mkpath(QFileInfo(filePath_).absolutePath());
  // Written beside the file and renamed over it once complete and on disk: an
  // interrupted write leaves the previous file whole.
  //
  // Unbuffered, so that every byte is written here, where a failure shows:
  // QSaveFile::commit() flushes what a buffered file still holds, and when that
  // flush fails (a full disk) it renames the short file over the old one all
  // the same and answers success.
  QSaveFile file(filePath_);
  if (!file.open(QIODevice::WriteOnly | QIODevice::Unbuffered)) return file.errorString();
  const QByteArray bytes = writeJSON(values_);
  // A write cut short says no reason; the next one, which fails outright, does.
  for (qsizetype written = 0; written < bytes.size();) {
    const qint64 count = file.write(bytes.constData() + written, bytes.size() - written);
    if (count <= 0) {
      const QString reason = file.errorString();
      file.cancelWriting();
      return reason;
    }
    written += count;
  }
  // commit renames the complete file over the old one; a failure here leaves the old file.
  if (!file.commit()) return file.errorString();
  return std::nullopt;
}

void Preferences::store(const QString& key, const QVariant* value) {
  std::optional<QString> failure;
  bool report = false;
  {
    QMutexLocker lock(&mutex_);
    if (value) {
      values_.insert(key, *value);
    } else {
      values_.remove(key);
    }
    // With writing turned off, changes live in memory only and nothing is reported.
    if (!writesToFile_) return;
    failure = writeFile();
    // Only a switch from success to failure is reported. On a full disk, the first failing store
    // emits writeFailed, and later ones stay quiet until a write succeeds.
    report = failure && !lastWriteFailed_;
    lastWriteFailed_ = failure.has_value();
  }
  if (report) emit writeFailed(*failure);
}

QString Preferences::defaultFilePath() {
  return QDir(QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation))
      .filePath(QStringLiteral("Pelmora/preferences.json"));
}

Preferences& Preferences::standard() {
  if (Preferences* p = installed.load()) return *p;
  // Built on the first call that finds nothing installed, and never deleted.
  static Preferences* fallback = new Preferences(defaultFilePath());  // lives for the process
  return *fallback;
}

// Stores the pointer only. The instance must stay alive while it is installed, and installing
// nullptr brings back the fallback.
void Preferences::installStandard(Preferences* preferences) { installed.store(preferences); }

QVariant Preferences::object(const QString& key) const {
  QMutexLocker lock(&mutex_);
  return values_.value(key);
}

void Preferences::setObject(const QString& key, const QVariant& value) {
  // The value is stored before the signals go out, so listeners read the new value.
  store(key, &value);
  announce(key);
}

void Preferences::removeObject(const QString& key) {
  store(key, nullptr);
  announce(key);
}

// No conversion: any type other than a string counts as absent.
std::optional<QString> Preferences::string(const QString& key) const {
  const QVariant value = object(key);
  if (value.typeId() != QMetaType::QString) return std::nullopt;
  return value.toString();
}

// Coerces whatever is stored. A double is truncated toward zero (2.9 gives 2, -2.9 gives -2), and
// anything at or beyond ±9.2e18 saturates. NaN and infinity give 0, a string such as "42px" gives
// 42, and anything else gives 0.
std::int64_t Preferences::integer(const QString& key) const {
  const QVariant value = object(key);
  if (isInteger(value)) return value.toLongLong();
  switch (value.typeId()) {
    case QMetaType::Bool: return value.toBool() ? 1 : 0;
    case QMetaType::Double:
    case QMetaType::Float: {
      const double d = value.toDouble();
      if (!std::isfinite(d)) return 0;
      if (d >= 9.2e18) return std::numeric_limits<std::int64_t>::max();
      if (d <= -9.2e18) return std::numeric_limits<std::int64_t>::min();
      return static_cast<std::int64_t>(d);
    }
    case QMetaType::QString: return leadingInteger(value.toString());
    default: return 0;
  }
}

// A string counts as true when, trimmed and lower-cased, it reads "true" or "yes" or starts with a
// nonzero number. So " Yes " and "2" are true, while "0" and "no" are false.
bool Preferences::boolean(const QString& key) const {
  const QVariant value = object(key);
  if (value.typeId() == QMetaType::Bool) return value.toBool();
  if (isInteger(value)) return value.toLongLong() != 0;
  if (value.typeId() == QMetaType::Double) return value.toDouble() != 0;
  if (value.typeId() == QMetaType::QString) {
    const QString text = value.toString().trimmed().toLower();
    return text == QLatin1String("true") || text == QLatin1String("yes") || leadingInteger(text) != 0;
  }
  return false;
}

std::optional<QByteArray> Preferences::data(const QString& key) const {
  const QVariant value = object(key);
  if (value.typeId() != QMetaType::QByteArray) return std::nullopt;
  return value.toByteArray();
}

// Accepts a QStringList, or a list in which every element is a string; a single element of another
// type rejects the whole list.
std::optional<QStringList> Preferences::stringArray(const QString& key) const {
  const QVariant value = object(key);
  if (value.typeId() == QMetaType::QStringList) return value.toStringList();
  if (value.typeId() != QMetaType::QVariantList) return std::nullopt;
  QStringList out;
  for (const QVariant& element : value.toList()) {
    if (element.typeId() != QMetaType::QString) return std::nullopt;
    out.append(element.toString());
  }
  return out;
}

QString Preferences::language() const { return string(PreferenceKey::language).value_or(QStringLiteral("system")); }
void Preferences::setLanguage(const QString& value) { setObject(PreferenceKey::language, value); }

QString Preferences::appearance() const {
  return string(PreferenceKey::appearance).value_or(QStringLiteral("system"));
}
void Preferences::setAppearance(const QString& value) { setObject(PreferenceKey::appearance, value); }

QString Preferences::codeSortMode() const {
  return string(PreferenceKey::codeSortMode).value_or(QStringLiteral("manual"));
}
void Preferences::setCodeSortMode(const QString& value) { setObject(PreferenceKey::codeSortMode, value); }

// An empty list counts the same as none.
std::optional<QStringList> Preferences::accountOrder() const {
  auto ids = stringArray(PreferenceKey::accountOrder);
  if (!ids || ids->isEmpty()) return std::nullopt;
  return ids;
}
void Preferences::setAccountOrder(const QStringList& ids) { setObject(PreferenceKey::accountOrder, ids); }

std::optional<QByteArray> Preferences::keyLabels() const { return data(PreferenceKey::keyLabels); }
void Preferences::setKeyLabels(const QByteArray& json) { setObject(PreferenceKey::keyLabels, json); }

std::optional<QByteArray> Preferences::keyLabelAssignments() const { return data(PreferenceKey::keyLabelAssignments); }
void Preferences::setKeyLabelAssignments(const QByteArray& json) {
  setObject(PreferenceKey::keyLabelAssignments, json);
}

std::int64_t Preferences::clipboardTimeout() const { return integer(PreferenceKey::clipboardTimeout); }
void Preferences::setClipboardTimeout(std::int64_t seconds) {
  // Stored as qlonglong so that it is written to the file as an integer.
  setObject(PreferenceKey::clipboardTimeout, QVariant::fromValue<qlonglong>(seconds));
}

int Preferences::verificationWindow() const {
  const QVariant value = object(PreferenceKey::verificationWindow);
  if (isInteger(value)) {
    const qlonglong seconds = value.toLongLong();
    // Only the four offered windows are accepted; any other value, stored type or absence gives
    // 300.
    if (seconds == 0 || seconds == 60 || seconds == 300 || seconds == 900) return static_cast<int>(seconds);
  }
  return 300;
}
void Preferences::setVerificationWindow(int seconds) { setObject(PreferenceKey::verificationWindow, seconds); }

bool Preferences::onboardingCompleted() const { return boolean(PreferenceKey::onboardingCompleted); }
void Preferences::setOnboardingCompleted(bool value) { setObject(PreferenceKey::onboardingCompleted, value); }

bool Preferences::cloudAutoBackup() const { return boolean(PreferenceKey::cloudAutoBackup); }
void Preferences::setCloudAutoBackup(bool value) { setObject(PreferenceKey::cloudAutoBackup, value); }

bool Preferences::cloudBackupPending() const { return boolean(PreferenceKey::cloudBackupPending); }
void Preferences::setCloudBackupPending(bool value) { setObject(PreferenceKey::cloudBackupPending, value); }

bool Preferences::updateAutomaticChecks() const {
  const QVariant value = object(PreferenceKey::updateAutomaticChecks);
  // Only a real bool counts, so a missing value means true, unlike boolean().
  return value.typeId() == QMetaType::Bool ? value.toBool() : true;
}
void Preferences::setUpdateAutomaticChecks(bool value) { setObject(PreferenceKey::updateAutomaticChecks, value); }

double Preferences::updateLastCheck() const {
  const QVariant value = object(PreferenceKey::updateLastCheck);
  // Integers and doubles are both accepted; a value that is not finite gives 0.
  if (isInteger(value) || value.typeId() == QMetaType::Double) {
    const double d = value.toDouble();
    return std::isfinite(d) ? d : 0;
  }
  return 0;
}
void Preferences::setUpdateLastCheck(double secondsSince1970) {
  setObject(PreferenceKey::updateLastCheck, secondsSince1970);
}

void Preferences::announce(const QString& key) {
  // changed goes out for every key; known keys then also get their own signal from the table,
  // which is built once.
  emit changed(key);
  using Signal = void (Preferences::*)();
  static const QHash<QString, Signal> signalsByKey{
      {PreferenceKey::language, &Preferences::languageChanged},
      {PreferenceKey::appearance, &Preferences::appearanceChanged},
      {PreferenceKey::codeSortMode, &Preferences::codeSortModeChanged},
      {PreferenceKey::accountOrder, &Preferences::accountOrderChanged},
      {PreferenceKey::keyLabels, &Preferences::keyLabelsChanged},
      {PreferenceKey::keyLabelAssignments, &Preferences::keyLabelAssignmentsChanged},
      {PreferenceKey::clipboardTimeout, &Preferences::clipboardTimeoutChanged},
      {PreferenceKey::verificationWindow, &Preferences::verificationWindowChanged},
      {PreferenceKey::onboardingCompleted, &Preferences::onboardingCompletedChanged},
      {PreferenceKey::cloudAutoBackup, &Preferences::cloudAutoBackupChanged},
      {PreferenceKey::cloudBackupPending, &Preferences::cloudBackupPendingChanged},
      {PreferenceKey::updateAutomaticChecks, &Preferences::updateAutomaticChecksChanged},
      {PreferenceKey::updateLastCheck, &Preferences::updateLastCheckChanged},
  };
  if (const auto found = signalsByKey.constFind(key); found != signalsByKey.constEnd()) emit(this->*found.value())();
}

}  // namespace pelmora
