/*
 * Converts labels between JSON and KeyLabel values. decodeList parses the bytes and passes each
 * array element to fromJSON, which checks the id, name and colour members in that order and throws
 * DecodingError at the first problem. toJSON and encodeList write the same three members back, as
 * compact JSON.
 */
#include "PelmoraApp/Model/KeyLabel.h"

#include <QJsonArray>
#include <QJsonDocument>

#include "VostrandCore/Foundation/DecodingError.h"

namespace pelmora {
namespace {

using vostrand::DecodingError;

// Stores the member in the caller's `storage` and returns a reference to it, so the reference is
// only good until the next call with the same storage. fromJSON therefore finishes with the id
// before it reads the name, and copies the name and colour.
const QJsonValue& member(const QJsonObject& object, const char* key, QJsonValue& storage) {
  storage = object.value(QLatin1String(key));
  if (storage.isUndefined()) throw DecodingError(DecodingError::keyNotFound, std::string("Missing key ") + key);
  return storage;
}

}  // namespace

KeyLabel KeyLabel::fromJSON(const QJsonValue& value) {
  if (!value.isObject()) throw DecodingError(DecodingError::typeMismatch, "A label is not an object");
  const QJsonObject object = value.toObject();
  QJsonValue storage;
  const QJsonValue& idValue = member(object, "id", storage);
  if (!idValue.isString()) throw DecodingError(DecodingError::typeMismatch, "Label id is not a text");
  const auto id = vostrand::UUID::parse(idValue.toString().toStdString());
  // parse yields no value for text that is not a UUID; that is reported as corruption, not as a
  // wrong type.
  if (!id) throw DecodingError(DecodingError::dataCorrupted, "Label id is not a UUID");
  const QJsonValue nameValue = member(object, "name", storage);
  if (!nameValue.isString()) throw DecodingError(DecodingError::typeMismatch, "Label name is not a text");
  const QJsonValue colorValue = member(object, "color", storage);
  return KeyLabel{*id, nameValue.toString(), LabelColor::fromJSON(colorValue)};
}

QJsonObject KeyLabel::toJSON() const {
  return QJsonObject{{"id", QString::fromStdString(id.uuidString())}, {"name", name}, {"color", color.toJSON()}};
}

std::vector<KeyLabel> KeyLabel::decodeList(const QByteArray& json) {
  QJsonParseError error{};
  const QJsonDocument document = QJsonDocument::fromJson(json, &error);
  if (error.error != QJsonParseError::NoError) throw DecodingError(DecodingError::dataCorrupted, "Labels are not JSON");
  if (!document.isArray()) throw DecodingError(DecodingError::typeMismatch, "Labels are not a list");
  std::vector<KeyLabel> labels;
  // The first invalid element throws out of the loop, so a list is either decoded whole or not at
  // all.
  for (const QJsonValue& element : document.array()) labels.push_back(fromJSON(element));
  return labels;
}

QByteArray KeyLabel::encodeList(const std::vector<KeyLabel>& labels) {
  QJsonArray array;
  for (const auto& label : labels) array.append(label.toJSON());
  return QJsonDocument(array).toJson(QJsonDocument::Compact);
}

}  // namespace pelmora
