// JSON as the tool writes it: one line per value, UTF-8 text as is, members
// in byte order of their names. A single-precision value is written as the
// shortest decimal that reads back as the same float; NaN and the
// infinities, which JSON has no number for, as the strings "NaN",
// "Infinity" and "-Infinity".
#pragma once

#include <json/value.h>

#include <cstdint>
#include <string>
#include <string_view>

std::string one_line_json(const Json::Value& v);

// Appends the JSON form of a float: 53.5, 219.8, 0.0, 1e-45, "NaN".
void append_json_float(std::string& out, float v);
// Appends a JSON string with its quotes, escaping what JSON requires.
void append_json_string(std::string& out, std::string_view text);

// Streams one JSON value into a buffer: the caller opens and closes objects
// and arrays in order and names each member; commas come by themselves.
class JsonWriter {
 public:
  explicit JsonWriter(std::string& out) : out_(out) {}

  JsonWriter& begin_object() { return open('{'); }
  JsonWriter& end_object() { return close('}'); }
  JsonWriter& begin_array() { return open('['); }
  JsonWriter& end_array() { return close(']'); }
  // The name of the next member of the open object: one of the tool's own
  // names, which need no escape.
  JsonWriter& key(std::string_view name);

  JsonWriter& value(float v);
  JsonWriter& value(uint64_t v);
  JsonWriter& value(unsigned v) { return value(uint64_t{v}); }
  JsonWriter& value(int64_t v);
  JsonWriter& value(int v) { return value(int64_t{v}); }
  JsonWriter& value(bool v);
  JsonWriter& value(std::string_view text);
  JsonWriter& value(const char* text) { return value(std::string_view(text)); }
  JsonWriter& value(const std::string& text) { return value(std::string_view(text)); }
  // A double that is no single-precision value, with 7 significant digits.
  JsonWriter& value_double7(double v);
  // A value built as a tree, written in place.
  JsonWriter& value(const Json::Value& v);

 private:
  JsonWriter& open(char c);
  JsonWriter& close(char c);
  void separate();

  std::string& out_;
  bool comma_ = false;  // a value came before in the open object or array
};
