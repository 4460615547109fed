#pragma once

#include <QByteArray>
#include <QJsonObject>
#include <QString>

#include <vector>

#include "PelmoraApp/Model/LabelColor.h"
#include "VostrandCore/Foundation/UUID.h"

namespace pelmora {

// A user label: a named colour that an account can carry.
struct KeyLabel {
  vostrand::UUID id;
  QString name;
  LabelColor color;

  // JSON: {"id": upper-case UUID text, "name": text, "color": raw value}; all three
  // members required, others ignored. Decoding throws vostrand::DecodingError.
  static KeyLabel fromJSON(const QJsonValue& value);
  QJsonObject toJSON() const;

  // A JSON array of labels; throws vostrand::DecodingError when any part is invalid.
  static std::vector<KeyLabel> decodeList(const QByteArray& json);
  static QByteArray encodeList(const std::vector<KeyLabel>& labels);

  bool operator==(const KeyLabel&) const = default;
};

}  // namespace pelmora
