/*
 * Guards the JSON library's lookups and text conversion with checks of the value's kind, so that
 * callers get nullptr or an empty optional where the library would throw.
 */
#include "config/json_lookup.h"

#include <cstring>

namespace config {

const Json::Value* find_member(const Json::Value& object, const char* key) {
  // find() on anything but an object or null throws; only objects have members.
  if (!object.isObject()) return nullptr;
  return object.find(key, key + std::strlen(key));
}

bool is_container(const Json::Value& value) { return value.isArray() || value.isObject(); }

std::optional<std::string> text_of(const Json::Value& value) {
  // Numbers and booleans also come back as text, and an empty string is still a value, distinct
  // from nothing.
  if (value.isNull() || is_container(value)) return std::nullopt;
  return value.asString();
}

const char* describe_kind(const Json::Value& value) {
  switch (value.type()) {
    case Json::nullValue:
      return "null";
    case Json::booleanValue:
      return "a boolean";
    case Json::intValue:
    case Json::uintValue:
    case Json::realValue:
      return "a number";
    case Json::stringValue:
      return "a string";
    case Json::arrayValue:
      return "an array";
    case Json::objectValue:
      return "an object";
  }
  // Reached only when type() returns something outside the kinds listed above.
  return "an unknown kind";
}

}  // namespace config
