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

// Streams one JSON value into a string: the caller opens and closes objects
// and arrays in order and names each member; commas come by themselves. The
// text is gathered in a fixed block and appended to the string when the
// block fills, at flush() and at the end of the writer's life.
class JsonWriter {
 public:
  explicit JsonWriter(std::string& out) : out_(out) {}
  ~JsonWriter() { flush(); }
  JsonWriter(const JsonWriter&) = delete;
  JsonWriter& operator=(const JsonWriter&) = delete;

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
  // A double as a tree's real value is written (value(Json::Value(v))).
  JsonWriter& value_number(double v);
  // A value already in JSON form, at most 16 characters, as given; `json`
  // points at 16 readable characters however short the value is.
  JsonWriter& raw16(const char* json, std::size_t length);
  // The text of the number just written (valid until the next write).
  std::string_view last_number() const { return std::string_view(block_ + last_, used_ - last_); }
  // A value built as a tree, written in place.
  JsonWriter& value(const Json::Value& v);

  // Moves what was written so far into the string.
  void flush();

 private:
  static constexpr std::size_t BLOCK = 4096;
  // Room for n characters (n at most 64), after the comma the value needs.
  char* room(std::size_t n);
  void done(char* end) { used_ = static_cast<std::size_t>(end - block_); }
  JsonWriter& open(char c);
  JsonWriter& close(char c);

  std::string& out_;
  char block_[BLOCK];
  std::size_t used_ = 0;
  bool comma_ = false;    // a value came before in the open object or array
  std::size_t last_ = 0;  // where the last value written into the block begins
};
