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
