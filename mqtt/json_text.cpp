/*
 * Makes text fit for one-line payloads and messages: compact JSON, outside names with control
 * bytes escaped, and long text shortened.
 */
#include "mqtt/json_text.h"

#include <json/writer.h>

#include <cstdio>

std::string json_text(const Json::Value& v) {
  Json::StreamWriterBuilder b;
  b["indentation"] = "";
  b["emitUTF8"] = true;
  return Json::writeString(b, v);
}

std::string one_line_text(const std::string& name) {
  std::string s;
  for (std::size_t i = 0; i < name.size() && s.size() < 40; ++i) {
    const auto c = static_cast<unsigned char>(name[i]);
    if (c < 0x20 || c == 0x7F) {
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\x%02X", c);
      s += buf;
    } else {
      s.push_back(static_cast<char>(c));
    }
  }
  return s.size() < name.size() ? s + "..." : s;
}

std::string cut_text(const std::string& text, std::size_t max_bytes) {
  if (text.size() <= max_bytes) return text;
  // Room for the dots is taken off first: a limit of 10 keeps 7 bytes plus "...", or fewer when
  // the cut would split a character.
  std::size_t n = max_bytes > 3 ? max_bytes - 3 : 0;
  // Not inside a UTF-8 sequence: the result stays valid text.
  while (n > 0 && (static_cast<unsigned char>(text[n]) & 0xC0) == 0x80) --n;
  return text.substr(0, n) + "...";
}
