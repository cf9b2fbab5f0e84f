// Strict reading of scenario JSON: every member must be known and of the
// right type; a problem names the field by its path, e.g. "ac.inputs[1].a".
#pragma once

#include <json/json.h>

#include <cstdint>
#include <set>
#include <stdexcept>
#include <string>

#include "sim/model.h"

namespace sim {

struct FieldError : std::runtime_error {
  FieldError(const std::string& field, const std::string& what)
      : std::runtime_error(field.empty() ? what : field + ": " + what) {}
};

// One JSON object whose members are taken one by one; finish() rejects the
// members nobody took.
class Fields {
 public:
  Fields(const Json::Value& object, std::string path);
  bool has(const char* key) const { return object_.isMember(key); }
  const Json::Value& take(const char* key);
  std::string path(const char* key) const;
  void finish() const;

  Value value(const char* key);
  uint8_t byte(const char* key);
  Values values(const char* key);
  Bytes bytes(const char* key);

 private:
  const Json::Value& object_;
  std::string path_;
  std::set<std::string> taken_;
};

std::string index_path(const std::string& path, Json::ArrayIndex i);

// A number, "NaN", "Infinity", "-Infinity", {"raw": "0000C07F"} (the four
// bytes as sent), or null: not supplied.
Value to_value(const Json::Value& v, const std::string& path);
unsigned to_uint(const Json::Value& v, const std::string& path, unsigned min, unsigned max);
bool to_bool(const Json::Value& v, const std::string& path);
std::string to_string(const Json::Value& v, const std::string& path);
const Json::Value& to_array(const Json::Value& v, const std::string& path, unsigned max_size);
Bytes to_hex_bytes(const Json::Value& v, const std::string& path);  // "FF 00 0D"

// Replaces (or adds, at the last step) the value at a path such as
// "rectifiers.modules[2].alarm".
void set_at_path(Json::Value& root, const std::string& path, const Json::Value& value);

}  // namespace sim
