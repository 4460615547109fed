#include "PelmoraApp/Model/Preferences.h"

#include <QDir>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonValue>
#include <QMutexLocker>
#include <QStandardPaths>

#include <atomic>
#include <cmath>
#include <limits>

namespace pelmora {
namespace {

// Data values are kept as {"$data": "<Base64>"} so that they read back as data.
constexpr char dataMember[] = "$data";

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
    default: return QJsonValue::fromVariant(value);
  }
}

bool readJSON(QIODevice& device, QSettings::SettingsMap& map) {
  const QByteArray bytes = device.readAll();
  if (bytes.trimmed().isEmpty()) return true;
  QJsonParseError error{};
  const QJsonDocument document = QJsonDocument::fromJson(bytes, &error);
  if (error.error != QJsonParseError::NoError || !document.isObject()) return false;
  const QJsonObject object = document.object();
  for (auto it = object.begin(); it != object.end(); ++it) map.insert(it.key(), fromJSON(it.value()));
  return true;
}

bool writeJSON(QIODevice& device, const QSettings::SettingsMap& map) {
  QJsonObject object;
  for (auto it = map.begin(); it != map.end(); ++it) object.insert(it.key(), toJSON(it.value()));
  return device.write(QJsonDocument(object).toJson(QJsonDocument::Indented)) >= 0;
}

QSettings::Format jsonFormat() {
  static const QSettings::Format format = QSettings::registerFormat(QStringLiteral("json"), readJSON, writeJSON);
  return format;
}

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
  if (i < text.size() && (text[i] == u'-' || text[i] == u'+')) negative = text[i++] == u'-';
  std::int64_t value = 0;
  for (; i < text.size() && text[i] >= u'0' && text[i] <= u'9'; ++i) {
    const int digit = text[i].unicode() - '0';
    if (value > (std::numeric_limits<std::int64_t>::max() - digit) / 10) {
      return negative ? std::numeric_limits<std::int64_t>::min() : std::numeric_limits<std::int64_t>::max();
    }
    value = value * 10 + digit;
  }
  return negative ? -value : value;
}

std::atomic<Preferences*> installed{nullptr};

}  // namespace

Preferences::Preferences(const QString& filePath, QObject* parent)
    : QObject(parent), settings_(std::make_unique<QSettings>(filePath, jsonFormat())) {
  settings_->setFallbacksEnabled(false);
}

Preferences::~Preferences() {
  QMutexLocker lock(&mutex_);
  settings_->sync();
}

QString Preferences::defaultFilePath() {
  return QDir(QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation))
      .filePath(QStringLiteral("Pelmora/preferences.json"));
}

Preferences& Preferences::standard() {
  if (Preferences* p = installed.load()) return *p;
  static Preferences* fallback = new Preferences(defaultFilePath());  // lives for the process
  return *fallback;
}

void Preferences::installStandard(Preferences* preferences) { installed.store(preferences); }

QString Preferences::filePath() const {
  QMutexLocker lock(&mutex_);
  return settings_->fileName();
}

QVariant Preferences::object(const QString& key) const {
  QMutexLocker lock(&mutex_);
  return settings_->value(key);
}

void Preferences::setObject(const QString& key, const QVariant& value) {
  {
    QMutexLocker lock(&mutex_);
    settings_->setValue(key, value);
  }
  announce(key);
}

void Preferences::removeObject(const QString& key) {
  {
    QMutexLocker lock(&mutex_);
    settings_->remove(key);
  }
  announce(key);
}

void Preferences::sync() {
  QMutexLocker lock(&mutex_);
  settings_->sync();
}

std::optional<QString> Preferences::string(const QString& key) const {
  const QVariant value = object(key);
  if (value.typeId() != QMetaType::QString) return std::nullopt;
  return value.toString();
}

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
  setObject(PreferenceKey::clipboardTimeout, QVariant::fromValue<qlonglong>(seconds));
}

int Preferences::verificationWindow() const {
  const QVariant value = object(PreferenceKey::verificationWindow);
  if (isInteger(value)) {
    const qlonglong seconds = value.toLongLong();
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
  return value.typeId() == QMetaType::Bool ? value.toBool() : true;
}
void Preferences::setUpdateAutomaticChecks(bool value) { setObject(PreferenceKey::updateAutomaticChecks, value); }

double Preferences::updateLastCheck() const {
  const QVariant value = object(PreferenceKey::updateLastCheck);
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
