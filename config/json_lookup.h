// Read-only access to the device configuration: looking a key up never adds
// it, and a value that cannot be read as text is told apart from a missing one.
#pragma once

#include <json/value.h>

#include <optional>
#include <string>

namespace config {

// The member `key` of `object`, or nullptr when `object` is not a JSON object
// or has no such member. A member holding null is returned as it is.
const Json::Value* find_member(const Json::Value& object, const char* key);

// True for the kinds asString() refuses: arrays and objects.
bool is_container(const Json::Value& value);

// The value as text (asString()), or nothing for null, arrays and objects.
std::optional<std::string> text_of(const Json::Value& value);

// The value's kind for messages: "null", "a boolean", "a number", "a string",
// "an array" or "an object".
const char* describe_kind(const Json::Value& value);

}  // namespace config
