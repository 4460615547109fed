/*
 * Reads typed values out of nlohmann::json objects by key and turns absent, null or wrongly typed
 * values into DecodingError. Required readers go through require, which throws keyNotFound for an
 * absent or null key. Optional readers go through find, which returns null for both. The UUID,
 * Base64 and date readers build on the string and number readers and add dataCorrupted for text
 * that does not parse.
 */
#include "VostrandCore/Foundation/JSONCoding.h"

#include <cmath>

#include "VostrandCore/Foundation/Base64.h"

namespace vostrand::JSONCoding {

namespace {
// Every type failure ends here, so each one carries typeMismatch and a message naming the key and
// the expected type.
[[noreturn]] void mismatch(const char* key, const char* expected) {
  throw DecodingError(DecodingError::typeMismatch, std::string("Expected ") + expected + " for key \"" + key + "\"");
}

const json* find(const json& object, const char* key) {
  // A container that is not an object is a type error even for optional readers; only the key
  // itself may be absent.
  if (!object.is_object()) mismatch(key, "an object");
  auto it = object.find(key);
  // A null value counts as absent, so optional readers give none for it instead of a type error.
  if (it == object.end() || it->is_null()) return nullptr;
  return &*it;
}
}  // namespace

const json& require(const json& object, const char* key) {
  if (!object.is_object()) mismatch(key, "an object");
  auto it = object.find(key);
  if (it == object.end()) {
    throw DecodingError(DecodingError::keyNotFound, std::string("No value for key \"") + key + "\"");
  }
  if (it->is_null()) {
    throw DecodingError(DecodingError::keyNotFound, std::string("Null value for key \"") + key + "\"");
  }
  return *it;
}

std::string string(const json& object, const char* key) {
  const json& v = require(object, key);
  if (!v.is_string()) mismatch(key, "a string");
  return v.get<std::string>();
}

std::optional<std::string> optionalString(const json& object, const char* key) {
  const json* v = find(object, key);
  if (v == nullptr) return std::nullopt;
  if (!v->is_string()) mismatch(key, "a string");
  return v->get<std::string>();
}

bool boolean(const json& object, const char* key) {
  const json& v = require(object, key);
  if (!v.is_boolean()) mismatch(key, "a Boolean");
  return v.get<bool>();
}

std::optional<bool> optionalBoolean(const json& object, const char* key) {
  const json* v = find(object, key);
  if (v == nullptr) return std::nullopt;
  if (!v->is_boolean()) mismatch(key, "a Boolean");
  return v->get<bool>();
}

std::int64_t integer(const json& object, const char* key) {
  const json& v = require(object, key);
  if (v.is_number_integer()) {
    // Values above INT64_MAX are stored as unsigned and would not fit the return type.
    if (v.is_number_unsigned() && v.get<std::uint64_t>() > static_cast<std::uint64_t>(INT64_MAX)) {
      mismatch(key, "a 64-bit integer");
    }
    return v.get<std::int64_t>();
  }
  if (v.is_number_float()) {
    const double d = v.get<double>();
    // A float counts only when it is finite, whole and within ±9.2e18, which keeps the cast
    // defined. So 3.0 gives 3, while 3.5 and 1e19 fall through to the mismatch.
    if (std::isfinite(d) && std::trunc(d) == d && d >= -9.2e18 && d <= 9.2e18) return static_cast<std::int64_t>(d);
  }
  mismatch(key, "an integer");
}

double number(const json& object, const char* key) {
  const json& v = require(object, key);
  // Integers are accepted here too and are returned converted to double.
  if (!v.is_number()) mismatch(key, "a number");
  return v.get<double>();
}

std::optional<double> optionalNumber(const json& object, const char* key) {
  const json* v = find(object, key);
  if (v == nullptr) return std::nullopt;
  if (!v->is_number()) mismatch(key, "a number");
  return v->get<double>();
}

UUID uuid(const json& object, const char* key) {
  const std::string text = string(object, key);
  auto id = UUID::parse(text);
  // A value that is not a string already threw typeMismatch inside string(). Only text that
  // UUID::parse refuses reaches dataCorrupted here.
  if (!id) throw DecodingError(DecodingError::dataCorrupted, std::string("Invalid UUID for key \"") + key + "\"");
  return *id;
}

std::optional<UUID> optionalUUID(const json& object, const char* key) {
  auto text = optionalString(object, key);
  if (!text) return std::nullopt;
  auto id = UUID::parse(*text);
  if (!id) throw DecodingError(DecodingError::dataCorrupted, std::string("Invalid UUID for key \"") + key + "\"");
  return id;
}

Bytes base64(const json& object, const char* key) {
  const std::string text = string(object, key);
  auto bytes = Base64::decode(text);
  if (!bytes) {
    throw DecodingError(DecodingError::dataCorrupted, std::string("Invalid Base64 for key \"") + key + "\"");
  }
  return *bytes;
}

Date storedDate(const json& object, const char* key) {
  // The stored number counts from 2001, so 0 becomes 978307200 seconds since 1970.
  return Date::fromReferenceDate(number(object, key));
}

std::optional<Date> optionalStoredDate(const json& object, const char* key) {
  auto v = optionalNumber(object, key);
  if (!v) return std::nullopt;
  return Date::fromReferenceDate(*v);
}

json parse(std::string_view text) {
  // With no callback and exceptions turned off, nlohmann returns a discarded value for malformed
  // text instead of throwing its own exception.
  json value = json::parse(text.begin(), text.end(), nullptr, false);
  if (value.is_discarded()) throw DecodingError(DecodingError::dataCorrupted, "The data is not valid JSON.");
  return value;
}

}  // namespace vostrand::JSONCoding
