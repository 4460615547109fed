#pragma once

#include <nlohmann/json.hpp>

#include <optional>
#include <string>

#include "VostrandCore/Foundation/Bytes.h"
#include "VostrandCore/Foundation/Date.h"
#include "VostrandCore/Foundation/DecodingError.h"
#include "VostrandCore/Foundation/UUID.h"

// Reading helpers for the JSON forms of the core. Each throws DecodingError for a
// missing key or a value of the wrong type; the optional variants read a missing
// key or null as none.
namespace vostrand::JSONCoding {

using json = nlohmann::json;

const json& require(const json& object, const char* key);

std::string string(const json& object, const char* key);
std::optional<std::string> optionalString(const json& object, const char* key);
bool boolean(const json& object, const char* key);
std::optional<bool> optionalBoolean(const json& object, const char* key);
// An integer, also one written as a whole floating-point number.
std::int64_t integer(const json& object, const char* key);
double number(const json& object, const char* key);
std::optional<double> optionalNumber(const json& object, const char* key);

UUID uuid(const json& object, const char* key);
std::optional<UUID> optionalUUID(const json& object, const char* key);
// Strict standard Base64.
Bytes base64(const json& object, const char* key);

// Stored form of a date: seconds since 2001-01-01.
Date storedDate(const json& object, const char* key);
std::optional<Date> optionalStoredDate(const json& object, const char* key);

// Parses text that must be one JSON value; DecodingError::dataCorrupted otherwise.
json parse(std::string_view text);

}  // namespace vostrand::JSONCoding
